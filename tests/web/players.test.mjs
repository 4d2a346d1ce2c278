// The page as players meet it: a slow connection, every screen size, full
// screen, installing, a portal's frame, and a screen reader.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { controlledByWorker, openGame, portalPage } from '../../web/game_page.mjs';

import { blue, blueIn, browser, dataFile, onlyIn, repo, scratch, site, siteWith, startLines, withServer } from './support.mjs';

describe('the page as players meet it', () => {
  test('on a slow connection nothing the first frame does without (the tab\'s icon, the manifest, the worker) is asked for before the program and data.dat have come',
       onlyIn(['chromium'], 'a slow connection is DevTools\' network throttling'), async () => {
    await withServer(site, async url => {
      const game = await openGame(browser, url, {
        prepare: page => page.emulateNetworkConditions({ download: 187500, upload: 93750, latency: 150 }),
      });
      try {
        await game.waitForBlue(blue);
        // The icon goes in once the first frame shows: give it time to be asked for.
        await game.page.waitForFunction(() => performance.getEntriesByType('resource').some(entry => entry.name.endsWith('/quillorn.png')),
                                        { timeout: 10000 });
        const entries = await game.page.evaluate(() => performance.getEntriesByType('resource')
          .map(({ name, startTime, responseEnd }) => ({ file: new URL(name).pathname.slice(1), startTime, responseEnd })));
        const needed = entries.filter(entry => /^(quillorn\.[0-9a-f]{16}\.(js|wasm)|data\.[0-9a-f]{16}\.dat)$/.test(entry.file));
        assert.equal(needed.length, 3, JSON.stringify(entries));
        const arrived = Math.max(...needed.filter(entry => !entry.file.endsWith('.js')).map(entry => entry.responseEnd));
        const early = entries.filter(entry => !needed.includes(entry) && entry.startTime < arrived);
        assert.deepEqual(early.map(entry => `${entry.file} at ${Math.round(entry.startTime)} ms`), [],
                         `the program and data.dat had come at ${Math.round(arrived)} ms`);
      } finally {
        await game.page.close();
      }
    });
  });

  test('on a slow connection a progress bar shows the download rising to 100%, then the game',
       onlyIn(['chromium'], 'a slow connection is DevTools\' network throttling'), async () => {
    await withServer(site, async url => {
      const seen = [];
      const game = await openGame(browser, url, {
        // About 1.5 Mbit/s, as on a poor mobile connection.
        prepare: page => page.emulateNetworkConditions({ download: 187500, upload: 93750, latency: 150 }),
      });
      try {
        const state = () => game.page.evaluate(() => {
          const bar = document.getElementById('progress');
          return { shown: !document.getElementById('loading').hidden, value: bar.value, max: bar.max, role: bar.getAttribute('aria-label') };
        });
        let current;
        for (current = await state(); current.shown; current = await state()) {
          seen.push(current);
          await new Promise(resolve => setTimeout(resolve, 100));
        }
        // Where the bar stood when the canvas took its place.
        seen.push(current);
        await game.waitForLines(startLines);
        await game.waitForBlue(blue);
      } finally {
        await game.page.close();
      }
      const values = seen.map(state => state.value);
      assert.ok(seen.length > 5, `the bar was seen ${seen.length} times`);
      assert.ok(values.some(value => value > 0 && value < seen[0].max), `no value between: ${values}`);
      assert.deepEqual(values, [...values].sort((a, b) => a - b), 'the bar only rises');
      assert.equal(values.at(-1), seen[0].max, 'the bar reached 100%');
      assert.equal(seen[0].role, 'Loading the game');
    });
  });

  test("at a phone's size, upright and on its side, and on laptops and desktops, the whole canvas and the Full screen button show at 4:3, unscrolled", async () => {
    await withServer(site, async url => {
      const game = await openGame(browser, url, { viewport: { width: 360, height: 640 } });
      try {
        await game.waitForLines(startLines);
        for (const [width, height] of [[360, 640], [390, 844], [844, 390], [1366, 768], [1920, 1080]]) {
          await game.page.setViewport({ width, height, deviceScaleFactor: 1 });
          await game.page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          const shown = await game.page.evaluate(() => {
            const canvas = document.getElementById('canvas');
            const box = canvas.getBoundingClientRect();
            const button = document.getElementById('fullscreen').getBoundingClientRect();
            return {
              scrollWidth: document.documentElement.scrollWidth, innerWidth, innerHeight, scrollY,
              box: [box.left, box.top, box.right, box.bottom], buffer: [canvas.width, canvas.height],
              button: [button.left, button.top, button.right, button.bottom],
            };
          });
          const [left, top, right, bottom] = shown.box;
          const size = `${width}x${height}`;
          assert.equal(shown.scrollY, 0, size);
          const [buttonLeft, buttonTop, buttonRight, buttonBottom] = shown.button;
          assert.ok(buttonRight > buttonLeft && buttonLeft >= 0 && buttonTop >= bottom && buttonRight <= shown.innerWidth &&
                    buttonBottom <= shown.innerHeight, `${size}: the Full screen button at ${shown.button}`);
          assert.ok(shown.scrollWidth <= shown.innerWidth, `${size}: scrolls sideways (${shown.scrollWidth})`);
          assert.ok(left >= 0 && top >= 0 && right <= shown.innerWidth && bottom <= shown.innerHeight, `${size}: canvas at ${shown.box}`);
          assert.ok(Math.abs((right - left) / (bottom - top) - 4 / 3) < 0.01, `${size}: not 4:3`);
          assert.deepEqual(shown.buffer, [640, 480], size);
          if (width === 1920)
            assert.ok(right - left > 1.5 * 640, `${size}: only ${right - left} wide`);
          await game.waitForBlue(blue);
        }
      } finally {
        await game.page.close();
      }
    });
  });

  test('the Full screen button, reached and pressed from the keyboard, puts the game in full screen and the game runs on through it', async () => {
    await withServer(site, async url => {
      const game = await openGame(browser, url);
      try {
        await game.waitForLines(startLines);
        // The page's own margin takes the focus, as a player's first click would.
        await game.page.bringToFront();
        await game.page.mouse.click(2, 2);
        await game.page.keyboard.press('Tab');
        assert.equal(await game.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Full screen');
        await game.page.keyboard.press('Enter');
        await game.page.waitForFunction(() => document.fullscreenElement?.id === 'screen');
        const box = await game.page.$eval('#canvas', canvas => {
          const rect = canvas.getBoundingClientRect();
          return [rect.width, rect.height, getComputedStyle(document.getElementById('screen')).backgroundColor];
        });
        assert.ok(Math.abs(box[0] / box[1] - 4 / 3) < 0.01, `${box}`);
        assert.equal(box[2], 'rgb(0, 0, 0)');
        await game.waitForBlue(blue);
        await game.page.evaluate(() => document.exitFullscreen());
        await game.page.waitForFunction(() => document.fullscreenElement === null);
        await game.waitForBlue(blue);
        assert.deepEqual(game.console, startLines, 'no start line repeated, no stop line');
      } finally {
        await game.page.close();
      }
    });
  });

  test('installable: no installability errors, and the icons are the sizes the manifest says',
       onlyIn(['chromium'], 'the installability check is DevTools\' (Page.getInstallabilityErrors)'), async () => {
    const manifest = JSON.parse(readFileSync(join(site, 'manifest.webmanifest'), 'utf8'));
    for (const icon of manifest.icons) {
      const png = readFileSync(join(site, icon.src));
      assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.sizes, icon.src);
    }
    assert.deepEqual(manifest.icons.map(icon => icon.sizes), ['192x192', '512x512']);
    await withServer(site, async url => {
      const game = await openGame(browser, url);
      try {
        await game.waitForLines(startLines);
        await controlledByWorker(game.page);
        const session = await game.page.createCDPSession();
        const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors, []);
      } finally {
        await game.page.close();
      }
    });
  });
});

