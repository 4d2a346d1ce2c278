// Debian's Chromium, headless, with software WebGL, and the game's page in it:
// shared by the tests, the benchmark and the screenshots.
import puppeteer from 'puppeteer-core';

import { launchWebKit } from './webkit.mjs';

const waitSeconds = 30;

// The menu's background, as the game clears the window to it on each tick.
export const menuBlue = [31, 131, 194];

// Run in the page, before its scripts (`page.evaluateOnNewDocument(watchBlueClears, menuBlue)`):
// calls each function in window.quillornOnClear at every clear of a WebGL
// context, before it, with whether the clear is to the given colour. The
// game's display is first cleared to black; its frames, to the menu's blue.
export function watchBlueClears(colour) {
  const listeners = (window.quillornOnClear ??= []);
  const prototype = WebGLRenderingContext.prototype;
  const { clear, clearColor } = prototype;
  let blue = false;
  prototype.clearColor = function (red, green, blueLevel, alpha) {
    blue = [red, green, blueLevel].every((value, i) => Math.round(value * 255) === colour[i]);
    return clearColor.call(this, red, green, blueLevel, alpha);
  };
  prototype.clear = function (mask) {
    for (const listener of listeners)
      listener(blue);
    return clear.call(this, mask);
  };
}

// Run in the page, before its scripts (`page.evaluateOnNewDocument(watchTextures)`):
// calls each function in window.quillornOnTexture once a texture is given
// pixels or storage, with its width and height (undefined for a texture
// filled from an image, canvas or bitmap, whose call gives none).
export function watchTextures() {
  const listeners = (window.quillornOnTexture ??= []);
  const prototype = WebGLRenderingContext.prototype;
  const { texImage2D } = prototype;
  prototype.texImage2D = function (...args) {
    const result = texImage2D.apply(this, args);
    const [width, height] = args.length >= 8 ? [args[3], args[4]] : [];
    for (const listener of listeners)
      listener(width, height);
    return result;
  };
}

// Resolves once the page's service worker controls it: this version's files
// are kept for a visit offline.
export function controlledByWorker(page) {
  return page.evaluate(() => navigator.serviceWorker.ready.then(() => navigator.serviceWorker.controller ||
    new Promise(resolve => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }))));
}

// The engines the page is played in: each as a player's copy runs it, with
// WebGL through Mesa (software) and, but for Chromium, a window on the X
// display.
export const engines = ['chromium', 'firefox', 'webkit'];
export const engine = process.env.QUILLORN_ENGINE || 'chromium';

// With `javaScript: false`, as a player who turned scripts off in the
// browser's settings.
export async function launchBrowser(which = engine, { javaScript = true } = {}) {
  if (which === 'firefox') {
    // A new profile each time, which puppeteer removes when the browser closes.
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
      headless: false,
      extraPrefsFirefox: javaScript ? {} : { 'javascript.enabled': false },
    });
  }
  if (which === 'webkit')
    return launchWebKit({ javaScript });
  if (which !== 'chromium')
    throw new Error(`No such engine "${which}": the engines are ${engines.join(', ')}`);
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      // Chromium's sandbox cannot start as root.
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      // WebGL without a GPU.
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      // Screenshots hold the page's own colours.
      '--force-color-profile=srgb',
      // Nothing reaches out to the network on its own.
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
      ...(javaScript ? [] : ['--blink-settings=scriptEnabled=false']),
    ],
  });
}

async function poll(what, check) {
  const deadline = performance.now() + waitSeconds * 1000;
  for (;;) {
    // A navigation may replace the page while it is being asked.
    const found = await Promise.resolve().then(check).catch(error => {
      if (/context was destroyed|detached/i.test(error.message))
        return false;
      throw error;
    });
    if (found)
      return found;
    if (performance.now() > deadline)
      throw new Error(`Waited ${waitSeconds} s for ${what}`);
    await new Promise(resolve => setTimeout(resolve, 50));
  }
}

