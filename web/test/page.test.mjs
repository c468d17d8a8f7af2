// The page in the browser of browser.mjs, served as a user's web server
// serves it and opened from file:// as a user opens it from disk: it must
// compute the bundled sample and show the native command's last values,
// offer back the native command's CSV, take a file through its file input
// and by drag and drop, leave nothing of a file when the next is refused,
// and give every case of the front doors' table (tests/data/front-doors)
// its values or its refusal. chart.test.mjs checks the chart, the long
// file, the keyboard and the phone.
//
// The wasm build has no native command, so the table's cases are checked
// against their committed NAME.expected files, which the command's own
// runner checks too; the download must be the input's bytes with the zolt
// cell added to each line. Given ZOLT_COMMAND (a native zolt), the page's
// downloads and messages are also compared with the command's, byte for
// byte, on every case, on the layouts of tests/data/layouts and on the
// sample.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { fingerprint, goldenSeries, seriesFor } from '../../js/test/support.mjs';
import { command, lastValues, opened, origin, sourceDir, webDir } from './browser.mjs';

const golden = readFileSync(join(sourceDir, 'tests', 'data', 'golden', 'sp500-2000-zolt.csv'), 'utf8');
const goldenRows = golden.trim().split('\n').slice(1).map((line) => line.split(','));

// The golden file's last ten rows, newest first as the table lists them.
function goldenLast(column = 7, decimal = (text) => text) {
  return goldenRows.slice(-10).reverse().map((row) => [row[0], decimal(row[column])]);
}

