// The page's chart and what a user does with it, in the browser of
// browser.mjs: the command's values under the crosshair of a multi-ticker
// file, zoom and pan; a million-row file that never blocks the main thread
// over 100 ms, shows its progress and can be cancelled; the keyboard
// alone; a phone and a desktop, with AA contrast and no label cut off.
//
// Environment: that of browser.mjs, and ZOLT_SCREENSHOTS (where to save
// the screenshots: PATH.png at 1280 x 800, PATH-phone.png at 390 x 844).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { test } from 'node:test';

import { command, lastValues, opened, origin, sourceDir } from './browser.mjs';

// The command's rows for `path`, split into cells, without the header.
function commandRows(path) {
  const run = spawnSync(command, [basename(path)], { cwd: dirname(path), maxBuffer: 1 << 30 });
  assert.equal(run.status, 0, run.stderr.toString());
  return { bytes: run.stdout, rows: run.stdout.toString('utf8').trim().split('\n').slice(1).map((l) => l.split(',')) };
}

const legend = (page) => page.$$eval('#legend [data-field]', (spans) =>
  Object.fromEntries(spans.map((s) => [s.dataset.field, s.querySelector('b').textContent])));
const shownBars = async (page) => {
  const [from, to] = await Promise.all([page.getAttribute('#chart', 'data-from'), page.getAttribute('#chart', 'data-to')]);
  return { from: Number(from), to: Number(to) };
};

// A real file of several tickers (a row per ticker and day): under the
// crosshair, the bar's date, close and zolt, each the command's for that
// ticker's row; another ticker's oscillator compared at the same date;
// the wheel zooms and a drag pans.
test('the chart of a multi-ticker file: crosshair, compare, zoom and pan', { skip: !command && 'no ZOLT_COMMAND' }, async () => {
  const path = join(sourceDir, 'tests', 'data', 'layouts', 'stocks-by-symbol.csv');
  const { rows } = commandRows(path);  // Date,Symbol,Adj Close,Close,...,zolt
  const of = (symbol) => rows.filter((r) => r[1] === symbol);
  const page = await opened(`${origin}/`);
  await page.setInputFiles('#file', path);
  await page.waitForSelector('body[data-source="stocks-by-symbol.csv"][data-state=ready]');
  const names = await page.$$eval('#series option', (o) => o.map((x) => x.textContent));
  assert.ok(names.length >= 2, names.join());
  await page.selectOption('#series', { label: names[1] });
  await page.waitForSelector('body[data-state=ready]');
  await page.waitForFunction((name) => document.querySelector('#value-heading').textContent === `zolt ${name}`, names[1]);
  const bars = of(names[1]);
  assert.ok(bars.length > 20);

  // The crosshair over a point of the chart, then over another.
  const box = await page.locator('#chart').boundingBox();
  for (const x of [0.55, 0.8]) {
    await page.mouse.move(box.x + box.width * x, box.y + box.height * 0.3);
    await page.waitForFunction(() => document.querySelector('#legend').dataset.bar !== undefined);
    const bar = Number(await page.getAttribute('#legend', 'data-bar'));
    const shown = await legend(page);
    // The ticker's row of that date (rows without a price are no bar).
    const row = bars.find((r) => r[0] === shown.date);
    assert.ok(row, `bar ${bar}: ${shown.date} is a date of ${names[1]}`);
    assert.deepEqual([Math.fround(Number(shown.price)), shown.value], [Math.fround(Number(row[3])), row[8] || '–'], `bar ${bar}`);
  }

  // Another ticker's oscillator, compared at the same date.
  await page.selectOption('#compare', { label: names[0] });
  await page.waitForSelector('body[data-state=ready]');
  await page.waitForFunction(() => globalThis.zoltPage.chart.compare !== null);
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.8);
  await page.waitForSelector('#legend [data-field=compare]');
  const shown = await legend(page);
  const other = of(names[0]).find((r) => r[0] === shown.date);
  assert.equal(shown.compare, other[8]);

  // Zoom in with the wheel over the chart, then drag to the right, to older bars.
  const before = await shownBars(page);
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
  for (let k = 0; k < 3; ++k) await page.mouse.wheel(0, -300);
  await page.waitForFunction((span) => Number(document.querySelector('#chart').dataset.to) - Number(document.querySelector('#chart').dataset.from) < span,
    before.to - before.from);
  const zoomed = await shownBars(page);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.3, { steps: 10 });
  await page.mouse.up();
  await page.waitForFunction((from) => Number(document.querySelector('#chart').dataset.from) < from, zoomed.from);
  const panned = await shownBars(page);
  assert.ok(panned.to - panned.from <= zoomed.to - zoomed.from + 1, JSON.stringify({ before, zoomed, panned }));
  await page.close();
});

