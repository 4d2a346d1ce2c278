// The site (the unpacked web zip, served on 127.0.0.1 as a player's
// browser meets it on a web host) and the helpers that copy, change and
// serve it: what the tests share that start no browser (server.test.mjs)
// and those that do, through support.mjs.
//
//   QUILLORN_WEB_SITE=project-web/site node --test tests/web/server.test.mjs
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after } from 'node:test';

import { serve } from '../../web/serve.mjs';

export const site = process.env.QUILLORN_WEB_SITE && resolve(process.env.QUILLORN_WEB_SITE);
export const scratch = mkdtempSync(join(tmpdir(), 'quillorn-web-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A copy of the site in which `change(folder)` has altered something.
export function siteWith(name, change) {
  const folder = join(scratch, name);
  cpSync(site, folder, { recursive: true });
  change(folder);
  return folder;
}

// The site's data.dat, as named by its contents (data.<hash>.dat).
export function dataFile(folder) {
  const name = readdirSync(folder).find(file => /^data\.[0-9a-f]{16}\.dat$/.test(file));
  assert.ok(name, `no data file in ${folder}`);
  return name;
}

export async function withServer(root, run, options) {
  const { server, url } = await serve(root, options);
  try {
    return await run(url, server);
  } finally {
    server.closeAllConnections();
    server.close();
  }
}
