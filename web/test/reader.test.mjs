// The page's reader in Node: both of its modules (SIMD128 and the scalar
// reference) give the same bytes and the same refusals for every case of
// the front doors' table and for the sample. (The page test compares them
// with the command's.)
//
// Environment: ZOLT_READER (the staged page's reader.js), ZOLT_SOURCE_DIR.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const { load, read, Refusal } = await import(pathToFileURL(process.env.ZOLT_READER).href);
const source = process.env.ZOLT_SOURCE_DIR;
const frontDoors = join(source, 'tests', 'data', 'front-doors');
const files = [...(existsSync(frontDoors) ? readdirSync(frontDoors).filter((n) => n.endsWith('.csv')).map((n) => join(frontDoors, n)) : []),
  join(source, 'data', 'sp500-2000.csv')];

async function readAll(kernel) {
  await load({ kernel });
  const results = [];
  for (const path of files) {
    try {
      results.push(Buffer.from((await read(readFileSync(path), { name: path })).output).toString('base64'));
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      results.push(`refused: ${e.message}`);
    }
  }
  return results;
}

test('both reader modules give the same bytes and refusals', async () => {
  const simd128 = await readAll('simd128');
  const reference = await readAll('reference');
  assert.ok(simd128.some((r) => r.startsWith('refused: ')) && simd128.some((r) => !r.startsWith('refused: ')));
  files.forEach((path, i) => assert.equal(reference[i], simd128[i], path));
});
