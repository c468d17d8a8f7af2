// The chart of a series, drawn as `zolt --svg` draws it (tools/zolt/chart/chart.cpp):
// the price on top, the oscillator below on a fixed -1 ... +1 scale with a
// zero line and guides at +-0.5, years or months on the x-axis when there
// are ISO dates, else bar numbers; 1200 x 720 user units. Numbers are
// printed as C's printf prints them, so the same input gives the same
// document.

const width = 1200;
const plotLeft = 80;
const plotRight = width - 24;
const priceTop = 64;
const priceBottom = 430;
const oscillatorTop = 472;
const oscillatorBottom = 652;
const maxDateTicks = 12;

function escape(text) {
  let out = '';
  for (const c of text) {
    if (c === '&') out += '&amp;';
    else if (c === '<') out += '&lt;';
    else if (c === '>') out += '&gt;';
    else if (c === '"') out += '&quot;';
    else if (c >= ' ' || c === '\t') out += c;
  }
  return out;
}

// printf's %.Nf: the exact binary value rounded, a tie to even.
export function fixed(value, decimals) {
  let text = Math.abs(value).toFixed(decimals);
  const exact = Math.abs(value).toFixed(Math.min(100, decimals + 30));
  const rest = exact.slice(exact.length - 30);
  if (rest === '5'.padEnd(30, '0')) {
    // toFixed rounds a tie up; printf to the even neighbour.
    const lastDigit = Number(text.at(-1));
    if (lastDigit % 2 === 1) text = (Math.abs(value) - 0.5 * 10 ** -decimals).toFixed(decimals);
  }
  // printf keeps the sign of a negative value, also one that rounds to 0.
  return value < 0 || Object.is(value, -0) ? `-${text}` : text;
}

// printf's %.6g, for prices of a billion and more.
function general6(value) {
  const [mantissa, exponent] = value.toExponential(5).split('e');
  const e = Number(exponent);
  if (e < -4 || e >= 6) {
    const m = mantissa.includes('.') ? mantissa.replace(/0+$/, '').replace(/\.$/, '') : mantissa;
    return `${m}e${e < 0 ? '-' : '+'}${String(Math.abs(e)).padStart(2, '0')}`;
  }
  const text = value.toFixed(Math.max(0, 5 - e));
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

const coordinate = (value) => fixed(value, 1);
const powerOfTen = (k) => Number(`1e${k}`);

// The 1, 2 or 5 times a power of ten that divides `span` into at most `ticks` parts.
function niceStep(span, ticks) {
  const raw = span / ticks;
  const magnitude = powerOfTen(Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 5, 10]) if (m * magnitude >= raw) return m * magnitude;
  return 10 * magnitude;
}

const scale = (low, high, top, bottom) => (value) => bottom - ((value - low) / (high - low)) * (bottom - top);

function xOf(bar, count) {
  return count <= 1 ? plotLeft : plotLeft + (bar / (count - 1)) * (plotRight - plotLeft);
}

// A path through values[first ..], broken where a value is not finite.
// Beyond two points per pixel column, each column keeps its lowest and
// highest value, in the order they come.
function linePath(values, first, y) {
  let d = '';
  let open = false;
  const point = (i) => {
    d += open ? ' L' : ' M';
    d += `${coordinate(xOf(i, values.length))} ${coordinate(y(values[i]))}`;
    open = true;
  };
  const columns = plotRight - plotLeft;
  if (values.length - first <= 2 * columns) {
    for (let i = first; i < values.length; ++i) {
      if (Number.isFinite(values[i])) point(i);
      else open = false;
    }
    return d;
  }
  const columnOf = (i) => Math.trunc(xOf(i, values.length) - plotLeft);
  let i = first;
  while (i < values.length) {
    const column = columnOf(i);
    let low = -1, high = -1;
    for (; i < values.length && columnOf(i) === column; ++i) {
      if (!Number.isFinite(values[i])) continue;
      if (low < 0 || values[i] < values[low]) low = i;
      if (high < 0 || values[i] > values[high]) high = i;
    }
    if (low < 0) {
      open = false;
      continue;
    }
    point(Math.min(low, high));
    if (low !== high) point(Math.max(low, high));
  }
  return d;
}

