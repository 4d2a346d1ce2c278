// The web zip unpacked into a folder of a site, as game portals serve each
// game from a path of its own; and two versions in two folders of one
// origin. The worker's scope and its cache's name keep each folder's files
// its own.
import assert from 'node:assert/strict';
import { cpSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { controlledByWorker, openGame, stopLinesOnClose } from '../../web/game_page.mjs';
import { serve } from '../../web/serve.mjs';

import { blue, browser, offlineReloadRuns, scratch, site, startLines, stopLines, uploadNextVersionPart, withServer } from './support.mjs';

// A portal's site holding the zip's files in each of `folders`.
function portal(name, folders) {
  const root = join(scratch, name);
  for (const folder of folders)
    cpSync(site, join(root, folder), { recursive: true });
  return root;
}

// The page's worker scope, and the caches its origin holds.
const kept = page => page.evaluate(async () => [(await navigator.serviceWorker.ready).scope, await caches.keys()]);

test('in a folder of a portal the game loads, runs and stops as at the top of a site', async () => {
  await withServer(portal('portal-load', ['games/quillorn']), async url => {
    const game = await openGame(browser, new URL('games/quillorn/', url).href);
    await game.waitForLines(startLines);
    await game.waitForBlue(blue);
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

test('in a folder of a portal the worker keeps that folder alone, and offline the game plays', async () => {
  const { server, url } = await serve(portal('portal-offline', ['games/quillorn']));
  const gameUrl = new URL('games/quillorn/', url).href;
  const game = await openGame(browser, gameUrl);
  try {
    await game.waitForLines(startLines);
    await controlledByWorker(game.page);
    const [scope, names] = await kept(game.page);
    assert.equal(scope, gameUrl);
    assert.equal(names.length, 1, names.join(', '));
    assert.ok(names[0].endsWith(` ${gameUrl}`), names[0]);
    await offlineReloadRuns(game, server, 'first');
  } finally {
    await game.page.close();
    server.closeAllConnections();
    server.close();
  }
});

test("two versions in two folders of one origin: the newer's update replaces its own cache alone, and offline each plays its own", async () => {
  const root = portal('two-versions', ['quillorn-1', 'quillorn-2']);
  const { server, url } = await serve(root);
  const [olderUrl, newerUrl] = ['quillorn-1/', 'quillorn-2/'].map(folder => new URL(folder, url).href);
  // One tab, as a player goes from one to the other: one browser's storage
  // (each of WebKit's pages is a browser of its own).
  const game = await openGame(browser, olderUrl);
  const visit = async address => {
    const since = (await game.recordedLines()).length;
    await game.page.goto(address);
    await game.waitForRecordedSince(since, startLines);
    await controlledByWorker(game.page);
  };
  try {
    await game.waitForLines(startLines);
    await controlledByWorker(game.page);
    await visit(newerUrl);
    // The second folder gets the next version, which runs at its next load.
    uploadNextVersionPart(join(root, 'quillorn-2'))();
    const since = (await game.recordedLines()).length;
    await game.page.reload();
    await game.waitForRecordedSince(since, startLines);
    await game.waitForBlue(blue);
    assert.equal(await game.page.$eval('meta[name=version]', meta => meta.content), 'next');
    // Its worker deletes its folder's older cache, and leaves the other
    // folder's alone.
    await game.page.waitForFunction((olderUrl, newerUrl) => caches.keys().then(names => names.length === 2 &&
      names.some(name => name.endsWith(` ${olderUrl}`) && !name.includes('feedfacefeedface')) &&
      names.some(name => name.endsWith(` ${newerUrl}`) && name.includes('feedfacefeedface'))),
    { timeout: 60000, polling: 100 }, olderUrl, newerUrl);
    // The network goes: each folder plays its own version from its cache.
    await offlineReloadRuns(game, server, 'first', olderUrl);
    assert.equal((await kept(game.page))[0], olderUrl);
    await offlineReloadRuns(game, server, 'next', newerUrl);
  } finally {
    await game.page.close();
    server.closeAllConnections();
    server.close();
  }
});
