// One declaration for Windows (ZOLT.dll, 32-bit and 64-bit) and Linux (libzolt.so):
// StdCall is the 32-bit DLL's convention and is ignored everywhere else.
using System; using System.Globalization; using System.IO; using System.Linq; using System.Runtime.InteropServices;

static class Host {
  [DllImport("zolt", EntryPoint = "ZOLT", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
  static extern void Zolt(float[] prices, int reserved, int count, [Out] float[] output);

  static void Main(string[] args) {
    float[] prices = File.ReadLines(args[0]).Skip(1).Where(line => line.Length > 0)  // the close column, the fifth
      .Select(line => float.Parse(line.Split(',')[4], CultureInfo.InvariantCulture)).ToArray();
    var output = new float[prices.Length];
    Zolt(prices, 0, prices.Length, output);
    var bytes = new byte[output.Length * sizeof(float)];
    Buffer.BlockCopy(output, 0, bytes, 0, bytes.Length);
    File.WriteAllBytes(args[1], bytes);
    Console.WriteLine("{0} bars, the last {1:R}", prices.Length, output[output.Length - 1]);
  }
}
