// The browser build, played in Debian's Chromium: the unpacked web zip served
// on 127.0.0.1, as a player's browser meets it on a web host.
//
//   QUILLORN_WEB_SITE=project-web/site node --test tests/web/
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync, utimesSync, writeFileSync, mkdirSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser, menuBlue, openGame, pixelsOf, portalPage, stopLinesOnClose, watchBlueClears } from '../../web/game_page.mjs';
import { serve } from '../../web/serve.mjs';

// Not import.meta.dirname: Debian 12's Node.js 18 lacks it.
const repo = fileURLToPath(new URL('../..', import.meta.url));
const site = process.env.QUILLORN_WEB_SITE && resolve(process.env.QUILLORN_WEB_SITE);
const startLines = ['Game Started!', 'Graphics Started!', 'Menu Started!'];
const stopLines = ['Game Stopped!', 'Menu Stopped!', 'Graphics Stopped!'];
const blue = menuBlue;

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
// Counts the game's clears to the menu's blue in window.quillornBlueClears,
// and calls window.quillornFirstBlue, if set, at the first: run in the page
// before its scripts.
async function countBlueClears(page) {
  await page.evaluateOnNewDocument(watchBlueClears, blue);
  await page.evaluateOnNewDocument(() => {
    window.quillornBlueClears = 0;
    window.quillornOnClear.push(isBlue => {
      if (isBlue && ++window.quillornBlueClears === 1)
        window.quillornFirstBlue?.();
    });
  });
}

// Run in the page: the size of every texture given pixels or storage, in
// window.quillornTextures.
function countTextures() {
  window.quillornTextures = [];
  const texImage2D = WebGLRenderingContext.prototype.texImage2D;
  WebGLRenderingContext.prototype.texImage2D = function (...args) {
    if (args.length >= 8)
      window.quillornTextures.push([args[3], args[4]]);
    return texImage2D.apply(this, args);
  };
}

function siteWith(name, change) {
  const folder = join(scratch, name);
  cpSync(site, folder, { recursive: true });
  change(folder);
  return folder;
}

// The site's data.dat, as named by its contents (data.<hash>.dat).
function dataFile(folder) {
  const name = readdirSync(folder).find(file => /^data\.[0-9a-f]{16}\.dat$/.test(file));
  assert.ok(name, `no data file in ${folder}`);
  return name;
}

// data.dat packed from a folder holding `picture` as the menu picture, in
// the site's data file (or the file `name`).
function archiveHolding(picture, into, name = dataFile(into)) {
  const tree = mkdtempSync(join(scratch, 'tree-'));
  mkdirSync(join(tree, 'gfx'));
  writeFileSync(join(tree, 'gfx', 'menu_bg.png'), picture);
  execFileSync('cmake', ['-E', 'tar', 'cf', join(into, name), '--format=zip', 'gfx'], { cwd: tree });
}

