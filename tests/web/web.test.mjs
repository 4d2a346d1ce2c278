// The browser build, played in Debian's Chromium: the unpacked web zip served
// on 127.0.0.1, as a player's browser meets it on a web host.
//
//   QUILLORN_WEB_SITE=project-web/site node --test tests/web/
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openGame, pixelsOf, stopLinesOnClose } from './game_page.mjs';
import { serve } from '../../web/serve.mjs';

// Not import.meta.dirname: Debian 12's Node.js 18 lacks it.
const repo = fileURLToPath(new URL('../..', import.meta.url));
const site = process.env.QUILLORN_WEB_SITE && resolve(process.env.QUILLORN_WEB_SITE);
const startLines = ['Game Started!', 'Graphics Started!', 'Menu Started!'];
const stopLines = ['Game Stopped!', 'Menu Stopped!', 'Graphics Stopped!'];
const blue = [31, 131, 194];

let browser;
const scratch = mkdtempSync(join(tmpdir(), 'quillorn-web-'));

before(async () => {
  assert.ok(site, 'QUILLORN_WEB_SITE must name the unpacked web zip');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A copy of the site in which `change(folder)` has altered something.
function siteWith(name, change) {
  const folder = join(scratch, name);
  cpSync(site, folder, { recursive: true });
  change(folder);
  return folder;
}

// data.dat packed from a folder holding `picture` as the menu picture.
function archiveHolding(picture, into) {
  const tree = mkdtempSync(join(scratch, 'tree-'));
  mkdirSync(join(tree, 'gfx'));
  writeFileSync(join(tree, 'gfx', 'menu_bg.png'), picture);
  execFileSync('cmake', ['-E', 'tar', 'cf', join(into, 'data.dat'), '--format=zip', 'gfx'], { cwd: tree });
}

async function withServer(root, run, options) {
  const { server, url } = await serve(root, options);
  try {
    return await run(url);
  } finally {
    server.closeAllConnections();
    server.close();
  }
}

describe('a normal load', () => {
  let server, url, game;
  before(async () => {
    ({ server, url } = await serve(site));
    game = await openGame(browser, url);
    await game.waitForLines(startLines);
  });
  after(async () => {
    await game.page.close().catch(() => {});
    server.closeAllConnections();
    server.close();
  });

  test('the page is titled Quillorn and holds a 640x480 canvas', async () => {
    assert.equal(await game.page.title(), 'Quillorn');
    const size = await game.page.$eval('#canvas', canvas => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight]);
    assert.deepEqual(size, [640, 480, 640, 480]);
    assert.ok(await game.page.$eval('link[rel=icon]', link => link.href.endsWith('quillorn.png')));
  });

  test('the centre and the corners show the menu blue', async () => {
    const points = [[320, 240], [0, 0], [639, 0], [0, 479], [639, 479]];
    await game.waitForBlue(blue);
    assert.deepEqual(await pixelsOf(game.page, points), points.map(() => blue));
  });

  test('the three start lines arrive in order, in the console and on the page', async () => {
    assert.deepEqual(game.console.slice(0, 3), startLines);
    assert.deepEqual(await game.pageLines(), startLines);
  });

  test('the page answers a script call within 100 ms while the game runs', async () => {
    const times = [];
    for (let i = 0; i < 20; ++i) {
      const start = performance.now();
      await game.page.evaluate(() => document.title);
      times.push(performance.now() - start);
    }
    assert.ok(Math.max(...times) < 100, `slowest answer ${Math.max(...times).toFixed(1)} ms`);
  });

  test('closing the page gives the three stop lines, in order', async () => {
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

describe('a start-up that cannot succeed explains itself on the page', () => {
  const archiveFailure = ['Game Started!', 'Error with PHYSFS_addToSearchPath().'];
  const cases = [
    {
      name: 'data.dat missing from the site',
      site: () => siteWith('missing', folder => rmSync(join(folder, 'data.dat'))),
      says: [/data\.dat, could not be loaded: it is not on the server \(404\)/, /status 1/, /Error with PHYSFS_addToSearchPath\(\)\./],
      lines: archiveFailure,
    },
    {
      name: 'data.dat whose download breaks off',
      site: () => site,
      // The connection closes half way through the file.
      intercept: (request, response) => {
        if (!request.url.startsWith('/data.dat'))
          return false;
        const bytes = readFileSync(join(site, 'data.dat'));
        response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
        response.write(bytes.subarray(0, bytes.length >> 1), () => response.destroy());
        return true;
      },
      says: [/data\.dat, could not be loaded: the download failed/, /status 1/],
      lines: archiveFailure,
    },
    {
      name: 'data.dat that is no archive',
      site: () => siteWith('text', folder => writeFileSync(join(folder, 'data.dat'), 'gfx/menu_bg.png\nis not an archive\n')),
      says: [/The game stopped with status 1\. Its last line: Error with PHYSFS_addToSearchPath\(\)\./],
      lines: archiveFailure,
    },
    {
      name: 'a browser without WebGL',
      site: () => site,
      noWebGL: true,
      says: [/This browser has no WebGL, which the game draws with, so the game cannot start\./],
      lines: [],
    },
  ];
  for (const failure of cases) {
    test(failure.name, async () => {
      await withServer(failure.site(), async url => {
        const game = await openGame(browser, url, { noWebGL: failure.noWebGL });
        try {
          const text = await game.waitForProblem();
          for (const pattern of failure.says)
            assert.match(text, pattern);
          assert.deepEqual(game.console, failure.lines);
          assert.deepEqual(await game.pageLines(), failure.lines);
          // The message stands where the canvas was: never a blank canvas.
          assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), true);
        } finally {
          await game.page.close();
        }
      }, { intercept: failure.intercept });
    });
  }
});

test('a damaged menu picture gives a normal run', async () => {
  const picture = Buffer.from(readFileSync(join(repo, 'data/gfx/menu_bg.png')));
  // One byte of the last data chunk's compressed data changed; its checksum left stale.
  let at = 8, lastData = -1;
  while (at + 12 <= picture.length) {
    const length = picture.readUInt32BE(at);
    if (picture.toString('latin1', at + 4, at + 8) === 'IDAT')
      lastData = at + 8;
    at += 12 + length;
  }
  assert.ok(lastData > 0);
  picture[lastData + 4] ^= 0x55;
  const damaged = siteWith('damaged', folder => archiveHolding(picture, folder));
  await withServer(damaged, async url => {
    const game = await openGame(browser, url);
    await game.waitForLines(startLines);
    await game.waitForBlue(blue);
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
    assert.equal(game.problem(), null);
  });
});

test('ten loads of the page in a row', async () => {
  await withServer(site, async url => {
    for (let load = 1; load <= 10; ++load) {
      const game = await openGame(browser, url);
      await game.waitForLines(startLines);
      await game.waitForBlue(blue);
      assert.deepEqual(await stopLinesOnClose(game), stopLines, `load ${load}`);
    }
  });
});

describe('leaving the page and coming back', () => {
  const other = () => siteWith('other', folder =>
    writeFileSync(join(folder, 'other.html'), '<!DOCTYPE html><title>Elsewhere</title><a href="./">Back to the game</a>\n'));

  test('two reloads, and another page of the site and back, each leave a running game', async () => {
    await withServer(other(), async url => {
      const game = await openGame(browser, url);
      try {
        await game.waitForLines(startLines);
        await game.waitForBlue(blue);
        const steps = {
          reload: () => game.page.reload(),
          'another page and back': async () => {
            await game.page.goto(`${url}other.html`);
            await game.page.goto(url);
          },
        };
        for (const step of ['reload', 'reload', 'another page and back']) {
          const since = game.console.length;
          await steps[step]();
          // The old page stopped, then the new one started.
          await game.waitForLinesSince(since, [...stopLines, ...startLines]);
          await game.waitForBlue(blue);
          assert.equal(await game.page.$eval('#problem', problem => problem.hidden), true, step);
        }
      } finally {
        await game.page.close();
      }
    });
  });

  test('back from another page through the history runs the game again, not a frozen canvas', async () => {
    await withServer(other(), async url => {
      const game = await openGame(browser, url);
      try {
        await game.waitForLines(startLines);
        await game.page.goto(`${url}other.html`);
        const since = game.console.length;
        await game.page.goBack();
        await game.waitForLinesSince(since, startLines);
        await game.waitForBlue(blue);
        // Still drawing: the page answers, and the frames go on.
        const frames = () => game.page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => resolve(performance.now()))));
        assert.ok((await frames()) < (await frames()));
      } finally {
        await game.page.close();
      }
    });
  });
});