// A million rows of minute bars with open, high, low and close.
function millionRows(path) {
  const lines = ['time,open,high,low,close'];
  let price = 100;
  const start = Date.UTC(2020, 0, 1);
  for (let i = 0; i < 1_000_000; ++i) {
    price *= 1 + Math.sin(i * 0.37) * 0.003;
    const time = new Date(start + i * 60_000).toISOString().slice(0, 16).replace('T', ' ');
    lines.push(`${time},${price.toFixed(4)},${(price * 1.001).toFixed(4)},${(price * 0.999).toFixed(4)},${price.toFixed(4)}`);
  }
  writeFileSync(path, `${lines.join('\n')}\n`);
}

// Every task on the main thread longer than 50 ms, as the browser reports it.
const watchLongTasks = () => {
  globalThis.longTasks = [];
  new PerformanceObserver((list) => globalThis.longTasks.push(...list.getEntries().map((e) => e.duration)))
    .observe({ type: 'longtask', buffered: true });
};

test('a million rows: progress, Cancel, then the whole file, and no long task over 100 ms', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'zolt-page-'));
  const page = await opened(`${origin}/`, { init: watchLongTasks });
  try {
    const path = join(folder, 'minutes.csv');
    millionRows(path);
    await page.evaluate(() => { globalThis.longTasks.length = 0; });
    const progressed = async () => {
      const seen = new Set();
      for (let k = 0; k < 400 && seen.size < 3; ++k) {
        const value = await page.$eval('#progress', (p) => (p.closest('[hidden]') ? null : p.value));
        if (value > 0 && value < 1) seen.add(value);
        await page.waitForTimeout(25);
      }
      return [...seen];
    };
    // The first load, cancelled once its progress bar has moved.
    await page.setInputFiles('#file', path);
    const seen = await progressed();
    assert.ok(seen.length >= 2, `the progress bar moved: ${seen}`);
    await page.click('#cancel');
    await page.waitForSelector('body[data-state=cancelled]');
    assert.equal(await page.evaluate(() => globalThis.zoltPage.chart.seriesCount()), 0);
    assert.equal(await page.isDisabled('#download'), true);
    assert.match(await page.textContent('#status'), /minutes\.csv: cancelled/);

    // The second, to the end.
    await page.setInputFiles('#file', []);
    await page.setInputFiles('#file', path);
    assert.ok((await progressed()).length >= 2);
    await page.waitForSelector('body[data-source="minutes.csv"][data-state=ready]', { timeout: 120_000 });
    const status = await page.textContent('#status');
    assert.match(status, /1000000 rows, 1 series.*read and computed with the simd128 module in \d+ ms \(and open, high and low in \d+ ms\), charted in \d+ ms/);
    console.log(`# ${status}`);
    assert.equal(await page.evaluate(() => globalThis.zoltPage.chart.price.seriesType()), 'Candlestick');

    // Dragging back through the bars moves the chart's window of bars;
    // so do zooming out and panning by keyboard, and Home.
    const box = await page.locator('#chart').boundingBox();
    const windowStart = () => page.evaluate(() => globalThis.zoltPage.chart.from);
    const start = await windowStart();
    for (let k = 0; k < 8; ++k) {
      await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.3);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.3, { steps: 5 });
      await page.mouse.up();
    }
    assert.ok(await windowStart() < start, `the window moved back from bar ${start}`);
    await page.focus('#chart');
    for (let k = 0; k < 4; ++k) await page.keyboard.press('-');
    for (let k = 0; k < 12; ++k) await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.querySelector('#legend').dataset.bar === '0');
    await page.waitForSelector('#chart[data-from="0"]');

    let expected = null;
    if (command) {
      expected = commandRows(path);
      const last = await lastValues(page);
      assert.deepEqual(last[0].slice(1).map((t, k) => (k === 1 ? Math.fround(Number(t)) : t)),
        [expected.rows.at(-1)[0], Math.fround(Number(expected.rows.at(-1)[4])), expected.rows.at(-1)[5]]);
    }
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120_000 }), page.click('#download')]);
    const bytes = readFileSync(await download.path());
    if (expected) assert.ok(bytes.equals(expected.bytes), 'the download is the command\'s bytes');
    else assert.ok(bytes.length > 49_000_000);
    await page.waitForFunction(() => document.querySelector('#download-status').textContent !== '');
    const longTasks = await page.evaluate(() => globalThis.longTasks);
    console.log(`# long tasks on the main thread: ${longTasks.length}, longest ${Math.max(0, ...longTasks).toFixed(0)} ms`);
    assert.ok(longTasks.every((ms) => ms <= 100), `long tasks: ${longTasks.map((ms) => ms.toFixed(0)).join(', ')}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await page.close();
  }
});

// Tab to the file chooser, choose a file there, switch series, download:
// every step by keyboard, each control showing its focus.
test('by keyboard alone: the file chooser, the series, the download', async () => {
  const page = await opened(`${origin}/`);
  const tabTo = async (id) => {
    for (let k = 0; k < 30; ++k) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => document.activeElement?.id);
      if (at === id) {
        const outline = await page.evaluate(() => {
          const e = document.activeElement;
          const style = getComputedStyle(e.id === 'file' ? e.parentElement : e);
          return `${style.outlineStyle} ${style.outlineWidth}`;
        });
        assert.match(outline, /^solid [1-9]/, `${id} shows its focus`);
        return;
      }
    }
    assert.fail(`no Tab reaches #${id}`);
  };
  await tabTo('file');
  await page.setInputFiles(':focus', join(sourceDir, 'tests', 'data', 'layouts', 'long-by-date.csv'));
  await page.waitForSelector('body[data-source="long-by-date.csv"][data-state=ready]');
  const first = await page.$eval('#value-heading', (th) => th.textContent);
  await tabTo('series');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((first) => document.querySelector('#value-heading').textContent !== first
    && document.body.dataset.state === 'ready', first);
  await tabTo('download');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.equal(download.suggestedFilename(), 'long-by-date-zolt.csv');
  await tabTo('chart');
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.querySelector('#legend').dataset.bar !== undefined);
  await page.close();
});