describe("in a portal's frame", () => {
  // A page of another origin (another port) that shows the game in an
  // 800x600 frame, as a portal does, with or without full screen allowed.
  for (const allowed of [true, false]) {
    test(`the game starts and fits the frame, and full screen ${allowed ? 'works where the frame allows it' : 'is not offered where it does not'}`, async () => {
      await withServer(site, async gameUrl => {
        const folder = mkdtempSync(join(scratch, 'portal-'));
        writeFileSync(join(folder, 'index.html'), portalPage(gameUrl, { allowFullscreen: allowed }));
        await withServer(folder, async portalUrl => {
          assert.notEqual(new URL(portalUrl).origin, new URL(gameUrl).origin);
          const page = await browser.newPage();
          try {
            await page.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1 });
            await page.goto(portalUrl);
            const frame = await (await page.$('iframe')).contentFrame();
            const shownLines = () => frame.evaluate(() => [...document.getElementById('status').children].map(line => line.textContent));
            await frame.waitForFunction(count => document.getElementById('status').children.length >= count, {}, startLines.length);
            assert.deepEqual(await shownLines(), startLines);
            const shown = await frame.evaluate(() => {
              const box = document.getElementById('canvas').getBoundingClientRect();
              const button = document.getElementById('fullscreen');
              const place = button.getBoundingClientRect();
              return { innerWidth, innerHeight, box: [box.left, box.top, box.right, box.bottom], offered: !button.hidden,
                       button: place.bottom };
            });
            const [left, top, right, bottom] = shown.box;
            assert.deepEqual([shown.innerWidth, shown.innerHeight], [800, 600]);
            assert.ok(left >= 0 && top >= 0 && right <= 800 && bottom <= 600, `canvas at ${shown.box}`);
            assert.ok(Math.abs((right - left) / (bottom - top) - 4 / 3) < 0.01, `not 4:3: ${shown.box}`);
            assert.equal(shown.offered, allowed);
            if (allowed)
              assert.ok(shown.button <= 600, `the Full screen button at ${shown.button}`);
            await blueIn(page, frame);
            if (allowed) {
              await frame.click('#fullscreen');
              await frame.waitForFunction(() => document.fullscreenElement?.id === 'screen');
              await blueIn(page, frame);
            }
            assert.deepEqual(await shownLines(), startLines, 'no line repeated, no stop line');
          } finally {
            await page.close();
          }
        });
      });
    });
  }

  test("in a portal of another site, the game's worker keeps it, and offline the frame plays it again", async () => {
    await withServer(site, async gameUrl => {
      const folder = mkdtempSync(join(scratch, 'portal-'));
      writeFileSync(join(folder, 'index.html'), portalPage(gameUrl, { allowFullscreen: true }));
      await withServer(folder, async portalUrl => {
        // localhost and 127.0.0.1 are two sites: the frame's storage is the
        // portal's partition, as on the web.
        const page = await browser.newPage();
        try {
          await page.goto(portalUrl.replace('127.0.0.1', 'localhost'));
          const frame = await (await page.$('iframe')).contentFrame();
          const started = () => frame.waitForFunction(count => document.getElementById('status').children.length >= count,
            {}, startLines.length);
          await started();
          await frame.evaluate(() => navigator.serviceWorker.ready);
          await page.setOfflineMode(true);
          await Promise.all([frame.waitForNavigation(), frame.evaluate(() => location.reload())]);
          await started();
          const shown = await frame.evaluate(() => ({
            lines: [...document.getElementById('status').children].map(line => line.textContent),
            problem: document.getElementById('problem').hidden,
            controlled: Boolean(navigator.serviceWorker.controller),
          }));
          assert.deepEqual(shown, { lines: startLines, problem: true, controlled: true });
          await blueIn(page, frame);
        } finally {
          await page.close();
        }
      });
    });
  });
});

