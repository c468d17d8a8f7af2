// A plain loop that the optimiser turns into a call to memset. Linked as
// ZOLT.dll is, with no C runtime, the link must fail rather than leave the
// DLL needing msvcrt.dll.
extern "C" __declspec(dllexport) void fixture(float* output, int count) {
  for (int i = 0; i < count; ++i) output[i] = 0.0f;
}
