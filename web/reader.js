// The zolt command's own reader, compiled to WebAssembly (src/wasm/reader_wasm.cpp):
// a file's bytes in, the bytes `zolt FILE` writes out (the input's rows with
// a zolt column), or the message the command refuses the file with.
//
// A refusal ends the module's call by throwing from its zolt_refused import,
// which leaves that instance unusable; so every run gets an instance of its
// own, from the one compiled module. A refusal in one of the reader's
// looks ahead is one the command catches: the file is read again with that
// look-ahead stopping there instead, as the command's does.
import * as modules from './reader-module.js';

/** The command's refusal of a file; `message` is the command's message. */
export class Refusal extends Error {}

const decode = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
let compiled = null;
let kernelName = null;

/**
 * Compiles the SIMD128 reader, or the scalar one where the engine lacks
 * SIMD; `kernel` ('simd128' or 'reference') chooses one.
 */
export async function load({ kernel } = {}) {
  if (compiled && (kernel === undefined || kernel === kernelName)) return;
  const simd128 = decode(modules.simd128);
  const chosen = kernel ?? (WebAssembly.validate(simd128) ? 'simd128' : 'reference');
  compiled = await WebAssembly.compile(chosen === 'simd128' ? simd128 : decode(modules.reference));
  kernelName = chosen;
}

/** The kernel the reader computes with: 'simd128' or 'reference'. */
export const kernel = () => kernelName;

async function instance() {
  await load();
  let memory = null;
  const text = (pointer, size) => new TextDecoder().decode(new Uint8Array(memory.buffer, pointer, size));
  const badFile = () => 8;  // WASI's EBADF: the module has no files, nor standard streams
  const imports = {
    env: {
      zolt_refused: (pointer, size, lookahead) => { throw Object.assign(new Refusal(text(pointer, size)), { lookahead }); },
    },
    wasi_snapshot_preview1: { fd_write: badFile, fd_close: badFile, fd_seek: badFile },
  };
  const made = await WebAssembly.instantiate(compiled, imports);
  memory = made.exports.memory;
  made.exports._initialize();
  return { exports: made.exports, memory, text };
}

// Runs `call` on a new instance with the file's bytes and the request
// (texts each ended by a NUL) in its memory.
async function run(bytes, texts, call) {
  const { exports, memory, text } = await instance();
  const put = (data) => {
    const pointer = exports.zolt_buffer(data.length);
    if (pointer === 0) throw new Refusal('not enough memory for this input');
    new Uint8Array(memory.buffer, pointer, data.length).set(data);
    return pointer;
  };
  const request = new TextEncoder().encode(texts.map((t) => `${t}\0`).join(''));
  try {
    return call(exports, memory, text, put(bytes), bytes.length, put(request), request.length);
  } catch (e) {
    // A trap: the reader ran out of memory (the command's bad_alloc).
    if (e instanceof WebAssembly.RuntimeError) throw new Refusal('not enough memory for this input');
    throw e;
  }
}

const asBytes = (input) => (typeof input === 'string' ? new TextEncoder().encode(input) : input);

/**
 * Reads a file as `zolt FILE` does. `column` is a name or 1-based number
 * ('' to find it), `decimal` '', 'point' or 'comma', `symbol` the series to
 * chart ('' for the first). Returns { output (the bytes the command writes),
 * rows, decimal, columns, price, series, dated, names, bars, newestFirst,
 * charted, dates, priceTexts, valueTexts, prices, values } where the last
 * five are the charted series' bars oldest first. Throws Refusal.
 */
export async function read(input, { name, column = '', decimal = '', symbol = '' }) {
  const separator = { point: '.', comma: ',' }[decimal] ?? '';
  const bytes = asBytes(input);
  for (const ended = []; ; ) {
    try {
      return await readOnce(bytes, [name, column, separator, symbol, ended.join(' ')]);
    } catch (e) {
      if (!(e instanceof Refusal && e.lookahead > 0)) throw e;
      ended.push(e.lookahead);
    }
  }
}

function readOnce(bytes, request) {
  return run(bytes, request, (exports, memory, text, ...args) => {
    const at = exports.zolt_read(...args);
    const [output, outputSize, json, jsonSize, prices, values, bars] = new Uint32Array(memory.buffer, at, 7);
    return {
      ...JSON.parse(text(json, jsonSize)),
      output: new Uint8Array(memory.buffer, output, outputSize).slice(),
      prices: new Float32Array(memory.buffer, prices, bars).slice(),
      values: new Float32Array(memory.buffer, values, bars).slice(),
    };
  });
}

/** The header's column names as the command reads them, or null if it refuses the header. */
export async function header(input, { name }) {
  try {
    return await run(asBytes(input), [name, '', '', '', ''], (exports, memory, text, ...args) => {
      const at = exports.zolt_header(...args);
      const end = new Uint8Array(memory.buffer, at).indexOf(0);
      return text(at, end).split('\n').slice(0, -1);
    });
  } catch (e) {
    if (e instanceof Refusal) return null;
    throw e;
  }
}
