// npm pack runs this first: the package carries modules.js, which the
// build writes (cmake --preset wasm && cmake --build --preset wasm, then
// pack build/wasm/js), not the source folder.
import { existsSync } from 'node:fs';

if (!existsSync(new URL('../modules.js', import.meta.url))) {
  console.error('modules.js is missing: build with `cmake --preset wasm && cmake --build --preset wasm` ' +
    'and pack the staged package in build/wasm/js');
  process.exit(1);
}
