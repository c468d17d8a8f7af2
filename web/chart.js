// The page's chart, on TradingView's lightweight-charts (bundled into the
// page at build time; globalThis.LightweightCharts): the price on top
// (candles when the file has open, high, low and close, else a line), the
// oscillator in its own pane under it on a fixed -1 ... +1 scale with a
// zero line, and another series' oscillator over it to compare. A
// crosshair shows the bar's date, price and value, as the reader wrote them
// (`texts`): never a number the page formatted itself. The wheel and a
// pinch zoom, a drag pans; from the keyboard, when the chart has the
// focus, left and right move the crosshair a bar, shift with them pans,
// + and - zoom, Home and End go to the first and last bar.
//
// A long series is handed to the library a window of bars at a time
// (`windowBars`, around what is shown), moved as the view nears its edges:
// a smallest bar spacing of one pixel keeps what is shown inside the
// window (1920 bars on a 1920-pixel screen), and the main thread never
// takes more than a few thousand points at once (the library's setData
// and first drawing of 4000 candles take about 50 ms each; of a million,
// seconds). Every bar keeps its own value: nothing is thinned.
//
// The time axis' labels and the vertical grid lines are the page's own
// (`TimeAxis`): the library centres each label on its bar and cuts the
// ones that overhang the pane's edges while the view is scrolled (the "20"
// of a 2020 at the left edge), where these are drawn only whole.

export const windowBars = 4_000;
const edgeBars = 1_000;
export const FIRST_INDEX = 14;

/** The colours, each at least 4.5:1 on the white background (the test checks). */
export const colours = {
  background: '#ffffff', text: '#333333', grid: '#eeeeee', price: '#1f4e79', up: '#137333', down: '#b3261e',
  oscillator: '#aa3333', compare: '#5b3cc4', zero: '#555555',
};
/** The chart's font size in CSS pixels: 12 at every width. */
export const fontSize = 12;

