// Dates and times as price files write them, read to one number that
// orders them: milliseconds since 1970 (UTC, whatever zone is written).
//
//   2023-01-31, 2023-01-31T16:00:00Z, 2023-01-31 16:00   ISO, with or without a time
//   2023.01.31 [16:00[:00]]                                MetaTrader (also as <DATE> and <TIME>)
//   20230131                                               compact
//   01/31/2023                                             US
//   31.01.2023                                             European
//   Jan 31 2023, Jan 31, 2023                              month name
//   1675180800 (seconds), 1675180800000 (milliseconds)     Unix timestamps

const months = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const time = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?`;

const patterns = [
  [new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${time}$`, 'i'), (m) => [m[1], m[2], m[3], ...m.slice(4)]],
  [new RegExp(String.raw`^(\d{4})\.(\d{2})\.(\d{2})${time}$`, 'i'), (m) => [m[1], m[2], m[3], ...m.slice(4)]],
  [/^(\d{4})(\d{2})(\d{2})$/, (m) => [m[1], m[2], m[3]]],
  [new RegExp(String.raw`^(\d{1,2})/(\d{1,2})/(\d{4})${time}$`, 'i'), (m) => [m[3], m[1], m[2], ...m.slice(4)]],
  [new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{4})${time}$`, 'i'), (m) => [m[3], m[2], m[1], ...m.slice(4)]],
  [new RegExp(String.raw`^([a-z]{3})[a-z]*\.?\s+(\d{1,2}),?\s+(\d{4})${time}$`, 'i'),
    (m) => [m[3], months.indexOf(m[1].toLowerCase()) + 1, m[2], ...m.slice(4)]],
];

function fromParts(year, month, day, hour = 0, minute = 0, second = 0, fraction = '', zone) {
  const [y, mo, d, h, mi, s] = [year, month, day, hour, minute, second].map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return undefined;
  const ms = Date.UTC(y, mo - 1, d, h, mi, s, Number(`0.${fraction || 0}`) * 1000);
  // 31 February and the like roll over into the next month: not a date.
  if (new Date(ms).getUTCDate() !== d) return undefined;
  let offset = 0;
  if (zone && zone.toUpperCase() !== 'Z') {
    const z = /([+-])(\d{2}):?(\d{2})/.exec(zone);
    offset = (z[1] === '-' ? -1 : 1) * (Number(z[2]) * 60 + Number(z[3])) * 60000;
  }
  return ms - offset;
}

/** The moment a date cell names, in milliseconds since 1970, or undefined if it is none of the formats. */
export function parseDate(cell) {
  const text = cell.trim();
  for (const [pattern, parts] of patterns) {
    const m = pattern.exec(text);
    if (m) {
      const ms = fromParts(...parts(m));
      if (ms !== undefined) return ms;
    }
  }
  if (/^\d{9,10}(\.\d+)?$/.test(text)) return Number(text) * 1000;
  if (/^\d{13}$/.test(text)) return Number(text);
  return undefined;
}

/** A time-of-day cell (16:00, 16:00:00), as milliseconds, for MetaTrader's separate <TIME> column. */
export function parseTimeOfDay(cell) {
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(cell.trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3] ?? 0) > 60) return undefined;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3] ?? 0)) * 1000;
}
