// The zolt command's own reader, compiled to WebAssembly (src/wasm/reader_wasm.cpp):
// a file's bytes in; out, the charted series and, on request, the bytes
// `zolt FILE` writes (the input's rows with a zolt column), or the message
// the command refuses the file with. The page runs it in a Web Worker
// (worker.js); Node's tests call it directly.
//
// A refusal ends the module's call by throwing from its zolt_refused import,
// which leaves that instance unusable; so every read gets an instance of its
// own, from the one compiled module. A read that succeeds keeps its
// instance, which writes the output when asked (write()). A refusal in one
// of the reader's looks ahead is one the command catches: the file is read
// again with that look-ahead stopping there instead, as the command's does.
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

const noMemory = () => new Refusal('not enough memory for this input');

// A new instance; `hooks` are its progress and chunk handlers, which the
// caller may change between calls.
async function instance(hooks) {
  await load();
  let memory = null;
  const text = (pointer, size) => new TextDecoder().decode(new Uint8Array(memory.buffer, pointer, size));
  const badFile = () => 8;  // WASI's EBADF: the module has no files, nor standard streams
  const imports = {
    env: {
      zolt_refused: (pointer, size, lookahead) => { throw Object.assign(new Refusal(text(pointer, size)), { lookahead }); },
      zolt_progress: (phase, done) => hooks.progress?.(phase, done),
      zolt_chunk: (pointer, size) => hooks.chunk?.(new Uint8Array(memory.buffer, pointer, size).slice()),
    },
    wasi_snapshot_preview1: { fd_write: badFile, fd_close: badFile, fd_seek: badFile },
  };
  const made = await WebAssembly.instantiate(compiled, imports);
  memory = made.exports.memory;
  made.exports._initialize();
  return { exports: made.exports, memory: () => memory, text };
}

// A call of the module, a trap (the reader ran out of memory, the
// command's bad_alloc) given as the command's refusal.
function guarded(call) {
  try {
    return call();
  } catch (e) {
    if (e instanceof WebAssembly.RuntimeError) throw noMemory();
    throw e;
  }
}

// A new instance with the file's bytes and the request (texts each ended
// by a NUL) in its memory, and `call` run on them.
async function run(bytes, texts, call, hooks = {}) {
  const made = await instance(hooks);
  const { exports, memory } = made;
  const put = (data) => {
    const pointer = exports.zolt_buffer(data.length);
    if (pointer === 0) throw noMemory();
    new Uint8Array(memory().buffer, pointer, data.length).set(data);
    return pointer;
  };
  const request = new TextEncoder().encode(texts.map((t) => `${t}\0`).join(''));
  return guarded(() => call(made, put(bytes), bytes.length, put(request), request.length));
}

const asBytes = (input) => (typeof input === 'string' ? new TextEncoder().encode(input) : input);

/**
 * Reads a file as `zolt FILE` does. `column` is a name or 1-based number
 * ('' to find it), `decimal` '', 'point' or 'comma', `symbol` the series to
 * chart ('' for the first); `texts` asks for the charted bars' texts;
 * `onProgress(done)` is told the bytes read so far. Returns { rows,
 * decimal, columns, price, series, dated, clock, names, bars, newestFirst,
 * charted, candles, prices, values, times, texts, write } where candles is
 * the open, high and low columns' indexes (null when the file has not all
 * three); prices, values and times (seconds since 1970, empty when undated)
 * are the charted series' bars oldest first; texts (when asked for) are its dates (when dated),
 * then its prices, then its values (empty for the first 14) as the zolt
 * column writes them, each ended by a NUL; write(onChunk, onProgress)
 * hands the bytes `zolt FILE` writes to onChunk, about 1 MB at a time.
 * Throws Refusal.
 */
export async function read(input, { name, column = '', decimal = '', symbol = '', texts = false, onProgress } = {}) {
  const separator = { point: '.', comma: ',' }[decimal] ?? '';
  const bytes = asBytes(input);
  for (const ended = []; ; ) {
    try {
      return await readOnce(bytes, [name, column, separator, symbol, ended.join(' '), texts ? 'texts' : ''], onProgress);
    } catch (e) {
      if (!(e instanceof Refusal && e.lookahead > 0)) throw e;
      ended.push(e.lookahead);
    }
  }
}

function readOnce(bytes, request, onProgress) {
  const hooks = { progress: (phase, done) => onProgress?.(done) };
  return run(bytes, request, ({ exports, memory, text }, ...args) => {
    const at = exports.zolt_read(...args);
    const buffer = memory().buffer;
    const [json, jsonSize, prices, values, times, bars, timeCount, textsAt, textsSize] = new Uint32Array(buffer, at, 9);
    const micros = new BigInt64Array(buffer, times, timeCount);
    const seconds = new Float64Array(timeCount);
    for (let i = 0; i < timeCount; ++i) seconds[i] = Number(micros[i]) / 1e6;
    const write = (onChunk, onWriteProgress) => {
      Object.assign(hooks, { chunk: onChunk, progress: (phase, done) => onWriteProgress?.(done) });
      guarded(() => exports.zolt_write());
    };
    return {
      ...JSON.parse(text(json, jsonSize)),
      prices: new Float32Array(buffer, prices, bars).slice(),
      values: new Float32Array(buffer, values, bars).slice(),
      times: seconds,
      texts: new Uint8Array(buffer, textsAt, textsSize).slice(),
      write,
    };
  }, hooks);
}

/** What write() hands out, in one array (for tests and small files). */
export function output(file) {
  const chunks = [];
  file.write((chunk) => chunks.push(chunk));
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) all.set(chunk, at), (at += chunk.length);
  return all;
}

/** The header's column names as the command reads them, or null if it refuses the header. */
export async function header(input, { name }) {
  try {
    return await run(asBytes(input), [name, '', '', '', '', ''], ({ exports, memory, text }, ...args) => {
      const at = exports.zolt_header(...args);
      const end = new Uint8Array(memory().buffer, at).indexOf(0);
      return text(at, end).split('\n').slice(0, -1);
    });
  } catch (e) {
    if (e instanceof Refusal) return null;
    throw e;
  }
}
