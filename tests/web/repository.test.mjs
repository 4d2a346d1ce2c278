// The repository's own files, for the browser tests' packages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../..', import.meta.url));

test('no file of the repository names a package registry', () => {
  // Spelled in pieces, so that this file does not name them either.
  const hosts = [['registry', 'npmjs', 'org'], ['registry', 'yarnpkg', 'com']].map(parts => parts.join('.'));
  const files = execFileSync('git', ['ls-files', '-z'], { cwd: repo, encoding: 'utf8' }).split('\0').filter(Boolean);
  const naming = files.filter(file => {
    const text = readFileSync(join(repo, file), 'latin1');
    return hosts.some(host => text.includes(host));
  });
  assert.deepEqual(naming, []);
  const lock = JSON.parse(readFileSync(join(repo, 'web/package-lock.json'), 'utf8'));
  const resolved = Object.entries(lock.packages).filter(([, entry]) => entry.resolved).map(([name]) => name);
  assert.deepEqual(resolved, []);
  const pinned = JSON.parse(readFileSync(join(repo, 'web/package.json'), 'utf8')).devDependencies['puppeteer-core'];
  assert.match(pinned, /^\d+\.\d+\.\d+$/, 'puppeteer-core is pinned to one version');
});