async function withServer(root, run, options) {
  const { server, url } = await serve(root, options);
  try {
    return await run(url, server);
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

  test('the page is titled Quillorn and holds a 640x480 canvas, shown at 4:3', async () => {
    assert.equal(await game.page.title(), 'Quillorn');
    const [width, height, shownWidth, shownHeight] =
      await game.page.$eval('#canvas', canvas => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight]);
    assert.deepEqual([width, height], [640, 480]);
    assert.ok(Math.abs(shownWidth / shownHeight - 4 / 3) < 0.01, `${shownWidth}x${shownHeight}`);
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

// A server's answer for data.dat that sends the first half of the file, then
// hands the answer to `then`.
const halfOfTheData = then => (request, response) => {
  if (!request.url.startsWith('/data.'))
    return false;
  const bytes = readFileSync(join(site, dataFile(site)));
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  response.write(bytes.subarray(0, bytes.length >> 1), () => then(response));
  return true;
};

describe('a start-up that cannot succeed explains itself on the page', () => {
  const archiveFailure = ['Game Started!', 'Error with PHYSFS_addToSearchPath().'];
  const cases = [
    {
      name: 'data.dat missing from the site',
      site: () => siteWith('missing', folder => rmSync(join(folder, dataFile(folder)))),
      says: [/data\.dat, could not be loaded: it is not on the server \(404\)/, /status 1/, /Error with PHYSFS_addToSearchPath\(\)\./],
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
      says: [/The game stopped with status 1\. Its last line: Error with PHYSFS_addToSearchPath\(\)\./],
      lines: archiveFailure,
    },
    {
      name: 'data.dat that cannot be stored in the browser',
      site: () => site,
      // The program's file system refuses the file, as a full one would.
      prepare: page => page.evaluateOnNewDocument(() => {
        // Calls `seen` with each value given to `object[name]`.
        const watch = (object, name, seen) => {
          let kept;
          Object.defineProperty(object, name, {
            configurable: true,
            get: () => kept,
            set: value => {
              kept = value;
              seen(value);
            },
          });
        };
        watch(window, 'Module', module => watch(module, 'FS', files => {
          files.writeFile = () => {
            throw new Error('no room left');
          };
        }));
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
  const countingTextures = page => page.evaluateOnNewDocument(countTextures);
  const cases = [
    { name: 'a damaged menu picture gives a normal run', folder: 'damaged', picture: damaged },
    { name: 'a menu picture that is no picture gives a normal run, with no texture made for it', folder: 'no-picture',
      picture: () => Buffer.from('Not a picture at all, though named like one.\n'), textures: [] },
  ];
  for (const { name, folder, picture, textures } of cases) {
    test(name, async () => {
      await withServer(siteWith(folder, into => archiveHolding(picture(), into)), async url => {
        const game = await openGame(browser, url, { prepare: countingTextures });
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

// Opens the game, with `prepare` run on the page first, and waits for it to
// run (its start lines, then the blue); then `then(game)`.
async function gameRuns(prepare, then = async () => {}) {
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
    const game = await openGame(browser, url);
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
    // take the message's place.
    await new Promise(resolve => setTimeout(resolve, 500));
    assert.equal(await game.page.$eval('#problem', problem => problem.hidden), false);
    assert.equal(await game.page.$eval('#canvas', canvas => canvas.hidden), true);
    assert.equal(await game.page.$eval('#problem button', button => button.textContent), 'Reload');
    assert.deepEqual(await stopLinesOnClose(game), stopLines);
  });
});

test("another script's promise failing while the game loads leaves the game to start", async () => {
  // Fails once the page has set the game up, before it runs.
  await gameRuns(page => page.evaluateOnNewDocument(() => {
    const waiting = setInterval(() => {
      if (window.Module) {
        clearInterval(waiting);
        Promise.reject(new Error('a portal promise failed'));
      }
    }, 1);
  }), async game => assert.equal(await game.page.$eval('#problem', problem => problem.hidden), true));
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

test('with JavaScript off the page says so, in the canvas\'s place', async () => {
  await withServer(site, async url => {
    const page = await browser.newPage();
    try {
      await page.setJavaScriptEnabled(false);
      await page.goto(url);
      const shown = await page.evaluate(() => ({
        text: document.body.innerText,
        canvas: getComputedStyle(document.getElementById('canvas')).display,
        loading: getComputedStyle(document.getElementById('loading')).display,
      }));
      assert.match(shown.text, /Quillorn plays in the browser with JavaScript, which is off here\./);
      assert.equal(shown.canvas, 'none');
      assert.equal(shown.loading, 'none');
    } finally {
      await page.close();
    }
  });
});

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

describe('the page as players meet it', () => {
  test('on a slow connection a progress bar shows the download rising to 100%, then the game', async () => {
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

  test('installable: no installability errors, and the icons are the sizes the manifest says', async () => {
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

// Waits until the page's service worker has kept this version and controls the page.
// Waits for the menu blue at the middle of the game's canvas in `frame`, as
// the page shows it: a frame's first paint may come after the game's lines.
async function blueIn(page, frame) {
  let centre;
  for (const until = Date.now() + 10000; Date.now() < until; await new Promise(resolve => setTimeout(resolve, 100))) {
    [centre] = await pixelsOf(page, [[320, 240]], frame);
    if (centre.every((value, i) => value === blue[i]))
      return;
  }
  assert.deepEqual(centre, blue, 'the frame never showed the menu blue');
}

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

function controlledByWorker(page) {
  return page.evaluate(() => navigator.serviceWorker.ready.then(() => navigator.serviceWorker.controller ||
    new Promise(resolve => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }))));
}

// Waits until the page's worker keeps the version named `hash` alone and
// controls the page.
function untilKeptOnly(page, hash) {
  return page.waitForFunction(hash => caches.keys().then(names => names.length === 1 && names[0].includes(hash) &&
    Boolean(navigator.serviceWorker.controller?.scriptURL.includes(hash))), { timeout: 60000, polling: 100 }, hash);
}

// With the network gone, a reload runs `version` of the page ("first", or the
// one its version tag names) from the worker's cache. The server stops too:
// the page's offline mode is not the worker's.
async function offlineReloadRuns(game, server, version) {
  server.closeAllConnections();
  server.close();
  await game.page.setOfflineMode(true);
  const since = (await game.recordedLines()).length;
  await game.page.reload();
  await game.waitForRecordedSince(since, startLines);
  await game.waitForBlue(blue);
  assert.deepEqual(await game.page.evaluate(() => [document.querySelector('meta[name=version]')?.content ?? 'first',
    document.querySelector('#problem').hidden]), [version, true]);
}

// The next version of the site in `folder`, as far as the page can tell:
// another page, whose data file has another name (its contents' hash),
// and a worker whose cache has another name. Returns what completes its
// upload: the data file under its new name.
function uploadNextVersionPart(folder) {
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

describe('offline and updates', () => {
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
      await assert.rejects(game.page.goto(url + 'news.html'), /ERR_INTERNET_DISCONNECTED/);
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

  test('a first visit on a slow connection downloads each file once, the worker keeping them included', async () => {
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

  test('a new version served at the same address runs at the next load, its cache replaces the old, and offline it plays', async () => {
    const folder = siteWith('versions', () => {});
    const { server, url } = await serve(folder);
    const game = await openGame(browser, url);
    try {
      await game.waitForLines(startLines);
      await controlledByWorker(game.page);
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
    } finally {
      await game.page.close();
      server.closeAllConnections();
      server.close();
    }
  });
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

// The test build whose menu draws its picture: its canvas in the browser
// against its window on this desktop, pixel by pixel. It draws through every
// path that the browser's library patches change: a texture of the picture's
// own size (not a power of two), no zeroed upload, the default shader checked
// at its first draw, no copy of the texture kept in memory.
describe('the browser draws the menu picture as the desktop does', () => {
  const pixelsSite = process.env.QUILLORN_PIXELS_SITE;
  const desktopProgram = process.env.QUILLORN_PIXELS_DESKTOP;
  const xwin = process.env.QUILLORN_XWIN;

  // The desktop build's window, playing the data.dat of `site`, once its
  // centre shows `centre` (the browser's), as a PNG; null if it never did.
  async function desktopPicture(site, centre) {
    const work = mkdtempSync(join(scratch, 'desktop-'));
    cpSync(join(site, 'data.dat'), join(work, 'data.dat'));
    const game = spawn(desktopProgram, [], { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    game.stdout.on('data', chunk => (output += chunk));
    const ended = new Promise(resolve => game.on('exit', code => resolve(code)));
    try {
      const deadline = Date.now() + 60000;
      while (!output.includes('Menu Started!') && Date.now() < deadline)
        await new Promise(resolve => setTimeout(resolve, 20));
      assert.match(output, /Menu Started!/, 'the desktop build did not start');
      execFileSync(xwin, ['find', String(game.pid), '30']);
      const pixel = () => execFileSync(xwin, ['pixel', String(game.pid), '320', '240'], { encoding: 'utf8' }).trim();
      while (pixel() !== centre.join(' ') && Date.now() < deadline)
        await new Promise(resolve => setTimeout(resolve, 20));
      const file = join(work, 'window.png');
      execFileSync(xwin, ['shot', String(game.pid), file]);
      execFileSync(xwin, ['close', String(game.pid)]);
      assert.equal(await ended, 0);
      return readFileSync(file);
    } finally {
      game.kill();
    }
  }

  // The test build's canvas in the browser against its window on the
  // desktop, both playing the data.dat of `site`: the textures the browser
  // made, and how many pixels differ, by how much at most.
  async function againstTheDesktop(site) {
    assert.ok(pixelsSite && desktopProgram && xwin,
              'QUILLORN_PIXELS_SITE, QUILLORN_PIXELS_DESKTOP and QUILLORN_XWIN must name the test build (scripts/test-web)');
    return withServer(site, async url => {
      const page = await browser.newPage();
      try {
        await page.setViewport({ width: 640, height: 480, deviceScaleFactor: 1 });
        await page.evaluateOnNewDocument(countTextures);
        const lines = [];
        page.on('console', message => lines.push(message.text()));
        await page.goto(url);
        const started = Date.now();
        while (!lines.includes('Menu Started!') && Date.now() - started < 60000)
          await new Promise(resolve => setTimeout(resolve, 20));
        assert.deepEqual(lines.filter(line => /Started!$/.test(line)), startLines);
        // Frames of the loop, after its start-up.
        await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const textures = await page.evaluate(() => window.quillornTextures);
        const canvas = await page.screenshot({ clip: { x: 0, y: 0, width: 640, height: 480 } });
        const [centre] = await pixelsOf(page, [[320, 240]]);
        const desktop = await desktopPicture(site, centre);
        // Both pictures decoded by the browser, and compared.
        const compared = await page.evaluate(async (one, other) => {
          const decode = async data => {
            const bitmap = await createImageBitmap(await (await fetch(data)).blob(),
                                                   { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
            const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
            context.drawImage(bitmap, 0, 0);
            return context.getImageData(0, 0, bitmap.width, bitmap.height);
          };
          const [a, b] = await Promise.all([decode(one), decode(other)]);
          if (a.width !== b.width || a.height !== b.height)
            return { sizes: [[a.width, a.height], [b.width, b.height]] };
          let differing = 0, largest = 0;
          for (let i = 0; i < a.data.length; i += 4) {
            const difference = Math.max(...[0, 1, 2].map(c => Math.abs(a.data[i + c] - b.data[i + c])));
            largest = Math.max(largest, difference);
            if (difference > 0)
              ++differing;
          }
          return { sizes: [[a.width, a.height]], differing, largest };
        }, `data:image/png;base64,${canvas.toString('base64')}`, `data:image/png;base64,${desktop.toString('base64')}`);
        assert.deepEqual(compared.sizes, [[640, 480]]);
        return { textures, differing: compared.differing, largest: compared.largest };
      } finally {
        await page.close();
      }
    });
  }

  test('every pixel of the canvas is the window\'s, with the picture in a texture of its own size', async () => {
    assert.deepEqual(await againstTheDesktop(pixelsSite), { textures: [[640, 480]], differing: 0, largest: 0 });
  });

  // The browser premultiplies a translucent picture's colours itself, as
  // Allegro's loader does on the desktop. The two round apart by a level, and
  // so may the two renderers' blending (2 at most on this machine).
  test('a translucent picture draws over the blue as on the desktop, to within a few levels', async () => {
    const page = await browser.newPage();
    let picture;
    try {
      // Colours in bands down the picture, their alpha rising across it.
      picture = Buffer.from(await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(640, 480);
        const context = canvas.getContext('2d');
        const bands = ['#ff0000', '#00ff00', '#ffff00', '#ffffff', '#202020', '#ff00ff'];
        for (let x = 0; x < 640; ++x)
          bands.forEach((colour, band) => {
            context.globalAlpha = x / 639;
            context.fillStyle = colour;
            context.fillRect(x, band * 80, 1, 80);
          });
        const blob = await canvas.convertToBlob({ type: 'image/png' });
        return [...new Uint8Array(await blob.arrayBuffer())];
      }));
    } finally {
      await page.close();
    }
    const translucent = join(scratch, 'translucent');
    cpSync(pixelsSite, translucent, { recursive: true });
    archiveHolding(picture, translucent, 'data.dat');
    const { textures, largest } = await againstTheDesktop(translucent);
    assert.deepEqual(textures, [[640, 480]]);
    assert.ok(largest <= 3, `a channel differs by ${largest}`);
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
  const lock = JSON.parse(readFileSync(join(repo, 'web/package-lock.json'), 'utf8'));
  const resolved = Object.entries(lock.packages).filter(([, entry]) => entry.resolved).map(([name]) => name);
  assert.deepEqual(resolved, []);
  const pinned = JSON.parse(readFileSync(join(repo, 'web/package.json'), 'utf8')).devDependencies['puppeteer-core'];
  assert.match(pinned, /^\d+\.\d+\.\d+$/, 'puppeteer-core is pinned to one version');
});