describe('accessible', () => {
  const axeSource = readFileSync(join(repo, 'web/node_modules/axe-core/axe.min.js'), 'utf8');
  // axe-core's findings of serious or critical impact on the page as it stands.
  const violations = async page => {
    await page.evaluate(axeSource);
    return page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
      .filter(violation => ['serious', 'critical'].includes(violation.impact))
      .map(violation => `${violation.id}: ${violation.nodes.map(node => node.target.join(' ')).join(', ')}`));
  };
  const states = [
    {
      name: 'while it loads',
      site: () => site,
      // data.dat never comes: the page stays loading.
      intercept: request => request.url.startsWith('/data.'),
      reach: game => game.page.waitForFunction(() => !document.getElementById('loading').hidden &&
                                                    document.getElementById('progress').value > 0),
    },
    { name: 'while the game runs', site: () => site, reach: game => game.waitForLines(startLines) },
    {
      name: 'with an error showing',
      site: () => siteWith('missing-for-axe', folder => rmSync(join(folder, dataFile(folder)))),
      reach: game => game.waitForProblem(),
    },
  ];
  for (const state of states) {
    test(`axe-core finds nothing serious or critical ${state.name}`, async () => {
      await withServer(state.site(), async url => {
        const game = await openGame(browser, url);
        try {
          await state.reach(game);
          assert.deepEqual(await violations(game.page), []);
        } finally {
          await game.page.close();
        }
      }, { intercept: state.intercept });
    });
  }

  test('the canvas has a role and a name, the status lines are a log of one element a line, and a problem is an alert put in as it shows', async () => {
    await withServer(siteWith('missing-for-roles', folder => rmSync(join(folder, dataFile(folder)))), async url => {
      const game = await openGame(browser, url);
      try {
        await game.waitForProblem();
        const roles = await game.page.evaluate(() => {
          const canvas = document.getElementById('canvas');
          const status = document.getElementById('status');
          return {
            canvas: [canvas.getAttribute('role'), canvas.getAttribute('aria-label')],
            status: [status.getAttribute('role'), status.children.length],
            alerts: [...document.querySelectorAll('[role="alert"]')].map(alert => alert.closest('#problem')?.id),
          };
        });
        assert.deepEqual(roles, {
          canvas: ['img', "The game: Quillorn's menu screen"],
          status: ['log', 2],
          alerts: ['problem'],
        });
      } finally {
        await game.page.close();
      }
    });
  });
});

