// The reader's texts for a series' bars (reader.js's `texts`): shown as
// they are, so that the page shows what the zolt column writes.

/**
 * The reader's texts for a series' bars (see reader.js): `bytes` holds
 * NUL-ended texts, `starts` where each starts (and one past the last).
 */
export class Texts {
  constructor(bytes, starts, bars, dated) {
    Object.assign(this, { bytes, starts, bars, dated, decoder: new TextDecoder() });
  }
  at(k) { return this.decoder.decode(this.bytes.subarray(this.starts[k], this.starts[k + 1] - 1)); }
  date(i) { return this.dated ? this.at(i) : ''; }
  price(i) { return this.at((this.dated ? this.bars : 0) + i); }
  value(i) { return this.at((this.dated ? 2 : 1) * this.bars + i); }
}

/** Where each NUL-ended text of `bytes` starts, and one past the last. */
export function textStarts(bytes) {
  let count = 0;
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 0) ++count;
  const starts = new Uint32Array(count + 1);
  for (let i = 0, k = 1; i < bytes.length; ++i) if (bytes[i] === 0) starts[k++] = i + 1;
  return starts;
}

