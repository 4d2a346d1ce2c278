// What every browser test file shares: the browser, and the helpers that
// drive the game in it; with sites.mjs's site and its helpers, re-exported.
//
//   QUILLORN_WEB_SITE=project-web/site node --test tests/web/
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { engine, launchBrowser, menuBlue, openGame, pixelsOf, watchBlueClears, watchTextures } from '../../web/game_page.mjs';
import { dataFile, scratch, site, withServer } from './sites.mjs';

export { dataFile, scratch, site, siteWith, withServer } from './sites.mjs';

// Not import.meta.dirname: Debian 12's Node.js 18 lacks it.
export const repo = fileURLToPath(new URL('../..', import.meta.url));
// The game's lines, as the C++ tests expect them too.
const lines = JSON.parse(readFileSync(join(repo, 'tests/support/lines.json'), 'utf8'));
export const startLines = lines.start;
export const stopLines = lines.stop;
export const fatal = lines.fatal;
// The two lines of a start without the archive.
export const archiveFailure = [startLines[0], fatal.archive];
// A pattern that finds `text` as it stands.
export const literally = text => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
export const blue = menuBlue;
export { engine };
// What each engine says of a page it cannot load offline (WebKit's driver
// has no offline mode: its proxy then takes no connection).
export const offlineError = { chromium: /ERR_INTERNET_DISCONNECTED/, firefox: /NS_ERROR_OFFLINE/,
                              webkit: /Could not connect to proxy server/ }[engine];

// The options of a test that runs in the given engines alone, and why: the
// others name it in their summary, as not run there.
export const onlyIn = (engines, why) => ({ skip: engines.includes(engine) ? false : why });

export let browser;

before(async () => {
  assert.ok(site, 'QUILLORN_WEB_SITE must name the unpacked web zip');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Counts the game's clears to the menu's blue in window.quillornBlueClears,
// and calls window.quillornFirstBlue, if set, at the first: run in the page
// before its scripts.
export async function countBlueClears(page) {
  await page.evaluateOnNewDocument(watchBlueClears, blue);
  await page.evaluateOnNewDocument(() => {
    window.quillornBlueClears = 0;
    window.quillornOnClear.push(isBlue => {
      if (isBlue && ++window.quillornBlueClears === 1)
        window.quillornFirstBlue?.();
    });
  });
}

// The size of every texture given pixels or storage, in
// window.quillornTextures: run on the page before it loads.
export async function countTextures(page) {
  await page.evaluateOnNewDocument(watchTextures);
  await page.evaluateOnNewDocument(() => {
    window.quillornTextures = [];
    window.quillornOnTexture.push((width, height) => width !== undefined && window.quillornTextures.push([width, height]));
  });
}

// data.dat packed from a folder holding `picture` as the menu picture, in
// the site's data file (or the file `name`).
export function archiveHolding(picture, into, name = dataFile(into)) {
  const tree = mkdtempSync(join(scratch, 'tree-'));
  mkdirSync(join(tree, 'gfx'));
  writeFileSync(join(tree, 'gfx', 'menu_bg.png'), picture);
  execFileSync('cmake', ['-E', 'tar', 'cf', join(into, name), '--format=zip', 'gfx'], { cwd: tree });
}


// A server's answer for data.dat that sends the first half of the file, then
// hands the answer to `then`.
export const halfOfTheData = then => (request, response) => {
  if (!request.url.startsWith('/data.'))
    return false;
  const bytes = readFileSync(join(site, dataFile(site)));
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  response.write(bytes.subarray(0, bytes.length >> 1), () => then(response));
  return true;
};

// Opens the game, with `prepare` run on the page first, and waits for it to
// run (its start lines, then the blue); then `then(game)`.
export async function gameRuns(prepare, then = async () => {}) {
  await withServer(site, async url => {
    const game = await openGame(browser, url, { prepare });
    try {
      await game.waitForLines(startLines);
      await game.waitForBlue(blue);
      await then(game);
    } finally {
      await game.page.close();
    }
  });
}

// Waits for the menu blue at the middle of the game's canvas in `frame`, as
// the page shows it: a frame's first paint may come after the game's lines.
export async function blueIn(page, frame) {
  let centre;
  for (const until = Date.now() + 30000; Date.now() < until; await new Promise(resolve => setTimeout(resolve, 100))) {
    [centre] = await pixelsOf(page, [[320, 240]], frame);
    if (centre.every((value, i) => value === blue[i]))
      return;
  }
  assert.deepEqual(centre, blue, 'the frame never showed the menu blue');
}

// Waits until the page's worker keeps the version named `hash` alone and
// controls the page.
export function untilKeptOnly(page, hash) {
  return page.waitForFunction(hash => caches.keys().then(names => names.length === 1 && names[0].includes(hash) &&
    Boolean(navigator.serviceWorker.controller?.scriptURL.includes(hash))), { timeout: 60000, polling: 100 }, hash);
}

// With the network gone, a reload (or a visit to `url`) runs `version` of the
// page ("first", or the one its version tag names) from the worker's cache.
// The server stops too: the page's offline mode is not the worker's.
export async function offlineReloadRuns(game, server, version, url) {
  server.closeAllConnections();
  server.close();
  await game.page.setOfflineMode(true);
  const since = (await game.recordedLines()).length;
  await (url ? game.page.goto(url) : game.page.reload());
  await game.waitForRecordedSince(since, startLines);
  await game.waitForBlue(blue);
  assert.deepEqual(await game.page.evaluate(() => [document.querySelector('meta[name=version]')?.content ?? 'first',
    document.querySelector('#problem').hidden]), [version, true]);
}

// The next version of the site in `folder`, as far as the page can tell:
// another page, whose data file has another name (its contents' hash),
// and a worker whose cache has another name. Returns what completes its
// upload: the data file under its new name.
export function uploadNextVersionPart(folder) {
  const oldData = dataFile(folder);
  const newData = 'data.feedfacefeedface.dat';
  const worker = readFileSync(join(folder, 'sw.js'), 'utf8');
  const hash = worker.match(/\$\{prefix\}[^ ]+ ([0-9a-f]{16})/)[1];
  writeFileSync(join(folder, 'sw.js'), worker.replaceAll(hash, 'feedfacefeedface').replaceAll(oldData, newData));
  const page = readFileSync(join(folder, 'index.html'), 'utf8');
  assert.ok(page.includes(hash), 'the page names its worker by the version');
  writeFileSync(join(folder, 'index.html'), page.replace('<title>', '<meta name="version" content="next">\n<title>')
    .replaceAll(oldData, newData).replaceAll(hash, 'feedfacefeedface'));
  return () => cpSync(join(folder, oldData), join(folder, newData));
}