const isIsoDate = (s) => /^\d{4}-\d\d/.test(s) && s.length > 6;
const yearOf = (s) => Number.parseInt(s.slice(0, 4), 10);
const monthOf = (s) => Number.parseInt(s.slice(5, 7), 10);

function ticksAtChanges(dates, key, step, label) {
  const ticks = [];
  for (let i = 0; i < dates.length; ++i)
    if ((i === 0 || key(dates[i]) !== key(dates[i - 1])) && key(dates[i]) % step === 0) ticks.push({ bar: i, label: label(dates[i]) });
  return ticks;
}

function evenlySpaced(dates) {
  const ticks = [];
  const n = Math.min(8, dates.length);
  for (let k = 0; k < n; ++k) {
    const i = n === 1 ? 0 : Math.floor((k * (dates.length - 1)) / (n - 1));
    ticks.push({ bar: i, label: dates[i].slice(0, 10) });
  }
  return ticks;
}

function dateTicks(dates) {
  if (!dates.every(isIsoDate)) return evenlySpaced(dates);
  const years = yearOf(dates.at(-1)) - yearOf(dates[0]);
  if (years >= 3) {
    for (const step of [1, 2, 5, 10, 20, 50, 100]) {
      const ticks = ticksAtChanges(dates, yearOf, step, (d) => d.slice(0, 4));
      if (ticks.length <= maxDateTicks) return ticks;
    }
  }
  const monthIndex = (d) => yearOf(d) * 12 + monthOf(d) - 1;
  for (const step of [1, 2, 3, 6, 12]) {
    const ticks = ticksAtChanges(dates, monthIndex, step, (d) => d.slice(0, 7));
    if (ticks.length <= maxDateTicks) return ticks.length >= 2 ? ticks : evenlySpaced(dates);
  }
  return evenlySpaced(dates);
}

function barTicks(count) {
  const ticks = [];
  const step = Math.max(1, niceStep(Math.max(count, 2) - 1, 10));
  for (let bar = 0; bar <= count - 1; bar += step) ticks.push({ bar, label: fixed(bar, 0) });
  return ticks;
}

const line = (x1, y1, x2, y2, style) =>
  `<line x1="${coordinate(x1)}" y1="${coordinate(y1)}" x2="${coordinate(x2)}" y2="${coordinate(y2)}" ${style}/>\n`;
const text = (x, y, content, attributes) => `<text x="${coordinate(x)}" y="${coordinate(y)}" ${attributes}>${escape(content)}</text>\n`;

/**
 * The chart as an SVG document. input: { title, priceLabel, prices,
 * oscillator (values from firstComputed on), firstComputed = 14, dates (one
 * per bar, or empty: then the x-axis counts bars) }.
 */
