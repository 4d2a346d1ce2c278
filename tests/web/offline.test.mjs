// Offline play, updates, and never a mix of versions.
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { controlledByWorker, openGame } from '../../web/game_page.mjs';
import { serve } from '../../web/serve.mjs';

import { blue, browser, countBlueClears, offlineError, offlineReloadRuns, onlyIn, site, siteWith, startLines, untilKeptOnly, uploadNextVersionPart, withServer } from './support.mjs';

describe('offline and updates', () => {
  // A copy of the site of its own, served, with its game open and under its
  // worker; the page closed and the server stopped after.
  async function controlledGame(name, run) {
    const folder = siteWith(name, () => {});
    const { server, url } = await serve(folder);
    const game = await openGame(browser, url);
    try {
      await game.waitForLines(startLines);
      await controlledByWorker(game.page);
      await run(game, server, folder);
    } finally {
      await game.page.close();
      server.closeAllConnections();
      server.close();
    }
  }

  test('after a first visit the game loads and runs with the network gone', async () => {
    const { server, url } = await serve(site);
    const game = await openGame(browser, url);
    try {
      await game.waitForLines(startLines);
      await controlledByWorker(game.page);
      await offlineReloadRuns(game, server, 'first');
    } finally {
      await game.page.close();
      server.close();
    }
  });

  // A browser may install the kept version's worker again while that
  // version plays from its cache (WebKit does, after an update, now and
  // then), and the network may go while it installs: the cache is still the
  // playing version's. Here the same version's worker comes with other
  // bytes (a comment) and one of its files gone from the host.
  test('a failed install of the version already kept leaves its cache, and offline the game plays', () =>
    controlledGame('installed-again', async (game, server, folder) => {
      appendFileSync(join(folder, 'sw.js'), '\n// Served again.\n');
      rmSync(join(folder, 'icons', 'quillorn-512.png'));
      const ended = await game.page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        const ended = new Promise(resolve => registration.addEventListener('updatefound', () => {
          const worker = registration.installing;
          const note = () => (worker.state === 'redundant' || worker.state === 'activated') && resolve(worker.state);
          worker.addEventListener('statechange', note);
          note();
        }, { once: true }));
        // Registering the worker again with another updateViaCache installs
        // it at once in every engine; Chromium begins an update() only a
        // minute after the worker was first installed.
        await navigator.serviceWorker.register(registration.active.scriptURL, { updateViaCache: 'none' });
        return ended;
      });
      assert.equal(ended, 'redundant');
      await offlineReloadRuns(game, server, 'first');
    }));

  test("the worker answers for the game's files alone: another page of the folder is the host's, online and offline", async () => {
    const folder = siteWith('others', target => {
      writeFileSync(join(target, 'news.html'), '<!DOCTYPE html><title>News</title><p>The portal\'s news.');
    });
    const { server, url } = await serve(folder);
    const game = await openGame(browser, url);
    try {
      await game.waitForLines(startLines);
      await controlledByWorker(game.page);
      // Online, the host's page, as the host has it now.
      writeFileSync(join(folder, 'news.html'), '<!DOCTYPE html><title>News</title><p>Later news.');
      await game.page.goto(url + 'news.html');
      assert.equal(await game.page.$eval('p', p => p.textContent), 'Later news.');
      // Offline, the browser's own page, not the game.
      await game.page.goto(url);
      await controlledByWorker(game.page);
      await game.page.setOfflineMode(true);
      await assert.rejects(game.page.goto(url + 'news.html'), offlineError);
    } finally {
      await game.page.close();
      server.close();
    }
  });

  for (const [kind, answer] of [
    ["another version's page", (response, page) => response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
      .end(page.replace(/data\.[0-9a-f]{16}\.dat/g, 'data.0123456789abcdef.dat'))],
    ['a page redirected elsewhere', response => response.writeHead(302, { Location: 'index.html' }).end()],
  ]) {
    test(`the worker refuses to keep ${kind}, and a failed install leaves no cache`, async () => {
      const page = readFileSync(join(site, 'index.html'), 'utf8');
      // What the worker asks for the page, not the browser's navigation.
      const intercept = (request, response) => {
        if (request.url !== '/' || request.headers['sec-fetch-dest'] !== 'empty')
          return false;
        answer(response, page);
        return true;
      };
      await withServer(site, async url => {
        const game = await openGame(browser, url, {
          // How each worker the page registers ends its install.
          prepare: page => page.evaluateOnNewDocument(() => {
            const register = ServiceWorkerContainer.prototype.register;
            window.quillornWorkerEnds = [];
            ServiceWorkerContainer.prototype.register = async function (...args) {
              const registration = await register.apply(this, args);
              const worker = registration.installing;
              const note = () => {
                if (worker.state === 'redundant' || worker.state === 'activated')
                  window.quillornWorkerEnds.push(worker.state);
              };
              worker?.addEventListener('statechange', note);
              return registration;
            };
          }),
        });
        try {
          await game.waitForLines(startLines);
          // The page tries twice: once after the first frame, and once more
          // when that try has ended without a worker of its version.
          await game.page.waitForFunction(() => window.quillornWorkerEnds.length >= 2, { timeout: 30000, polling: 100 });
          assert.deepEqual([...new Set(await game.page.evaluate(() => window.quillornWorkerEnds))], ['redundant']);
          assert.deepEqual(await game.page.evaluate(() => caches.keys()), []);
          await game.waitForBlue(blue);
        } finally {
          await game.page.close();
        }
      }, { intercept });
    });
  }

  test('the worker is registered only once the game has drawn its first frame, not while it starts', async () => {
    // What the game had drawn, in clears to the menu's blue, each time the
    // page registered its worker.
    const countingRegistrations = async page => {
      await countBlueClears(page);
      await page.evaluateOnNewDocument(() => {
        const { register } = ServiceWorkerContainer.prototype;
        window.quillornRegistrations = [];
        ServiceWorkerContainer.prototype.register = function (...rest) {
          window.quillornRegistrations.push(window.quillornBlueClears);
          return register.apply(this, rest);
        };
      });
    };
    await withServer(site, async url => {
      const game = await openGame(browser, url, { prepare: countingRegistrations });
      try {
        await game.waitForLines(startLines);
        await controlledByWorker(game.page);
        const registrations = await game.page.evaluate(() => window.quillornRegistrations);
        assert.ok(registrations.length > 0 && registrations.every(clears => clears > 0),
                  `blue frames drawn at each registration: ${registrations}`);
      } finally {
        await game.page.close();
      }
    });
  });

  test('a first visit on a slow connection downloads each file once, the worker keeping them included',
       onlyIn(['chromium'], 'a slow connection is DevTools\' network throttling'), async () => {
    const requests = {};
    const counting = request => {
      const path = new URL(request.url, 'http://host').pathname;
      requests[path] = (requests[path] ?? 0) + 1;
      return false;
    };
    await withServer(site, async url => {
      const game = await openGame(browser, url, {
        prepare: page => page.emulateNetworkConditions({ download: 1000000, upload: 500000, latency: 40 }),
      });
      try {
        await game.waitForLines(startLines);
        await controlledByWorker(game.page);
        // Everything the worker keeps is in its cache by now.
        const kept = await game.page.evaluate(async () => {
          const [name] = await caches.keys();
          return (await (await caches.open(name)).keys()).map(request => new URL(request.url).pathname);
        });
        const files = kept.filter(path => /\.[0-9a-f]{16}\./.test(path));
        assert.equal(files.length, 3, `kept: ${kept}`);
        assert.deepEqual(files.map(path => [path, requests[path]]), files.map(path => [path, 1]));
      } finally {
        await game.page.close();
      }
    }, { intercept: counting });
  });

  test('a new version served at the same address runs at the next load, its cache replaces the old, and offline it plays', () =>
    controlledGame('versions', async (game, server, folder) => {
      const [first] = await game.page.evaluate(() => caches.keys());
      uploadNextVersionPart(folder)();
      const since = (await game.recordedLines()).length;
      await game.page.reload();
      await game.waitForRecordedSince(since, startLines);
      await game.waitForBlue(blue);
      assert.equal(await game.page.$eval('meta[name=version]', meta => meta.content), 'next');
      await untilKeptOnly(game.page, 'feedfacefeedface');
      assert.doesNotMatch(first, /feedfacefeedface/);
      // The network goes: the new version plays from its cache.
      await offlineReloadRuns(game, server, 'next');
    }));
});