// The first index whose time is at least t (times rising).
function lowerBound(times, t) {
  let lo = 0, hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (times[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const rising = (times) => {
  for (let i = 1; i < times.length; ++i) if (!(times[i] > times[i - 1])) return false;
  return true;
};

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n) => String(n).padStart(2, '0');

// A bar's mark on the time axis, [weight, label], from its time and the
// previous bar's (seconds since 1970, UTC, or NaN): a new year weighs 8,
// a month 7, a day 6, then an hour down to a minute 5 ... 1; 0 is no mark.
function timeMark(t, previous) {
  const d = new Date(t * 1000);
  if (!Number.isFinite(previous)) return [8, String(d.getUTCFullYear())];
  const p = new Date(previous * 1000);
  if (d.getUTCFullYear() !== p.getUTCFullYear()) return [8, String(d.getUTCFullYear())];
  if (d.getUTCMonth() !== p.getUTCMonth()) return [7, months[d.getUTCMonth()]];
  if (d.getUTCDate() !== p.getUTCDate()) return [6, String(d.getUTCDate())];
  const m = d.getUTCHours() * 60 + d.getUTCMinutes(), pm = p.getUTCHours() * 60 + p.getUTCMinutes();
  const label = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
  for (const [weight, every] of [[5, 60], [4, 30], [3, 15], [2, 5], [1, 1]]) {
    if (Math.floor(m / every) !== Math.floor(pm / every)) return [weight, label];
  }
  return [0, ''];
}

// A bar number's mark: thousands weigh 3, hundreds 2, tens 1.
function numberMark(k) {
  const weight = k === 1 || k % 1000 === 0 ? 3 : k % 100 === 0 ? 2 : k % 10 === 0 ? 1 : 0;
  return [weight, weight ? String(k) : ''];
}

// A date text's day, as seconds since 1970 (NaN unless it starts YYYY-MM-DD).
function dayOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 1000 : NaN;
}

/**
 * The time axis' labels and the vertical grid lines at them, as primitives
 * of the chart's series (the axis' on the oscillator's, a grid on each).
 * Labels are chosen as the library chooses its own: the heaviest marks
 * first, each kept when it is at least a font size clear of the labels
 * kept before it, over the whole window of bars handed to the library (so
 * that scrolling does not change them). A label is drawn only where it
 * fits whole between the axis' edges.
 */
class TimeAxis {
  constructor(chart) {
    this.chart = chart;
    this.marks = null;
    this.chosen = null;
    this.context = document.createElement('canvas').getContext('2d');
  }

  font() {
    this.fontText ??= `${fontSize}px ${getComputedStyle(document.body).fontFamily}`;
    return this.fontText;
  }

  // The window's marks, for bars from ... to: { from, to, weights, labels,
  // widths, logical } (logical: the library's index of each bar, which a
  // compared series' own times shift).
  windowMarks() {
    const c = this.chart;
    if (this.marks?.from === c.from && this.marks?.to === c.to) return this.marks;
    const { data } = c;
    const count = c.to - c.from;
    const weights = new Uint8Array(count), labels = new Array(count), logical = new Float64Array(count);
    const timeScale = c.chart.timeScale();
    const dayTexts = !c.timed && data.texts.dated;
    const seconds = (i) => (i < 0 ? NaN : c.timed ? data.times[i] : dayTexts ? dayOf(data.texts.date(i)) : NaN);
    const dated = c.timed || (dayTexts && Number.isFinite(seconds(c.from)));
    for (let i = c.from; i < c.to; ++i) {
      const t = seconds(i);
      const [weight, label] = dated ? (Number.isFinite(t) ? timeMark(t, seconds(i - 1)) : [0, '']) : numberMark(i + 1);
      weights[i - c.from] = weight;
      labels[i - c.from] = label;
      logical[i - c.from] = timeScale.timeToIndex(c.time(i)) ?? NaN;
    }
    this.context.font = this.font();
    const widths = new Map();
    const width = (label) => {
      if (!widths.has(label)) widths.set(label, this.context.measureText(label).width);
      return widths.get(label);
    };
    this.marks = { from: c.from, to: c.to, weights, labels, logical, widths: labels.map((l) => (l ? width(l) : 0)) };
    this.chosen = null;
    return this.marks;
  }

  // The marks kept at a bar spacing: indices into the window, in order.
  choose(spacing) {
    const marks = this.windowMarks();
    if (this.chosen?.marks === marks && this.chosen.spacing === spacing) return this.chosen.kept;
    const { weights, logical, widths } = marks;
    const kept = [];
    const clear = (a, b) => Math.abs(logical[a] - logical[b]) * spacing >= (widths[a] + widths[b]) / 2 + fontSize;
    for (let weight = 8; weight > 0; --weight) {
      for (let k = 0; k < weights.length; ++k) {
        if (weights[k] !== weight || !Number.isFinite(logical[k])) continue;
        let lo = 0, hi = kept.length;
        while (lo < hi) {
          const mid = (lo + hi) >>> 1;
          if (logical[kept[mid]] < logical[k]) lo = mid + 1;
          else hi = mid;
        }
        if ((lo === 0 || clear(kept[lo - 1], k)) && (lo === kept.length || clear(k, kept[lo]))) kept.splice(lo, 0, k);
      }
    }
    this.chosen = { marks, spacing, kept };
    return kept;
  }

  // The labels in view, [{ x, label, width, whole }], x the bar's
  // coordinate; `whole` when the label fits between 0 and `axisWidth`,
  // 2 px clear of each (a glyph's edge pixels reach past its width).
  inView(axisWidth) {
    const c = this.chart;
    if (!c.data || c.to <= c.from) return [];
    const timeScale = c.chart.timeScale();
    const x0 = timeScale.logicalToCoordinate(0), x1 = timeScale.logicalToCoordinate(1);
    if (x0 === null || x1 === null) return [];
    const spacing = Math.round((x1 - x0) * 1000) / 1000;
    const { labels, logical, widths } = this.windowMarks();
    const shown = [];
    for (const k of this.choose(spacing)) {
      const x = timeScale.logicalToCoordinate(logical[k]);
      const half = widths[k] / 2;
      if (x + half < 0 || x - half > axisWidth) continue;
      shown.push({ x, label: labels[k], width: widths[k], whole: x - half >= 2 && x + half <= axisWidth - 2 });
    }
    return shown;
  }

  // The primitive on the oscillator's series: the axis' labels and the
  // lower pane's grid; `gridOnly` for the price series' pane.
  primitive(gridOnly = false) {
    const axis = this;
    const grid = {
      zOrder: () => 'bottom',
      renderer: () => ({
        draw() {},
        drawBackground(target) {
          target.useBitmapCoordinateSpace(({ context, bitmapSize, horizontalPixelRatio }) => {
            context.fillStyle = colours.grid;
            const w = Math.max(1, Math.floor(horizontalPixelRatio));
            for (const { x } of axis.inView(bitmapSize.width / horizontalPixelRatio)) {
              context.fillRect(Math.round(x * horizontalPixelRatio) - Math.floor(w / 2), 0, w, bitmapSize.height);
            }
          });
        },
      }),
    };
    const labels = {
      zOrder: () => 'normal',
      renderer: () => ({
        draw(target) {
          target.useMediaCoordinateSpace(({ context, mediaSize }) => {
            context.font = axis.font();
            context.fillStyle = colours.text;
            context.textAlign = 'center';
            context.textBaseline = 'middle';
            // The library's layout: its border, tick length and padding above the text.
            for (const { x, label, whole } of axis.inView(mediaSize.width)) {
              if (whole) context.fillText(label, x, 1 + 5 + fontSize / 4 + fontSize / 2);
            }
          });
        },
      }),
    };
    return {
      paneViews: () => [grid],
      timeAxisPaneViews: () => (gridOnly ? [] : [labels]),
    };
  }
}

export class Chart {
  /** `element` holds the chart, `legend` the crosshair's texts. */
  constructor(element, legend) {
    Object.assign(this, { element, legend, chart: null, data: null, compare: null, from: 0, to: 0, cursor: -1 });
    this.axis = new TimeAxis(this);
    element.addEventListener('keydown', (event) => this.key(event));
  }

  create() {
    const LC = globalThis.LightweightCharts;
    this.chart = LC.createChart(this.element, {
      autoSize: true,
      layout: { background: { type: 'solid', color: colours.background }, textColor: colours.text, fontSize,
        fontFamily: getComputedStyle(document.body).fontFamily, panes: { separatorColor: '#cccccc' } },
      grid: { vertLines: { visible: false }, horzLines: { color: colours.grid } },
      crosshair: { mode: LC.CrosshairMode.Normal },
      // The axis' labels are TimeAxis': the library's are empty.
      timeScale: { borderColor: '#cccccc', rightOffset: 4, minBarSpacing: 1, tickMarkFormatter: () => '' },
      rightPriceScale: { borderColor: '#cccccc' },
      localization: { timeFormatter: (time) => this.timeText(time) },
    });
    this.chart.subscribeCrosshairMove((param) => this.crosshair(param));
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(() => this.viewed());
  }

  /**
   * Empties every series and the legend: an empty chart. The chart and
   * its series stay, to be filled again: creating them (their panes'
   * canvases and their first drawing) is the longest thing the page does
   * on the main thread.
   */
  clear() {
    for (const series of [this.price, this.values, this.compareSeries]) series?.setData([]);
    this.compareSeries?.applyOptions({ visible: false });
    this.data = null;
    this.compare = null;
    this.cursor = -1;
    this.legend.replaceChildren();
    delete this.legend.dataset.bar;
    delete this.element.dataset.from;
    delete this.element.dataset.to;
  }

  /** How many series the chart shows (with any data). */
  seriesCount() { return [this.price, this.values, this.compareSeries].filter((s) => s && s.data().length > 0).length; }

  // The series, made once; the price series again when it changes between
  // a line and candles (the new one first, so that its pane stays).
  makeSeries(candles) {
    const LC = globalThis.LightweightCharts;
    const type = candles ? 'Candlestick' : 'Line';
    if (this.price?.seriesType() !== type) {
      const old = this.price;
      this.price = candles
        ? this.chart.addSeries(LC.CandlestickSeries, { upColor: colours.up, downColor: colours.down, borderUpColor: colours.up,
          borderDownColor: colours.down, wickUpColor: colours.up, wickDownColor: colours.down }, 0)
        : this.chart.addSeries(LC.LineSeries, { color: colours.price, lineWidth: 2, priceLineVisible: false }, 0);
      this.price.attachPrimitive(this.axis.primitive(true));
      if (old) this.chart.removeSeries(old);
    }
    if (this.values) return;
    const fixed = () => ({ priceRange: { minValue: -1, maxValue: 1 }, margins: { above: 4, below: 4 } });
    this.values = this.chart.addSeries(LC.LineSeries, { color: colours.oscillator, lineWidth: 2, priceLineVisible: false,
      lastValueVisible: true, autoscaleInfoProvider: fixed, priceFormat: { type: 'price', precision: 2, minMove: 0.01 } }, 1);
    this.values.attachPrimitive(this.axis.primitive());
    this.values.createPriceLine({ price: 0, color: colours.zero, lineWidth: 1, lineStyle: LC.LineStyle.Dashed, axisLabelVisible: false });
    this.compareSeries = this.chart.addSeries(LC.LineSeries, { color: colours.compare, lineWidth: 2, priceLineVisible: false,
      lastValueVisible: false, autoscaleInfoProvider: fixed, visible: false }, 1);
    const panes = this.chart.panes();
    panes[0].setStretchFactor(2);
    panes[1].setStretchFactor(1);
  }

  /**
   * Shows a series: { prices, values, times, texts (a Texts), candles ({
   * open, high, low } or null), clock, priceName, name }, and `compare` (see
   * setCompare) or null.
   */
  show(data, compare = null) {
    this.clear();
    this.element.hidden = false;
    if (!this.chart) this.create();
    this.makeSeries(Boolean(data.candles));
    const n = data.prices.length;
    this.data = data;
    this.compare = compare;
    this.timed = data.times.length === n && rising(data.times) && (!compare || (compare.times.length === compare.values.length && rising(compare.times)));
    this.chart.applyOptions({ timeScale: { timeVisible: Boolean(data.clock) } });
    // The last bars first, a short window (the first drawing is the
    // longest); scrolling back brings the full window.
    this.load(Math.max(0, n - windowBars / 2), n);
    const shown = Math.min(n, Math.max(60, Math.round(this.element.clientWidth / 5)));
    this.chart.timeScale().setVisibleLogicalRange({ from: n - this.from - shown - 0.5, to: n - this.from + 3 });
    this.showLegend(n - 1);
  }

  /** Another series' oscillator over this one's: { name, values, times, texts }, or null for none. */
  setCompare(compare) {
    if (!this.data) return;
    const range = this.visibleBars();
    this.show(this.data, compare);
    if (range) this.reveal(range.from, range.to);
  }

  time(i) { return this.timed ? this.data.times[i] : i; }
  indexOf(time) {
    if (!this.timed) return Math.round(time);
    return lowerBound(this.data.times, time);
  }
  timeText(time) {
    const i = this.indexOf(time);
    if (this.timed || this.data?.texts.dated) {
      if (i >= 0 && i < this.data.prices.length && this.time(i) === time) return this.data.texts.date(i);
      return '';
    }
    return `bar ${i + 1}`;
  }

  // Hands the library bars [from, to) and the compared series' bars over
  // the same span.
  load(from, to) {
    const { prices, values, candles } = this.data;
    this.from = from;
    this.to = to;
    this.axis.marks = null;
    const priceData = new Array(to - from), valueData = new Array(to - from);
    for (let i = from; i < to; ++i) {
      const time = this.time(i);
      const p = prices[i];
      if (candles) {
        const bar = [candles.open[i], candles.high[i], candles.low[i], p];
        priceData[i - from] = bar.every(Number.isFinite) ? { time, open: bar[0], high: bar[1], low: bar[2], close: p } : { time };
      } else priceData[i - from] = Number.isFinite(p) ? { time, value: p } : { time };
      valueData[i - from] = i >= FIRST_INDEX && Number.isFinite(values[i]) ? { time, value: values[i] } : { time };
    }
    this.price.setData(priceData);
    this.values.setData(valueData);
    const c = this.compare;
    if (c) {
      const [a, b] = this.timed ? [lowerBound(c.times, this.time(from)), lowerBound(c.times, this.time(to - 1) + 1e-9)]
        : [Math.min(from, c.values.length), Math.min(to, c.values.length)];
      const compareData = [];
      for (let k = a; k < b; ++k) {
        const time = this.timed ? c.times[k] : k;
        compareData.push(k >= FIRST_INDEX && Number.isFinite(c.values[k]) ? { time, value: c.values[k] } : { time });
      }
      this.compareSeries.setData(compareData);
      this.compareSeries.applyOptions({ visible: true });
    }
  }

  /** The bars shown, { from, to } (indices of the charted series), or null. */
  visibleBars() {
    const range = this.chart?.timeScale().getVisibleRange();
    if (!range) return null;
    const n = this.data.prices.length;
    const clamp = (i) => Math.max(0, Math.min(n - 1, i));
    return { from: clamp(this.indexOf(range.from)), to: clamp(this.indexOf(range.to)) };
  }

  // Shows bars from ... to, moving the window there first if need be.
  reveal(from, to) {
    const n = this.data.prices.length;
    if (from < this.from || to >= this.to) {
      const middle = Math.floor((from + to) / 2);
      const start = Math.max(0, Math.min(n - windowBars, middle - windowBars / 2));
      this.moving = true;
      this.load(start, Math.min(n, start + windowBars));
      this.moving = false;
    }
    this.chart.timeScale().setVisibleRange({ from: this.time(from), to: this.time(to) });
  }

  // After a zoom or a pan: the window moves when the view nears its edge.
  viewed() {
    if (this.moving || !this.data) return;
    const range = this.visibleBars();
    if (!range) return;
    Object.assign(this.element.dataset, { from: range.from, to: range.to });
    const n = this.data.prices.length;
    const nearStart = this.from > 0 && range.from < this.from + edgeBars;
    const nearEnd = this.to < n && range.to > this.to - edgeBars;
    if (!nearStart && !nearEnd) return;
    const logical = this.chart.timeScale().getVisibleLogicalRange();
    const middle = Math.floor((range.from + range.to) / 2);
    const start = Math.max(0, Math.min(n - windowBars, middle - windowBars / 2));
    if (start === this.from) return;
    // The same bars stay in view: logical indices move with the window's start.
    this.moving = true;
    const shift = this.from - start;
    this.load(start, Math.min(n, start + windowBars));
    if (!this.compare) this.chart.timeScale().setVisibleLogicalRange({ from: logical.from + shift, to: logical.to + shift });
    else this.chart.timeScale().setVisibleRange({ from: this.time(range.from), to: this.time(range.to) });
    this.moving = false;
  }

  crosshair(param) {
    if (!this.data) return;
    if (param.time === undefined) return this.showLegend(this.cursor >= 0 ? this.cursor : this.data.prices.length - 1);
    this.showLegend(this.indexOf(param.time));
  }

  // The legend: bar i's date, price and value, and the compared series'
  // value at the same time.
  showLegend(i) {
    const { texts, prices, priceName, name } = this.data;
    if (i < 0 || i >= prices.length) return;
    const field = (label, text, key, colour) => {
      const span = document.createElement('span');
      span.dataset.field = key;
      if (colour) span.style.setProperty('--swatch', colour);
      span.append(`${label} `, Object.assign(document.createElement('b'), { textContent: text || '–' }));
      return span;
    };
    const items = [field(texts.dated ? 'date' : 'bar', texts.dated ? texts.date(i) : String(i + 1), 'date'),
      field(priceName, texts.price(i), 'price', this.data.candles ? null : colours.price),
      field(`zolt${name ? ` ${name}` : ''}`, texts.value(i), 'value', colours.oscillator)];
    const c = this.compare;
    if (c) {
      const k = this.timed ? lowerBound(c.times, this.time(i)) : i;
      const same = k < c.values.length && (!this.timed || c.times[k] === this.time(i));
      items.push(field(`zolt ${c.name}`, same ? c.texts.value(k) : '', 'compare', colours.compare));
    }
    this.legend.replaceChildren(...items);
    this.legend.dataset.bar = String(i);
  }

  // Keyboard: left/right move the crosshair, with shift they pan, + and -
  // zoom, Home and End.
  key(event) {
    if (!this.data) return;
    const n = this.data.prices.length;
    const range = this.visibleBars();
    const span = range ? range.to - range.from : 100;
    let cursor = this.cursor >= 0 ? this.cursor : n - 1;
    const timeScale = this.chart.timeScale();
    const logical = timeScale.getVisibleLogicalRange();
    switch (event.key) {
      case 'ArrowLeft': case 'ArrowRight': {
        const step = event.key === 'ArrowLeft' ? -1 : 1;
        if (event.shiftKey) {
          const by = step * Math.max(1, Math.round(span / 10));
          timeScale.setVisibleLogicalRange({ from: logical.from + by, to: logical.to + by });
          break;
        }
        cursor = Math.max(0, Math.min(n - 1, cursor + step));
        if (range && (cursor < range.from || cursor > range.to)) {
          this.reveal(Math.max(0, cursor - span + (step > 0 ? 0 : span)), Math.min(n - 1, cursor + (step > 0 ? 0 : span)));
        }
        this.moveCursor(cursor);
        break;
      }
      case '+': case '=': case '-': case '_': {
        const zoomIn = event.key === '+' || event.key === '=';
        const middle = (logical.from + logical.to) / 2, half = (logical.to - logical.from) / 2 * (zoomIn ? 0.5 : 2);
        timeScale.setVisibleLogicalRange({ from: middle - Math.max(half, 5), to: middle + Math.max(half, 5) });
        break;
      }
      case 'Home': this.reveal(0, Math.min(n - 1, span)); this.moveCursor(0); break;
      case 'End': this.reveal(Math.max(0, n - 1 - span), n - 1); this.moveCursor(n - 1); break;
      default: return;
    }
    event.preventDefault();
  }

  moveCursor(i) {
    this.cursor = i;
    const p = this.data.prices[i];
    if (i >= this.from && i < this.to && Number.isFinite(p)) this.chart.setCrosshairPosition(p, this.time(i), this.price);
    this.showLegend(i);
  }
}
