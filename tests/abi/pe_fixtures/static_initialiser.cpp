// A DLL linked as ZOLT.dll is, whose one function reads a variable that a
// static initialiser fills. It links without a word; with no C runtime to
// run the initialiser, the function then returns 0. check_pe.py must say so.
namespace {

volatile int source = 3;
const int copied = source;  // not a constant: initialised at run time

}  // namespace

extern "C" __declspec(dllexport) int fixture() { return copied; }
