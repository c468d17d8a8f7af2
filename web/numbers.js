// Numbers as CSV files write them, and as zolt writes them back.
//
// A price column's decimal separator is decided once, from all its cells:
// `1.234,5` and `1234,5` can only mean a decimal comma (and `.` is then a
// thousands separator); `1,234.5` and `1234.5` only a decimal point. A cell
// like `1.005` or `1,005` fits either and follows the rest of the column,
// a point when nothing decides. Prices are rounded once, straight from the
// decimal text to the nearest float, as the native command reads them.

const gapWords = new Set(['', 'null', 'na', 'n/a', '-', '#n/a']);
const specialValues = new Map([
  ['nan', NaN], ['+nan', NaN], ['-nan', NaN],
  ['inf', Infinity], ['+inf', Infinity], ['-inf', -Infinity],
  ['infinity', Infinity], ['+infinity', Infinity], ['-infinity', -Infinity],
]);

/** Whether a price cell marks a missing bar: empty, null, NA, N/A, - or #N/A. */
export function isGap(cell) {
  return gapWords.has(cell.trim().toLowerCase());
}

// What a cell says about the decimal separator: 'point', 'comma', 'either'
// (one separator with three digits after it, or none at all), or
// undefined for text that is no number in either reading.
function separatorOf(body) {
  if (/^\d+$/.test(body)) return 'either';
  if (/^(\d+\.?\d*|\.\d+)e[+-]?\d+$/i.test(body)) return 'point';
  if (/^(\d+,?\d*|,\d+)e[+-]?\d+$/i.test(body)) return 'comma';
  // A thousands group never follows a leading 0: 0.123 has a decimal point.
  if (/^[1-9]\d{0,2}[.,]\d{3}$/.test(body)) return 'either';
  if (/^(\d*\.\d+|\d+\.)$/.test(body) || /^[1-9]\d{0,2}(,\d{3})+(\.\d*)?$/.test(body)) return 'point';
  if (/^(\d*,\d+|\d+,)$/.test(body) || /^[1-9]\d{0,2}(\.\d{3})+(,\d*)?$/.test(body)) return 'comma';
  return undefined;
}

function split(cell) {
  const text = cell.trim();
  const sign = text[0] === '-' || text[0] === '+' ? text[0] : '';
  return { sign, body: text.slice(sign.length) };
}

/**
 * The decimal separator of a price column, 'point' or 'comma', from its
 * cells (gaps and NaN/inf left out), or the one `forced`. Throws an Error
 * with `.index` (of the cell) for a cell that is not a number or that
 * contradicts the others.
 */
export function decideSeparator(cells, forced) {
  let decided = forced, decidedBy = -1;
  for (let i = 0; i < cells.length; ++i) {
    const cell = cells[i];
    if (isGap(cell) || specialValues.has(cell.trim().toLowerCase())) continue;
    const kind = separatorOf(split(cell).body);
    if (kind === undefined) throw numberError(cell, i);
    if (kind === 'either') continue;
    if (decided === undefined) {
      decided = kind;
      decidedBy = i;
    } else if (kind !== decided) {
      const why = forced ? `the decimal ${forced} chosen` : `the decimal ${decided} of '${cells[decidedBy]}' before it`;
      throw Object.assign(new Error(`'${cell}' does not fit ${why}`), { index: i });
    }
  }
  return decided ?? 'point';
}

function numberError(cell, index) {
  const why = /\p{Sc}/u.test(cell) ? ': currency signs are not part of a price' : '';
  return Object.assign(new Error(`'${cell}' is not a number${why}`), { index });
}

/** A price cell's value as a float (NaN and ±inf as written); undefined if it is no number with this separator. */
export function parsePrice(cell, separator) {
  const special = specialValues.get(cell.trim().toLowerCase());
  if (special !== undefined) return special;
  const { sign, body } = split(cell);
  const kind = separatorOf(body);
  if (kind === undefined || (kind !== 'either' && kind !== separator)) return undefined;
  const [thousands, decimal] = separator === 'comma' ? ['.', ','] : [',', '.'];
  return parseFloat32(sign + body.split(thousands).join('').replace(decimal, '.'));
}

const scratch = new DataView(new ArrayBuffer(8));

// x = mantissa * 2^exponent exactly, for a finite double.
function binaryParts(x) {
  scratch.setFloat64(0, x);
  const bits = scratch.getBigUint64(0);
  const biased = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & 0xfffffffffffffn;
  return biased === 0 ? [fraction, -1074] : [fraction | (1n << 52n), biased - 1075];
}

