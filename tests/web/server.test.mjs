// The local server of scripts/play-web's folder: ETags, links, broken
// downloads, malformed addresses.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readlinkSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { dataFile, site, siteWith, withServer } from './sites.mjs';

test('the local server checks a file by its ETag: 304 while unchanged, the file once changed, even at the same size and time', async () => {
  const folder = siteWith('etag', () => {});
  await withServer(folder, async url => {
    const name = dataFile(folder);
    const first = await fetch(url + name);
    const tag = first.headers.get('etag');
    assert.ok(tag, 'an ETag');
    assert.equal(first.headers.get('cache-control'), 'no-cache');
    await first.arrayBuffer();
    const unchanged = await fetch(url + name, { headers: { 'If-None-Match': tag } });
    assert.equal(unchanged.status, 304);
    assert.equal((await unchanged.arrayBuffer()).byteLength, 0);
    writeFileSync(join(folder, name), 'another version');
    const changed = await fetch(url + name, { headers: { 'If-None-Match': tag } });
    assert.equal(changed.status, 200);
    assert.equal(await changed.text(), 'another version');
    assert.notEqual(changed.headers.get('etag'), tag);
    // Two builds of the same size, dated alike (by the commit): a tag from
    // size and time alone would give a 304 for the second.
    const dated = new Date('2026-01-01T00:00:00Z');
    utimesSync(join(folder, name), dated, dated);
    const built = await fetch(url + name);
    await built.arrayBuffer();
    writeFileSync(join(folder, name), 'Another version');
    utimesSync(join(folder, name), dated, dated);
    const rebuilt = await fetch(url + name, { headers: { 'If-None-Match': built.headers.get('etag') } });
    assert.equal(rebuilt.status, 200);
    assert.equal(await rebuilt.text(), 'Another version');
  });
});

test('the local server serves nothing outside its folder through a link', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'quillorn-outside-'));
  try {
    writeFileSync(join(outside, 'secret.txt'), 'not the game\'s');
    const folder = siteWith('links', target => {
      symlinkSync(join(outside, 'secret.txt'), join(target, 'secret.txt'));
      symlinkSync(outside, join(target, 'elsewhere'));
    });
    await withServer(folder, async url => {
      for (const path of ['secret.txt', 'elsewhere/secret.txt'])
        assert.equal((await fetch(url + path)).status, 403, path);
      assert.equal((await fetch(url)).status, 200);
    });
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

test('the local server closes a file whose download the browser breaks off', async () => {
  const folder = siteWith('aborted', target => writeFileSync(join(target, 'big.dat'), Buffer.alloc(64 << 20, 7)));
  const file = join(folder, 'big.dat');
  // This process's open descriptors of that file.
  const openOnFile = () => readdirSync('/proc/self/fd').filter(fd => {
    try {
      return readlinkSync(`/proc/self/fd/${fd}`) === file;
    } catch {
      return false;
    }
  }).length;
  await withServer(folder, async url => {
    await new Promise((resolve, reject) => {
      const request = get(url + 'big.dat', response => {
        response.once('data', () => {
          assert.equal(openOnFile(), 1, 'the file is open while it is sent');
          request.destroy();
          resolve();
        });
      });
      request.on('error', error => (error.code === 'ECONNRESET' ? resolve() : reject(error)));
    });
    const closedBy = Date.now() + 10000;
    while (openOnFile() > 0 && Date.now() < closedBy)
      await new Promise(resolve => setTimeout(resolve, 50));
    assert.equal(openOnFile(), 0, 'the file is still open after the download broke off');
  });
});

test('the local server answers a malformed address with 400 and goes on serving', async () => {
  await withServer(site, async url => {
    for (const path of ['%', 'a%zz/b', '%E0%A4%A'])
      assert.equal((await fetch(url + path)).status, 400, path);
    assert.equal((await fetch(url + 'no-such-file')).status, 404);
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>Quillorn<\/title>/);
  });
});

