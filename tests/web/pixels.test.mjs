// The browser's drawing of the menu picture against the desktop's.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { pixelsOf } from '../../web/game_page.mjs';

import { archiveHolding, browser, countTextures, scratch, startLines, withServer } from './support.mjs';

// The test build whose menu draws its picture: its canvas in the browser
// against its window on this desktop, pixel by pixel. It draws through every
// path that the browser's library patches change: a texture of the picture's
// own size (not a power of two), no zeroed upload, the default shader checked
// at its first draw, no copy of the texture kept in memory.
describe('the browser draws the menu picture as the desktop does', () => {
  const pixelsSite = process.env.QUILLORN_PIXELS_SITE;
  const desktopProgram = process.env.QUILLORN_PIXELS_DESKTOP;
  const xwin = process.env.QUILLORN_XWIN;

  // An X server of the capture's own. On a shared one another engine's
  // browser or desktop window can cover the game's, and X gives a covered
  // window's pixels as whatever is on top of it, or black.
  async function ownDisplay() {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                         { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      server.stdio[3].on('data', chunk => {
        text += chunk;
        if (text.includes('\n'))
          resolve(text.trim());
      });
      server.on('error', error => reject(new Error(`Xvfb did not start: ${error.message}`)));
      server.on('exit', code => reject(new Error(`Xvfb ended (status ${code}) before it named its display`)));
    });
    return { env: { ...process.env, DISPLAY: `:${number}` }, stop: () => server.kill() };
  }

  // The desktop build's window, playing the data.dat of `site`, once its
  // centre shows `centre` (the browser's), as a PNG.
  async function desktopPicture(site, centre) {
    const work = mkdtempSync(join(scratch, 'desktop-'));
    cpSync(join(site, 'data.dat'), join(work, 'data.dat'));
    const display = await ownDisplay();
    const { env } = display;
    let game;
    try {
      game = spawn(desktopProgram, [], { cwd: work, env, stdio: ['ignore', 'pipe', 'inherit'] });
      let output = '';
      game.stdout.on('data', chunk => (output += chunk));
      const ended = new Promise(resolve => game.on('exit', code => resolve(code)));
      const deadline = Date.now() + 60000;
      while (!output.includes('Menu Started!') && Date.now() < deadline)
        await new Promise(resolve => setTimeout(resolve, 20));
      assert.match(output, /Menu Started!/, 'the desktop build did not start');
      execFileSync(xwin, ['find', String(game.pid), '30'], { env });
      const pixel = () => execFileSync(xwin, ['pixel', String(game.pid), '320', '240'], { encoding: 'utf8', env }).trim();
      while (pixel() !== centre.join(' ') && Date.now() < deadline)
        await new Promise(resolve => setTimeout(resolve, 20));
      assert.equal(pixel(), centre.join(' '), 'the desktop window\'s centre never showed the browser\'s colour in 60 s');
      const file = join(work, 'window.png');
      execFileSync(xwin, ['shot', String(game.pid), file], { env });
      execFileSync(xwin, ['close', String(game.pid)], { env });
      assert.equal(await ended, 0);
      return readFileSync(file);
    } finally {
      game?.kill();
      display.stop();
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
        await countTextures(page);
        const lines = [];
        page.on('console', message => lines.push(message.text()));
        await page.goto(url);
        const started = Date.now();
        while (!lines.includes('Menu Started!') && Date.now() - started < 60000)
          await new Promise(resolve => setTimeout(resolve, 20));
        assert.deepEqual(lines.filter(line => /Started!$/.test(line)), startLines);
        // The menu says it started before its picture is decoded and
        // uploaded, which the page hears of at the end of start-up.
        await page.waitForFunction(() => window.quillornStartedUp === true, { timeout: 60000, polling: 50 })
          .catch(error => assert.fail(`the game's start-up did not end within 60 s: ${error.message}`));
        // Frames of the loop, after its start-up.
        await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const textures = await page.evaluate(() => window.quillornTextures);
        const canvas = await page.screenshot({ clip: { x: 0, y: 0, width: 640, height: 480 } });
        const [centre] = await pixelsOf(page, [[320, 240]]);
        // The game's page left first: its loop would take the cores from the
        // desktop's while that one starts.
        await page.goto('about:blank');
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