describe('never a mix of versions', () => {
  // A static host that answers by the path alone, as some hosts and CDNs do.
  const ignoringQueries = request => {
    request.url = new URL(request.url, 'http://host').pathname;
    return false;
  };
  for (const [host, intercept] of [['a host', undefined], ['a host that ignores query strings', ignoringQueries]]) {
    test(`on ${host}, an upload half done gives a message with a reload button; done, the reload runs the new version, offline too`, async () => {
      const folder = siteWith(`upload-${intercept ? 'ignoring' : 'plain'}`, () => {});
      await withServer(folder, async (url, server) => {
        const game = await openGame(browser, url);
        try {
          await game.waitForLines(startLines);
          await controlledByWorker(game.page);
          // The new page and worker are up, the new data file not yet.
          const completeUpload = uploadNextVersionPart(folder);
          await game.page.reload();
          const text = await game.waitForProblem();
          assert.match(text, /data\.dat, could not be loaded: it is not on the server \(404\)/);
          assert.equal(await game.page.$eval('meta[name=version]', meta => meta.content), 'next');
          // The upload completes; the player presses Reload.
          completeUpload();
          const since = (await game.recordedLines()).length;
          await game.page.click('#problem button');
          await game.waitForRecordedSince(since, startLines);
          await game.waitForBlue(blue);
          assert.equal(await game.page.$eval('meta[name=version]', meta => meta.content), 'next');
          // Nothing kept from the half-done upload holds the new version back.
          await untilKeptOnly(game.page, 'feedfacefeedface');
          await offlineReloadRuns(game, server, 'next');
        } finally {
          await game.page.close();
        }
      }, { intercept });
    });
  }
});

