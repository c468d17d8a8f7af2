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

export class Chart {
  /** `element` holds the chart, `legend` the crosshair's texts. */
  constructor(element, legend) {
    Object.assign(this, { element, legend, chart: null, data: null, compare: null, from: 0, to: 0, cursor: -1 });
    element.addEventListener('keydown', (event) => this.key(event));
  }

  create() {
    const LC = globalThis.LightweightCharts;
    this.chart = LC.createChart(this.element, {
      autoSize: true,
      layout: { background: { type: 'solid', color: colours.background }, textColor: colours.text, fontSize,
        fontFamily: getComputedStyle(document.body).fontFamily, panes: { separatorColor: '#cccccc' } },
      grid: { vertLines: { color: colours.grid }, horzLines: { color: colours.grid } },
      crosshair: { mode: LC.CrosshairMode.Normal },
      timeScale: { borderColor: '#cccccc', rightOffset: 4, minBarSpacing: 1 },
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
      if (old) this.chart.removeSeries(old);
    }
    if (this.values) return;
    const fixed = () => ({ priceRange: { minValue: -1, maxValue: 1 }, margins: { above: 4, below: 4 } });
    this.values = this.chart.addSeries(LC.LineSeries, { color: colours.oscillator, lineWidth: 2, priceLineVisible: false,
      lastValueVisible: true, autoscaleInfoProvider: fixed, priceFormat: { type: 'price', precision: 2, minMove: 0.01 } }, 1);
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
    this.chart.applyOptions({
      timeScale: { timeVisible: Boolean(data.clock), tickMarkFormatter: this.timed ? undefined : (time) => this.tickText(time) },
    });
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
  tickText(time) {
    const i = Math.round(time);
    if (!this.data || i < 0 || i >= this.data.prices.length) return '';
    return this.data.texts.dated ? this.data.texts.date(i).slice(0, 10) : String(i + 1);
  }

  // Hands the library bars [from, to) and the compared series' bars over
  // the same span.
  load(from, to) {
    const { prices, values, candles } = this.data;
    this.from = from;
    this.to = to;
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