// WCAG's relative luminance and contrast ratio of two CSS colours.
const contrast = (a, b) => {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map(Number).map((c) => c / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

// The phone's and the desktop's pictures; at every width from 320 to 1920
// px nothing is wider than the page, and every text, the chart's included,
// is at least 11 px, in colours of AA contrast.
test('phone and desktop: readable labels, nothing cut off, AA contrast, and the screenshots', async () => {
  const shots = process.env.ZOLT_SCREENSHOTS;
  for (const [viewport, suffix] of [[{ width: 1280, height: 800 }, ''], [{ width: 390, height: 844 }, '-phone']]) {
    const page = await opened(`${origin}/`, { viewport });
    const fonts = await page.evaluate(() => {
      const small = [];
      for (const e of document.querySelectorAll('body *')) {
        if (!e.offsetParent || ![...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
        const size = parseFloat(getComputedStyle(e).fontSize);
        if (size < 11) small.push(`${e.tagName}#${e.id}: ${size}px`);
      }
      return { small, chart: globalThis.zoltPage.chart.chart.options().layout.fontSize };
    });
    assert.deepEqual(fonts.small, []);
    assert.ok(fonts.chart >= 11, `the chart's labels: ${fonts.chart}px`);
    if (shots) await page.screenshot({ path: `${shots}${suffix}.png` });
    await page.close();
  }
  const page = await opened(`${origin}/`);
  for (const width of [320, 390, 600, 768, 1024, 1280, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(100);
    const sizes = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth,
      chart: Math.max(...[...document.querySelectorAll('#chart canvas')].map((c) => c.getBoundingClientRect().right)) }));
    assert.ok(sizes.scroll <= sizes.client && sizes.chart <= sizes.client, `${width} px: ${JSON.stringify(sizes)}`);
  }
  // Colours: the page's texts on their background, and the chart's lines and labels on white.
  const texts = await page.evaluate(() => ['h1', 'header p', '.hint', '#status', 'th', 'td', '#legend', 'figcaption', '.file', 'footer']
    .map((selector) => {
      const e = document.querySelector(selector);
      const style = getComputedStyle(e);
      const background = style.backgroundColor === 'rgba(0, 0, 0, 0)' ? getComputedStyle(document.body).backgroundColor : style.backgroundColor;
      return [selector, style.color, background];
    }));
  for (const [selector, colour, background] of texts) {
    assert.ok(contrast(colour, background) >= 4.5, `${selector}: ${colour} on ${background}: ${contrast(colour, background).toFixed(2)}`);
  }
  const colours = await page.evaluate(() => {
    const { chart } = globalThis.zoltPage;
    const price = chart.price.options();
    return { text: chart.chart.options().layout.textColor, up: price.upColor, down: price.downColor,
      oscillator: chart.values.options().color, compare: chart.compareSeries.options().color };
  });
  const ratios = Object.fromEntries(Object.entries(colours).map(([k, hex]) => [k, contrast(rgb(hex), 'rgb(255, 255, 255)').toFixed(2)]));
  console.log(`# contrast on white: ${JSON.stringify(ratios)}`);
  for (const [k, ratio] of Object.entries(ratios)) assert.ok(Number(ratio) >= 4.5, `${k}: ${ratio}`);
  await page.close();
});

// The time axis as drawn: the pixels of the library's time-axis canvas
// (the middle cell of its table's last row; the crosshair's label is on
// another canvas) below its border and tick length. A label cut by an edge
// leaves ink in the first or the last pixel column; `runs` counts the
// runs of inked columns (a glyph or more each), so that an empty axis does
// not pass.
const timeAxisInk = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
  const row = [...document.querySelectorAll('#chart table tr')].at(-1);
  const canvas = row.cells[1].querySelector('canvas');
  const ratio = canvas.width / canvas.getBoundingClientRect().width;
  const top = Math.ceil(7 * ratio);
  const { data, width, height } = canvas.getContext('2d').getImageData(0, top, canvas.width, canvas.height - top);
  const inked = new Uint8Array(width);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      if (data[at] < 250 || data[at + 1] < 250 || data[at + 2] < 250) inked[x] = 1;
    }
  }
  let runs = 0;
  for (let x = 0; x < width; ++x) if (inked[x] && !inked[x - 1]) ++runs;
  resolve({ left: inked[0] === 1, right: inked[width - 1] === 1, runs });
})));

