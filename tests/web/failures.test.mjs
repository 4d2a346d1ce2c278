// What a start-up that cannot succeed says, and what the page withstands: a
// picture it cannot take, a browser lacking a feature, a lost context, another
// script's failure, JavaScript off.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { launchBrowser, openGame, stopLinesOnClose } from '../../web/game_page.mjs';

import { archiveFailure, archiveHolding, blue, browser, countBlueClears, countTextures, dataFile, engine, fatal, gameRuns, halfOfTheData, literally, repo, site, siteWith, startLines, stopLines, withServer } from './support.mjs';

describe('a start-up that cannot succeed explains itself on the page', () => {
  const cases = [
    {
      name: 'data.dat missing from the site',
      site: () => siteWith('missing', folder => rmSync(join(folder, dataFile(folder)))),
      says: [/data\.dat, could not be loaded: it is not on the server \(404\)/, /status 1/, literally(fatal.archive)],
      lines: archiveFailure,
    },
    {
      name: 'data.dat whose download breaks off',
      site: () => site,
      // The connection closes half way through the file.
      intercept: halfOfTheData(response => response.destroy()),
      says: [/data\.dat, could not be loaded: the download failed/, /status 1/],
      lines: archiveFailure,
    },
    {
      name: 'data.dat that is no archive',
      site: () => siteWith('text', folder => writeFileSync(join(folder, dataFile(folder)), 'gfx/menu_bg.png\nis not an archive\n')),
      says: [literally(`The game stopped with status 1. Its last line: ${fatal.archive}`)],
      lines: archiveFailure,
    },
    {
      name: 'data.dat that cannot be stored in the browser',
      site: () => site,
      // The program's file system refuses the file, as a full one would.
      prepare: page => page.evaluateOnNewDocument(() => {
        // The program's call that stores a file, whatever it is given.
        const refuse = () => {
          throw new Error('no room left');
        };
        let kept;
        Object.defineProperty(window, 'Module', {
          configurable: true,
          get: () => kept,
          set: module => {
            kept = module;
            Object.defineProperty(module, 'FS_createDataFile', { configurable: true, get: () => refuse, set: () => {} });
          },
        });
      }),
      says: [/data\.dat, could not be stored: no room left\./, /status 1/],
      lines: archiveFailure,
    },
    {
      name: 'the program served with another type than application/wasm',
      site: () => site,
      intercept: (request, response) => {
        if (!request.url.endsWith('.wasm'))
          return false;
        const name = readdirSync(site).find(file => file.endsWith('.wasm'));
        response.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(readFileSync(join(site, name)));
        return true;
      },
      says: [/quillorn\.wasm, could not be loaded: the server sent it as application\/octet-stream, and browsers take it only as application\/wasm/],
      lines: [],
    },
    {
      name: 'data.dat whose download stops half way and hangs',
      site: () => site,
      // No byte comes after the first half; the page is given 2 s, not 30.
      intercept: halfOfTheData(response => setTimeout(() => response.destroy(), 30000)),
      prepare: page => page.evaluateOnNewDocument(() => {
        window.quillornPatience = { download: 2, start: 60 };
      }),
      says: [/The game's download has made no progress for 2 s: the connection may have dropped/],
      lines: [],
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
        const game = await openGame(browser, url, { noWebGL: failure.noWebGL, prepare: failure.prepare });
        try {
          // The last of its words, once they are all there.
          const text = await game.waitForProblem(failure.says.at(-1));
          for (const pattern of failure.says)
            assert.match(text, pattern);
          // The console's lines may come a little after the page's.
          await game.waitForLines(failure.lines);
          assert.deepEqual(game.console, failure.lines);
          assert.deepEqual(await game.pageLines(), failure.lines);
          // The message stands where the canvas was: never a blank canvas.
          assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), true);
          if (failure.noWebGL) {
            // The program's code and its data are not downloaded for nothing:
            // they are never asked for.
            const asked = await game.page.evaluate(() => performance.getEntriesByType('resource')
              .map(entry => new URL(entry.name).pathname).filter(path => /\.(wasm|dat)$/.test(path)));
            assert.deepEqual(asked, []);
          }
        } finally {
          await game.page.close();
        }
      }, { intercept: failure.intercept });
    });
  }
});

// The browser decodes the menu's picture: one it cannot take as it is leaves
// the game running as ever, and one it cannot decode at all gets no texture.
describe('a menu picture the browser cannot take as it is', () => {
  const damaged = () => {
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
    return picture;
  };
  const cases = [
    { name: 'a damaged menu picture gives a normal run', folder: 'damaged', picture: damaged },
    { name: 'a menu picture that is no picture gives a normal run, with no texture made for it', folder: 'no-picture',
      picture: () => Buffer.from('Not a picture at all, though named like one.\n'), textures: [] },
  ];
  for (const { name, folder, picture, textures } of cases) {
    test(name, async () => {
      await withServer(siteWith(folder, into => archiveHolding(picture(), into)), async url => {
        const game = await openGame(browser, url, { prepare: countTextures });
        await game.waitForLines(startLines);
        await game.waitForBlue(blue);
        if (textures)
          assert.deepEqual(await game.page.evaluate(() => window.quillornTextures), textures);
        assert.deepEqual(await stopLinesOnClose(game), stopLines);
        assert.equal(game.problem(), null);
      });
    });
  }

  // Start-up waits for the decoder, and the player may leave meanwhile: the
  // game stops what it has started, and the menu was never made.
  test('leaving the page while the menu picture decodes stops the game and its registry', async () => {
    await withServer(site, async url => {
      const game = await openGame(browser, url, {
        prepare: page => page.evaluateOnNewDocument(() => {
          window.createImageBitmap = () => new Promise(() => {});
        }),
      });
      await game.waitForLines(startLines);
      assert.deepEqual(await stopLinesOnClose(game), ['Game Stopped!', 'Graphics Stopped!']);
    });
  });
});
test('a browser without streaming compilation compiles the program whole, and the game runs', async () => {
  await gameRuns(page => page.evaluateOnNewDocument(() => {
    delete WebAssembly.compileStreaming;
    delete WebAssembly.instantiateStreaming;
  }));
});

