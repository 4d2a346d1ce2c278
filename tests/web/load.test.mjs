// A normal load, the first frame, loads in a row, and leaving and coming back.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openGame, pixelsOf, stopLinesOnClose } from '../../web/game_page.mjs';
import { serve } from '../../web/serve.mjs';

import { blue, browser, countBlueClears, site, siteWith, startLines, stopLines, withServer } from './support.mjs';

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

  test('the page is titled Quillorn and holds a 640x480 canvas, shown at 4:3', async () => {
    assert.equal(await game.page.title(), 'Quillorn');
    const [width, height, shownWidth, shownHeight] =
      await game.page.$eval('#canvas', canvas => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight]);
    assert.deepEqual([width, height], [640, 480]);
    assert.ok(Math.abs(shownWidth / shownHeight - 4 / 3) < 0.01, `${shownWidth}x${shownHeight}`);
    // Put in once the first frame shows.
    await game.waitForBlue(blue);
    assert.ok(await game.page.$eval('link[rel=icon]', link => link.href.endsWith('quillorn.png')));
  });

  test('the centre and the corners show the menu blue', async () => {
    const points = [[320, 240], [0, 0], [639, 0], [0, 479], [639, 479]];
    await game.waitForBlue(blue);
    assert.deepEqual(await pixelsOf(game.page, points), points.map(() => blue));
  });

  // The page's WebGL check makes the context, so that the program need not
  // make a second; it must be the one the program would have made.
  test('the program draws on the context the page made, which has what the program asks for', async () => {
    const requests = await game.page.evaluate(() => window.quillornContextRequests);
    assert.ok(requests.length >= 2, JSON.stringify(requests));
    for (const { asked, context, has } of requests) {
      assert.equal(context, 0);
      for (const [name, value] of Object.entries(asked ?? {}))
        if (name in has)
          assert.equal(has[name], value, `${name} asked ${JSON.stringify(asked)}, has ${JSON.stringify(has)}`);
    }
  });

  test('the three start lines arrive in order, in the console and on the page', async () => {
    assert.deepEqual(game.console.slice(0, 3), startLines);
    assert.deepEqual(await game.pageLines(), startLines);
  });

  // A loop that never yields to the browser would leave these unanswered,
  // and the test would time out; how quickly they come is the benchmark's
  // business (frame intervals).
  test('the page keeps answering script calls while the game runs', { timeout: 60000 }, async () => {
    for (let i = 0; i < 20; ++i)
      assert.equal(await game.page.evaluate(() => document.title), 'Quillorn');
  });

  test('closing the page gives the three stop lines, in order', async () => {
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

// After a start-up that gave the browser no chance to render, it may render
// late, here 50 ms late: the loop's first frame is shown before it draws the
// next.
test('the first frame is shown before the loop draws another, however late the browser renders', async () => {
  await withServer(site, async url => {
    const game = await openGame(browser, url, {
      prepare: async page => {
        await countBlueClears(page);
        await page.evaluateOnNewDocument(() => {
          const { requestAnimationFrame } = window;
          window.requestAnimationFrame = callback => requestAnimationFrame(time => setTimeout(() => callback(time), 50));
          // How many blue clears the game had made when its first was shown.
          window.quillornFirstBlue = () =>
            window.requestAnimationFrame(() => (window.quillornClearsWhenShown = window.quillornBlueClears));
        });
      },
    });
    await game.waitForLines(startLines);
    await game.page.waitForFunction(() => window.quillornClearsWhenShown !== undefined);
    assert.equal(await game.page.evaluate(() => window.quillornClearsWhenShown), 1);
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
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
          const since = (await game.recordedLines()).length;
          await steps[step]();
          // The old page stopped, then the new one started.
          await game.waitForRecordedSince(since, [...stopLines, ...startLines]);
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
        const since = (await game.recordedLines()).length;
        await game.page.goBack();
        await game.waitForRecordedSince(since, startLines);
        // A page with a game of its own: a kept one would show the lines of
        // the game that stopped when it was left.
        await game.page.waitForFunction(
          expected => [...document.getElementById('status').children].map(line => line.textContent).join('\n') === expected,
          {}, startLines.join('\n'));
        await game.waitForBlue(blue);
      } finally {
        await game.page.close();
      }
    });
  });
});