test("another script's error on the page leaves the game running", async () => {
  await withServer(site, async url => {
    const game = await openGame(browser, url);
    await game.waitForLines(startLines);
    await game.page.evaluate(() => setTimeout(() => { throw new Error('a portal script failed'); }));
    await new Promise(resolve => setTimeout(resolve, 500));
    assert.equal(await game.page.$eval('#problem', problem => problem.hidden), true);
    assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), false);
    await game.waitForBlue(blue);
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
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

test('no file of the repository names a package registry', () => {
  // Spelled in pieces, so that this file does not name them either.
  const hosts = [['registry', 'npmjs', 'org'], ['registry', 'yarnpkg', 'com']].map(parts => parts.join('.'));
  const files = execFileSync('git', ['ls-files', '-z'], { cwd: repo, encoding: 'utf8' }).split('\0').filter(Boolean);
  const naming = files.filter(file => {
    const text = readFileSync(join(repo, file), 'latin1');
    return hosts.some(host => text.includes(host));
  });
  assert.deepEqual(naming, []);
  const lock = JSON.parse(readFileSync(join(repo, 'tests/web/package-lock.json'), 'utf8'));
  const resolved = Object.entries(lock.packages).filter(([, entry]) => entry.resolved).map(([name]) => name);
  assert.deepEqual(resolved, []);
  const pinned = JSON.parse(readFileSync(join(repo, 'tests/web/package.json'), 'utf8')).devDependencies['puppeteer-core'];
  assert.match(pinned, /^\d+\.\d+\.\d+$/, 'puppeteer-core is pinned to one version');
});