test('a page whose own script does not run says so in time, in the loading bar\'s place', async () => {
  // A security policy that allows no script within the page.
  const intercept = (request, response) => {
    if (request.url !== '/')
      return false;
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "script-src 'self'" })
      .end(readFileSync(join(site, 'index.html')));
    return true;
  };
  await withServer(site, async url => {
    const page = await browser.newPage();
    try {
      await page.goto(url);
      const seen = async () => page.$eval('#stuck', note => getComputedStyle(note).visibility === 'visible' && note.textContent);
      const deadline = Date.now() + 20000;
      let text;
      while (!(text = await seen()) && Date.now() < deadline)
        await new Promise(resolve => setTimeout(resolve, 250));
      assert.match(text || '', /The page's script has not started, so the game cannot start/);
    } finally {
      await page.close();
    }
  }, { intercept });
});

test('a lost WebGL context says so, with a Reload button; one given back changes nothing, and leaving still ends the game', async () => {
  await withServer(site, async url => {
    const game = await openGame(browser, url, { prepare: countBlueClears });
    await game.waitForLines(startLines);
    await game.waitForBlue(blue);
    await game.page.evaluate(() => new Promise(resolve => {
      const canvas = document.getElementById('canvas');
      // What a page that wants the context back does: without it the
      // browser never gives it back.
      canvas.addEventListener('webglcontextlost', event => event.preventDefault());
      canvas.addEventListener('webglcontextrestored', resolve, { once: true });
      const lose = canvas.getContext('webgl').getExtension('WEBGL_lose_context');
      lose.loseContext();
      setTimeout(() => lose.restoreContext(), 200);
    }));
    const text = await game.waitForProblem(/picture is lost/);
    assert.match(text, /^The game's picture is lost: the browser took back its graphics \(WebGL\) context, .* Reload the page to play on\.Reload$/);
    // Frames drawn on the context given back, which has no textures, do not
    // take the message's place: two seconds' of them, however long the
    // machine takes to draw them.
    const drawn = await game.page.evaluate(() => window.quillornBlueClears);
    await game.page.waitForFunction(since => window.quillornBlueClears >= since + 120, { timeout: 60000, polling: 50 }, drawn);
    assert.equal(await game.page.$eval('#problem', problem => problem.hidden), false);
    assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), true);
    assert.equal(await game.page.$eval('#problem button', button => button.textContent), 'Reload');
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

test("another script's promise failing while the game loads leaves the game to start", async () => {
  // Fails once the page has set the game up, before it runs, in a script
  // of another address, as another's is (a script that a browser's driver
  // puts on the page has the page's own address in some engines).
  await gameRuns(page => page.evaluateOnNewDocument(() => {
    const waiting = setInterval(() => {
      if (window.Module) {
        clearInterval(waiting);
        const script = document.createElement('script');
        script.src = URL.createObjectURL(new Blob(["Promise.reject(new Error('a portal promise failed'));"], { type: 'text/javascript' }));
        document.head.append(script);
      }
    }, 1);
  }), async game => assert.equal(await game.page.$eval('#problem', problem => problem.hidden), true));
});

test("another script's error on the page leaves the game running", async () => {
  await withServer(site, async url => {
    const game = await openGame(browser, url, { prepare: countBlueClears });
    await game.waitForLines(startLines);
    // Once the page's own handler has met the error (it listens from before
    // this one), and the game has gone on to draw frames after it.
    await game.page.evaluate(() => new Promise(resolve => {
      window.addEventListener('error', () => resolve(), { once: true });
      setTimeout(() => { throw new Error('a portal script failed'); });
    }));
    const drawn = await game.page.evaluate(() => window.quillornBlueClears);
    await game.page.waitForFunction(since => window.quillornBlueClears >= since + 120, { timeout: 60000, polling: 50 }, drawn);
    assert.equal(await game.page.$eval('#problem', problem => problem.hidden), true);
    assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), false);
    await game.waitForBlue(blue);
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

test('with JavaScript off the page says so, in the canvas\'s place, and the tab has its icon', async () => {
  await withServer(site, async url => {
    const scriptless = await launchBrowser(engine, { javaScript: false });
    const page = await scriptless.newPage();
    try {
      await page.goto(url);
      const shown = await page.evaluate(() => ({
        text: document.body.innerText,
        canvas: getComputedStyle(document.getElementById('canvas')).display,
        loading: getComputedStyle(document.getElementById('loading')).display,
        // Browsers take the last icon the page names.
        icon: [...document.querySelectorAll('link[rel=icon]')].at(-1)?.getAttribute('href'),
      }));
      assert.match(shown.text, /Quillorn plays in the browser with JavaScript, which is off here\./);
      assert.equal(shown.canvas, 'none');
      assert.equal(shown.loading, 'none');
      assert.equal(shown.icon, 'quillorn.png');
    } finally {
      await scriptless.close();
    }
  });
});