// Opens the game's page at `url`. The returned game records what the page
// logs to the console, in order.
export async function openGame(browser, url, { noWebGL = false, viewport = { width: 800, height: 700 }, prepare } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ ...viewport, deviceScaleFactor: 1 });
  await prepare?.(page);
  // Every line the page logs, also while it is being left, when the browser
  // no longer reports its console: kept in the tab's session storage.
  await page.evaluateOnNewDocument(() => {
    const log = console.log;
    console.log = (...words) => {
      log(...words);
      sessionStorage.setItem('quillorn-lines', (sessionStorage.getItem('quillorn-lines') ?? '') + words.join(' ') + '\n');
    };
  });
  // Every WebGL context asked for on the page: what was asked, and the
  // context given, by its number among them.
  await page.evaluateOnNewDocument(() => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    const given = [];
    window.quillornContextRequests = [];
    HTMLCanvasElement.prototype.getContext = function (kind, asked, ...rest) {
      const context = getContext.call(this, kind, asked, ...rest);
      if (/webgl/i.test(kind) && context) {
        if (!given.includes(context))
          given.push(context);
        window.quillornContextRequests.push({ asked, context: given.indexOf(context), has: context.getContextAttributes() });
      }
      return context;
    };
  });
  const lines = [];
  page.on('console', message => {
    if (message.type() === 'log')
      lines.push(message.text());
  });
  if (noWebGL) {
    await page.evaluateOnNewDocument(() => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/i.test(kind) ? null : getContext.call(this, kind, ...rest);
      };
    });
  }
  await page.goto(url);

  let problemText = null;
  const game = {
    page,
    console: lines,
    problem: () => problemText,
    pageLines: () => page.$eval('#status', status => [...status.children].map(line => line.textContent)),
    waitForLines: expected =>
      poll(`the lines ${expected.join(', ')}`, () => expected.every(line => lines.includes(line))),
    // Every line the pages of this tab logged, across reloads and
    // navigations, also while they were being left.
    recordedLines: () =>
      page.evaluate(() => (sessionStorage.getItem('quillorn-lines') ?? '').split('\n').filter(Boolean)),
    // Waits for `expected`, in that order, among those recorded lines after
    // the first `since`.
    waitForRecordedSince: (since, expected) =>
      poll(`the lines ${expected.join(', ')}`, async () => {
        let next = 0;
        for (const line of (await game.recordedLines()).slice(since))
          if (line === expected[next])
            ++next;
        return next === expected.length;
      }),

    waitForBlue: colour =>
      poll('the menu colour', async () => {
        const [centre] = await pixelsOf(page, [[320, 240]]);
        return centre.every((value, i) => value === colour[i]);
      }),
    // The message that takes the canvas's place, once the page shows one
    // that `says` matches (by default, once the game has stopped or cannot
    // start).
    waitForProblem: (says = /stopped|cannot start/) =>
      poll('a message on the page', async () => {
        const text = await page.$eval('#problem', problem => (problem.hidden ? '' : problem.textContent));
        problemText = says.test(text) ? text : null;
        return problemText;
      }),
  };
  return game;
}

// The colours at the given points of the 640x480 picture, as the player sees
// them on the canvas, at whatever size the page shows it.
export async function pixelsOf(page, points, frame = page) {
  // As the page shows it, also when the game is in a frame of the page.
  const box = await (await frame.$('#canvas')).boundingBox();
  const shot = await page.screenshot({
    clip: { x: box.x, y: box.y, width: box.width, height: box.height },
    encoding: 'base64',
  });
  return page.evaluate(async (shot, points) => {
    const picture = new Image();
    picture.src = `data:image/png;base64,${shot}`;
    await picture.decode();
    const canvas = new OffscreenCanvas(picture.width, picture.height);
    const context = canvas.getContext('2d');
    context.drawImage(picture, 0, 0);
    return points.map(([x, y]) => {
      const [shownX, shownY] = [Math.floor(((x + 0.5) * picture.width) / 640), Math.floor(((y + 0.5) * picture.height) / 480)];
      return Array.from(context.getImageData(shownX, shownY, 1, 1).data.slice(0, 3));
    });
  }, shot, points);
}

// Leaves the game's page, which to the page is the same as closing it
// (pagehide), and returns the lines the game logged from then on; then
// closes the tab. The lines are read from the tab's session storage on a page
// of the same site, which the game's own page wrote as it went: a closing
// page's last console lines can be lost in any engine's driver once the
// machine is busy (Chromium's arrive after its DevTools session has ended,
// Firefox's and WebKit's drivers hand on none of a page being closed).
export async function stopLinesOnClose(game) {
  const before = (await game.recordedLines()).length;
  // Not the game: the host's answer for a name the site does not have.
  await game.page.goto(new URL('quillorn-left-the-game', await game.page.url()).href);
  const lines = (await game.recordedLines()).slice(before);
  await game.page.close();
  return lines;
}

// A page of a portal that shows the game at `gameUrl` in an 800x600 frame,
// allowing it full screen or not.
export function portalPage(gameUrl, { allowFullscreen }) {
  return '<!DOCTYPE html><html lang="en"><title>A portal</title><body style="margin:0">' +
    `<iframe title="Quillorn" src="${gameUrl}" width="800" height="600"${allowFullscreen ? ' allow="fullscreen"' : ''}></iframe>`;
}