// Compares the decimal |text| with the double |x| exactly: -1, 0 or 1.
function compareExactly(text, x) {
  const match = /^[+-]?(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/i.exec(text);
  const digits = BigInt((match[1] + (match[2] ?? '')) || '0');
  const exponent = Number(match[3] ?? 0) - (match[2] ?? '').length;
  let [mantissa, power] = binaryParts(Math.abs(x));
  let left = digits, right = mantissa;
  if (exponent >= 0) left *= 10n ** BigInt(exponent);
  else right *= 10n ** BigInt(-exponent);
  if (power >= 0) right <<= BigInt(power);
  else left <<= BigInt(-power);
  return left < right ? -1 : left > right ? 1 : 0;
}

/** The float nearest to a decimal text (sign, digits, point, exponent), rounded once. */
export function parseFloat32(text) {
  const x = Number(text);
  if (Number.isNaN(x) || !/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(text)) return undefined;
  const f = Math.fround(x);
  if (!Number.isFinite(x) || x === f) return f;
  // Reading the text as a double first rounds twice. That differs from one
  // rounding only when the double is a float midpoint the text is not.
  const other = nextFloat(f, x > f ? Infinity : -Infinity);
  if (x !== (f + other) / 2) return f;
  const order = compareExactly(text, x) * Math.sign(x);
  if (order === 0) return f;
  return (order > 0) === (x > f) ? (Math.abs(other) > Math.abs(f) ? other : f) : (Math.abs(other) < Math.abs(f) ? other : f);
}

function nextFloat(f, toward) {
  const view = new Float32Array([f]);
  const bits = new Int32Array(view.buffer);
  if (f === 0) return Math.fround(toward > 0 ? 2 ** -149 : -(2 ** -149));
  bits[0] += (f < toward) === (f > 0) ? 1 : -1;
  return view[0];
}

// The digits of the shortest decimal that reads back as f, and the power
// of ten of the first: among the candidates of each length, the nearest.
function shortestDigits(f) {
  for (let precision = 1; precision <= 9; ++precision) {
    const [mantissa, exponentText] = f.toExponential(precision - 1).split('e');
    const exponent = Number(exponentText);
    const middle = Number(mantissa.replace('.', ''));
    let best;
    for (const candidate of [middle, middle - 1, middle + 1]) {
      if (candidate <= 0) continue;
      const text = `${candidate}e${exponent - String(candidate).length + 1}`;
      if (parseFloat32(text) !== f) continue;
      const distance = Math.abs(Number(text) - f);
      if (best === undefined || distance < best.distance) best = { text, distance, candidate };
    }
    if (best) {
      const digits = String(best.candidate);
      // A carry (999 + 1) adds a digit and moves the first one's power.
      const power = exponent + digits.length - String(middle).length;
      return { digits: digits.replace(/0+$/, '') || '0', power };
    }
  }
  throw new Error(`no decimal reads back as ${f}`);
}

/**
 * A float as the shortest text that reads back as the same float, the way
 * C++'s std::to_chars writes it (fixed or scientific, whichever is shorter,
 * fixed on a tie; nan, inf), with a decimal comma if asked.
 */
export function formatFloat(value, separator = 'point') {
  const f = Math.fround(value);
  const negative = f < 0 || Object.is(f, -0) || (Number.isNaN(f) && signBit(value));
  const sign = negative ? '-' : '';
  if (Number.isNaN(f)) return `${sign}nan`;
  if (!Number.isFinite(f)) return `${sign}inf`;
  if (f === 0) return `${sign}0`;
  const { digits, power } = shortestDigits(Math.abs(f));
  const n = digits.length;
  let fixed;
  if (power >= n - 1) fixed = digits + '0'.repeat(power - n + 1);
  else if (power >= 0) fixed = `${digits.slice(0, power + 1)}.${digits.slice(power + 1)}`;
  else fixed = `0.${'0'.repeat(-power - 1)}${digits}`;
  const exponent = `e${power < 0 ? '-' : '+'}${String(Math.abs(power)).padStart(2, '0')}`;
  const scientific = (n > 1 ? `${digits[0]}.${digits.slice(1)}` : digits) + exponent;
  const text = sign + (scientific.length < fixed.length ? scientific : fixed);
  return separator === 'comma' ? text.replace('.', ',') : text;
}

function signBit(value) {
  const view = new Float32Array([value]);
  return (new Uint32Array(view.buffer)[0] & 0x80000000) !== 0;
}
