// Packs the staged package with npm pack, installs the tarball offline into
// a fresh folder, and runs the package's tests there with Node's own test
// runner, against the installed copy.
//
//   node test-packed.mjs --package build/wasm/js --work DIR --source REPO
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: { package: { type: 'string' }, work: { type: 'string' }, source: { type: 'string' } },
});
const work = resolve(args.work);

function run(command, commandArgs, options) {
  const result = spawnSync(command, commandArgs, { stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8', ...options });
  if (result.status !== 0) {
    process.stdout.write(result.stdout ?? '');
    throw new Error(`${command} ${commandArgs.join(' ')} failed (${result.status ?? result.signal})`);
  }
  return result.stdout;
}

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, 'app'), { recursive: true });
const npmEnv = { ...process.env, npm_config_cache: join(work, 'npm-cache'), npm_config_update_notifier: 'false' };
const packed = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', work], { cwd: args.package, env: npmEnv }));
const tarball = join(work, packed[0].filename);
console.log(`packed ${packed[0].filename}: ${packed[0].files.map((f) => f.path).join(', ')}`);

const app = join(work, 'app');
writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'zolt-package-test', private: true, type: 'module' }));
run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: app, env: npmEnv });
cpSync(join(args.source, 'js', 'test'), join(app, 'test'), { recursive: true });
const tests = readdirSync(join(app, 'test')).filter((name) => name.endsWith('.test.mjs')).map((name) => join('test', name));
const result = spawnSync(process.execPath, ['--test', ...tests], {
  cwd: app, stdio: 'inherit', env: { ...process.env, ZOLT_SOURCE_DIR: resolve(args.source) },
});
process.exit(result.status ?? 1);