export function renderChart({ title, priceLabel, prices, oscillator, firstComputed = 14, dates = [] }) {
  const count = prices.length;
  let svg = '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="720" viewBox="0 0 1200 720" ' +
    'font-family="DejaVu Sans, Arial, Helvetica, sans-serif" font-size="12" fill="#333">\n' +
    '<rect width="1200" height="720" fill="#fff"/>\n';
  svg += text(plotLeft, 28, title, 'font-size="17" font-weight="bold"');
  let subtitle = `${count}${count === 1 ? ' bar' : ' bars'}`;
  if (dates.length) subtitle += `, ${dates[0]} to ${dates.at(-1)}`;
  svg += text(plotLeft, 47, subtitle, 'fill="#666"');

  // Price panel, scaled to the finite prices.
  let low = Infinity, high = -Infinity;
  for (const p of prices) if (Number.isFinite(p)) { low = Math.min(low, p); high = Math.max(high, p); }
  if (!(low <= high)) { low = 0; high = 1; }
  // A range too narrow to tell apart from its values' own rounding is widened.
  const narrowest = Math.max(Math.abs(low), Math.abs(high)) * 1e-6;
  if (high - low <= narrowest) {
    const widen = Math.max(1, narrowest);
    low -= widen;
    high += widen;
  }
  const pad = (high - low) * 0.04;
  const priceY = scale(low - pad, high + pad, priceTop, priceBottom);
  const priceStep = niceStep(high - low, 6);
  const decimals = priceStep >= 1 ? 0 : Math.ceil(-Math.log10(priceStep));
  const label = Math.max(Math.abs(low), Math.abs(high)) >= 1e9 ? general6 : (v) => fixed(v, Math.min(decimals, 12));
  const firstTick = Math.ceil((low - pad) / priceStep) * priceStep;
  for (let k = 0; k <= 12 && firstTick + k * priceStep <= high + pad; ++k) {
    const v = firstTick + k * priceStep;
    svg += line(plotLeft, priceY(v), plotRight, priceY(v), 'stroke="#eee"');
    svg += text(plotLeft - 6, priceY(v) + 4, label(v), 'text-anchor="end"');
  }

  // Oscillator panel: always -1 ... +1, zero line, guides at +-0.5.
  const oscillatorY = scale(-1, 1, oscillatorTop, oscillatorBottom);
  for (const v of [-1, -0.5, 0.5, 1]) {
    const guide = v === 0.5 || v === -0.5;
    svg += line(plotLeft, oscillatorY(v), plotRight, oscillatorY(v), guide ? 'stroke="#ccc" stroke-dasharray="4 3"' : 'stroke="#eee"');
  }
  svg += line(plotLeft, oscillatorY(0), plotRight, oscillatorY(0), 'stroke="#999"');
  for (const [v, name] of [[-1, '-1'], [-0.5, '-0.5'], [0, '0'], [0.5, '+0.5'], [1, '+1']])
    svg += text(plotLeft - 6, oscillatorY(v) + 4, name, 'text-anchor="end"');

  // Shared x-axis. Labels closer than this would run into each other; a
  // tick at the very first bar gives way to the one after it.
  const minimumGap = 56;
  const ticks = [];
  for (const tick of dates.length === count && count > 1 ? dateTicks(dates) : barTicks(Math.max(count, 1))) {
    if (ticks.length && xOf(tick.bar, count) - xOf(ticks.at(-1).bar, count) < minimumGap) {
      if (ticks.at(-1).bar !== 0) continue;
      ticks.pop();
    }
    ticks.push(tick);
  }
  for (const tick of ticks) {
    const x = xOf(tick.bar, count);
    svg += line(x, priceTop, x, priceBottom, 'stroke="#eee"');
    svg += line(x, oscillatorTop, x, oscillatorBottom, 'stroke="#eee"');
    svg += line(x, oscillatorBottom, x, oscillatorBottom + 4, 'stroke="#999"');
    svg += text(x, oscillatorBottom + 18, tick.label, 'text-anchor="middle"');
  }
  if (dates.length !== count || count <= 1)
    svg += text((plotLeft + plotRight) / 2, oscillatorBottom + 36, 'bar', 'text-anchor="middle" fill="#666"');

  const frame = 'fill="none" stroke="#bbb"';
  svg += `<rect x="80" y="64" width="${coordinate(plotRight - plotLeft)}" height="${coordinate(priceBottom - priceTop)}" ${frame}/>\n`;
  svg += `<rect x="80" y="472" width="${coordinate(plotRight - plotLeft)}" height="${coordinate(oscillatorBottom - oscillatorTop)}" ${frame}/>\n`;
  svg += text(plotRight, priceTop - 6, priceLabel, 'text-anchor="end" font-weight="bold" fill="#1f4e79"');
  svg += text(plotRight, oscillatorTop - 6, 'zolt: Hann-weighted up/down ratio of the last 14 changes',
    'text-anchor="end" font-weight="bold" fill="#a33"');

  svg += `<path d="${linePath(prices, 0, priceY)}" fill="none" stroke="#1f4e79" stroke-width="1" stroke-linejoin="round"/>\n`;
  if (oscillator && oscillator.length === count && count > firstComputed)
    svg += `<path d="${linePath(oscillator, firstComputed, oscillatorY)}" fill="none" stroke="#a33" stroke-width="1" stroke-linejoin="round"/>\n`;
  svg += '</svg>\n';
  return svg;
}