// At phone and desktop widths, as first shown, panned a few pixels at a
// time (so that labels cross the edges) and zoomed out: no time label cut.
test('the time axis\' labels are never cut off at the chart\'s edges', async () => {
  const page = await opened(`${origin}/`, { viewport: { width: 1280, height: 800 } });
  for (const width of [320, 390, 1280]) {
    await page.setViewportSize({ width, height: 800 });
    await page.waitForTimeout(100);
    await page.evaluate(() => { const { chart } = globalThis.zoltPage; chart.show(chart.data, chart.compare); });
    const first = await page.evaluate(timeAxisInk);
    assert.ok(first.runs >= 2 && !first.left && !first.right, `${width} px, as shown: ${JSON.stringify(first)}`);
    for (const zoom of [1, 4]) {
      const start = await page.evaluate((zoom) => {
        const timeScale = globalThis.zoltPage.chart.chart.timeScale();
        const { from, to } = timeScale.getVisibleLogicalRange();
        const range = { from: to - (to - from) * zoom, to };
        timeScale.setVisibleLogicalRange(range);
        return { ...range, spacing: timeScale.width() / (range.to - range.from) };
      }, zoom);
      for (let step = 1; step <= 40; ++step) {
        const shift = (step * 3) / start.spacing;
        await page.evaluate(({ from, to }) => globalThis.zoltPage.chart.chart.timeScale().setVisibleLogicalRange({ from, to }),
          { from: start.from - shift, to: start.to - shift });
        const ink = await page.evaluate(timeAxisInk);
        assert.ok(ink.runs >= 1 && !ink.left && !ink.right, `${width} px, zoomed out ${zoom}x, panned ${step * 3} px: ${JSON.stringify(ink)}`);
      }
    }
  }
  await page.close();
});
