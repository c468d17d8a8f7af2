// Node with koffi (npm install koffi): __stdcall is the 32-bit DLL's convention,
// and koffi ignores it everywhere else.
const fs = require('fs');
const koffi = require('koffi');

const library = koffi.load(process.platform === 'win32' ? 'ZOLT.dll' : 'libzolt.so.0');
const ZOLT = library.func('void __stdcall ZOLT(const float *prices, int32_t reserved, int32_t count, _Out_ float *output)');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').slice(1).filter(line => line.length > 0);
const prices = Float32Array.from(lines, line => Number(line.split(',')[4])); // the close column, the fifth
const output = new Float32Array(prices.length);
ZOLT(prices, 0, prices.length, output);
fs.writeFileSync(process.argv[3], Buffer.from(output.buffer));
console.log(`${prices.length} bars, the last ${output[output.length - 1]}`);