test('the page computes the bundled sample: the native values in its table and its download', async () => {
  const page = await opened(`${origin}/`);
  assert.equal(await page.getAttribute('body', 'data-source'), 'sp500-2000.csv');
  const table = await lastValues(page);
  assert.deepEqual(table.map((cells) => [cells[1], cells[3]]), goldenLast());
  // The bits the page keeps beside each value are the golden value's.
  const bits = await page.$$eval('#last-values td.zolt', (cells) => cells.map((td) => td.dataset.bits));
  assert.deepEqual(bits, goldenLast().map(([, text]) => new Uint32Array(Float32Array.of(Number(text)).buffer)[0].toString(16).padStart(8, '0')));
  const float = (text) => Math.fround(Number(text));
  assert.deepEqual(table.map((cells) => float(cells[2])), goldenLast(4, float).map((r) => r[1]));
  assert.match(await page.textContent('#status'), /5105 rows, 1 series.*read and computed with the simd128 module/);
  // The chart: candles (the sample has open, high and low), the legend on the last bar.
  assert.equal(await page.evaluate(() => globalThis.zoltPage.chart.price.seriesType()), 'Candlestick');
  assert.equal(await page.getAttribute('#legend', 'data-bar'), '5104');
  assert.equal(await page.textContent('#legend [data-field=value] b'), goldenRows.at(-1)[7]);
  // The bundled chart library's notice and licence.
  const notices = await page.textContent('#notices');
  assert.match(notices, /TradingView Lightweight Charts™ v5\.\d+\.\d+\nCopyright \(c\) \d+ TradingView, Inc\./);
  assert.match(notices, /Apache License\s+Version 2\.0, January 2004/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.equal(download.suggestedFilename(), 'sp500-2000-zolt.csv');
  assert.equal(readFileSync(await download.path(), 'utf8'), golden);
  await page.close();
});

test('the page works from file://, where it may fetch nothing', async () => {
  const page = await opened(pathToFileURL(join(webDir, 'index.html')).href);
  assert.deepEqual((await lastValues(page)).map((cells) => [cells[1], cells[3]]), goldenLast());
  await page.close();
});

// The sample as a German broker might export it: semicolons, decimal
// commas with thousands points, newest first, interleaved with a second
// ticker and with a gap in that one.
function europeanFile() {
  const comma = (text) => {
    const [whole, fraction] = Number(text).toFixed(6).split('.');
    return `${whole.replace(/\B(?=(\d{3})+$)/g, '.')},${fraction}`;
  };
  const lines = ['Symbol;Datum;Date;Schluss;Close'];
  goldenRows.slice().reverse().forEach((row, k) => {
    lines.push(`SPX;x;${row[0]};${comma(row[4])};${comma(row[4])}`);
    lines.push(`OTHER;x;${row[0]};${k === 3 ? 'NA' : comma(String(100 + (k % 17)))};${k === 3 ? '' : comma(String(100 + (k % 17)))}`);
  });
  return `${lines.join('\r\n')}\r\n`;
}

test('a file chosen through the file input, and one dropped on the page', async () => {
  const page = await opened(`${origin}/`);
  const folder = mkdtempSync(join(tmpdir(), 'zolt-page-'));
  try {
    const path = join(folder, 'boerse.csv');
    writeFileSync(path, europeanFile());
    await page.setInputFiles('#file', path);
    await page.waitForSelector('body[data-source="boerse.csv"][data-state=ready]');
    assert.match(await page.textContent('#status'), /2 series by 'Symbol'.*\(decimal comma\), 2 newest first/);
    const table = await lastValues(page);
    assert.deepEqual(table.map((cells) => [cells[1], cells[3]]), goldenLast(7, (t) => t.replace('.', ',')));

    // Without a column of a known name, the page asks for one.
    const noClose = join(folder, 'schluss.csv');
    writeFileSync(noClose, europeanFile().replace(/;[^;\r\n]*(?=\r\n)/g, ''));
    await page.setInputFiles('#file', noClose);
    await page.waitForSelector('body[data-source="schluss.csv"][data-state=error]');
    assert.match(await page.textContent('#error'), /schluss\.csv:1: no column named close.*\(the header has 'Symbol', 'Datum', 'Date', 'Schluss'\)/);
    await page.selectOption('#column', { label: 'Schluss' });
    await page.waitForSelector('body[data-source="schluss.csv"][data-state=ready]');
    assert.deepEqual((await lastValues(page)).map((cells) => [cells[1], cells[3]]), goldenLast(7, (t) => t.replace('.', ',')));

    await page.evaluate((text) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([text], 'dropped.csv', { type: 'text/csv' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, golden.replace(/,[^,\n]*$/gm, ''));  // the golden file without its zolt column
    await page.waitForSelector('body[data-source="dropped.csv"][data-state=ready]');
    assert.deepEqual((await lastValues(page)).map((cells) => [cells[1], cells[3]]), goldenLast());

    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['date,close\n2020-01-01,12\n2020-01-02,$13\n'], 'bad.csv'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector('body[data-source="bad.csv"][data-state=error]');
    assert.match(await page.textContent('#error'), /^bad\.csv:3: column 2 \('close'\): '\$13' has a currency sign/);
    // Nothing of the good file before it stays.
    assert.equal(await page.isDisabled('#download'), true);
    assert.equal(await page.evaluate(() => globalThis.zoltPage.chart.seriesCount()), 0);
    assert.equal(await page.$$eval('#last-values tbody tr', (r) => r.length), 0);
    assert.equal(await page.textContent('#status'), '');
    assert.equal(await page.textContent('#legend'), '');

    // The command looks ahead for a date column, and a row its look-ahead
    // cannot split only ends the look; the price on line 3 is refused first.
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['when,close\n2020-01-01,12\n2020-01-02,$13\n2020-01-03,"1"x\n'], 'ahead.csv'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector('body[data-source="ahead.csv"][data-state=error]');
    assert.match(await page.textContent('#error'), /^ahead\.csv:3: column 2 \('close'\): '\$13' has a currency sign/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await page.close();
  }
});

// The series without gaps: oscillator() leaves a NaN price out, as every
// front door does (the package's own tests check the export on the others).
test('both modules give the recorded bits in Chromium too', async () => {
  const page = await opened(`${origin}/`);
  await page.addScriptTag({ url: '/package/zolt.global.js' });
  const records = goldenSeries().filter((r) => !seriesFor(r.kind, r.seed, r.count).some(Number.isNaN));
  assert.ok(records.length > 50, `${records.length} series without gaps`);
  const inputs = records.map((r) => Buffer.from(seriesFor(r.kind, r.seed, r.count).buffer).toString('base64'));
  for (const kernel of ['simd128', 'reference']) {
    const outputs = await page.evaluate(async ({ kernel, inputs }) => {
      const decode = (text) => new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer);
      const encode = (floats) => {
        const bytes = new Uint8Array(floats.buffer);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      await globalThis.zolt.load({ kernel });
      return inputs.map((input) => encode(globalThis.zolt.oscillator(decode(input))));
    }, { kernel, inputs });
    records.forEach((r, i) => {
      const output = new Float32Array(new Uint8Array(Buffer.from(outputs[i], 'base64')).buffer);
      assert.equal(fingerprint(output), r.hash, `${kernel}: ${r.kind} ${r.seed} ${r.count}`);
    });
  }
  await page.close();
});

// A new page loads `path` through its file input: the download's bytes, or
// the message it shows. (One page per file: Chromium stops taking
// downloads from a page that makes many.)
async function pageResult(path) {
  const name = basename(path);
  const page = await opened(`${origin}/`);
  try {
    await page.setInputFiles('#file', path);
    await page.waitForSelector(`body[data-source="${name}"]:is([data-state=ready], [data-state=error])`);
    if ((await page.getAttribute('body', 'data-state')) === 'error') return { message: await page.textContent('#error') };
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(download.suggestedFilename(), name.replace(/(\.[^.]*)?$/, '-zolt.csv'));
    return { output: readFileSync(await download.path()) };
  } finally {
    await page.close();
  }
}

const frontDoors = join(sourceDir, 'tests', 'data', 'front-doors');
const tableCases = existsSync(frontDoors)
  ? readdirSync(frontDoors).filter((n) => n.endsWith('.csv')).map((n) => n.slice(0, -4)).sort() : [];

// A %.9g text, or the command's shortest one, as float32 bits (any NaN as one).
function floatBits(text) {
  assert.match(text, /^[-+]?(\d+\.?\d*([eE][-+]?\d+)?|\.\d+([eE][-+]?\d+)?|nan|inf|infinity)$/i, `not a number: '${text}'`);
  const value = /nan/i.test(text) ? NaN : /inf/i.test(text) ? (text.startsWith('-') ? -Infinity : Infinity) : Number(text);
  return Number.isNaN(value) ? 'nan' : new Uint32Array(Float32Array.of(value).buffer)[0];
}

test('every case of the front doors\' table: its values in the download, or its refusal', { skip: tableCases.length === 0 && 'tests/data/front-doors holds no cases' }, async () => {
  for (const name of tableCases) {
    const input = readFileSync(join(frontDoors, `${name}.csv`), 'utf8');
    const expected = readFileSync(join(frontDoors, `${name}.expected`), 'utf8').replace(/\n$/, '').split('\n');
    const got = await pageResult(join(frontDoors, `${name}.csv`));
    const refused = expected[0].match(/^refused: (.*)$/);
    if (refused) {
      assert.ok(got.message?.startsWith(`${name}.csv`), `${name}: refused, naming the file (${got.message})`);
      assert.ok(got.message.includes(refused[1]), `${name}: '${got.message}' says '${refused[1]}'`);
      continue;
    }
    assert.equal(got.message, undefined, `${name}: not refused`);
    // The input's lines, each with its zolt cell; the header with zolt.
    const inLines = input.split('\n'), outLines = got.output.toString('utf8').split('\n');
    assert.equal(outLines.length, inLines.length, `${name}: lines`);
    const cells = [];
    inLines.forEach((line, k) => {
      const [text, end] = line.endsWith('\r') ? [line.slice(0, -1), '\r'] : [line, ''];
      if (text === '') return assert.equal(outLines[k], line, `${name}: line ${k + 1}`);
      assert.ok(outLines[k].startsWith(`${text},`) && outLines[k].endsWith(end), `${name}: line ${k + 1} is the input's, with a cell`);
      cells.push(outLines[k].slice(text.length + 1, outLines[k].length - end.length));
    });
    assert.equal(cells.shift(), 'zolt', `${name}: the header`);
    assert.equal(cells.length, expected.length, `${name}: rows`);
    cells.forEach((cell, k) => {
      if (expected[k] === '') assert.equal(cell, '', `${name}: row ${k + 1} has no value`);
      else assert.equal(cell === '' ? '' : floatBits(cell), floatBits(expected[k]), `${name}: row ${k + 1}: ${cell}, expected ${expected[k]}`);
    });
  }
});

test('the page gives the bytes and the messages of zolt FILE', { skip: !command && 'no ZOLT_COMMAND' }, async () => {
  const folder = (name) => join(sourceDir, 'tests', 'data', name);
  const files = [...tableCases.map((n) => join(frontDoors, `${n}.csv`)),
    ...readdirSync(folder('layouts')).filter((n) => n.endsWith('.csv')).map((n) => join(folder('layouts'), n)),
    join(sourceDir, 'data', 'sp500-2000.csv')];
  for (const path of files) {
    const run = spawnSync(command, [basename(path)], { cwd: dirname(path), maxBuffer: 1 << 30 });
    const got = await pageResult(path);
    if (run.status === 0) assert.ok(got.output?.equals(run.stdout), `${path}: the command's bytes (${got.message ?? 'differ'})`);
    else assert.equal(got.message, run.stderr.toString('utf8').trim().split('\n').at(-1).replace(/^zolt: /, ''), path);
  }
});

