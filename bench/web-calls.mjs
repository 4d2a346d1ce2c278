#!/usr/bin/env node
// Where the browser build's start-up waits on the browser: every WebGL call
// and every set of the canvas's size, timed in the page, from navigation to
// the first blue frame (the first clear to the menu's blue, and the rest of
// its task, until the browser's next paint), over first visits each in a
// profile of its own.
// Prints each kind's calls and milliseconds a visit, largest first. Run
// after scripts/test-web:
//
//   node bench/web-calls.mjs [VISITS] [SITE]   defaults: 5, project-web/site
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, menuBlue, watchBlueClears } from '../web/game_page.mjs';
import { serve } from '../web/serve.mjs';

const repo = fileURLToPath(new URL('..', import.meta.url));
const visits = Number(process.argv[2] || 5);
const site = process.argv[3] || join(repo, 'project-web/site');

function timeCalls() {
  const calls = (window.quillornCalls = {});
  const timed = (name, call) => function (...rest) {
    const start = performance.now();
    try {
      return call.apply(this, rest);
    } finally {
      if (window.quillornFirstPaint === undefined) {
        const entry = (calls[name] ??= [0, 0]);
        entry[0] += 1;
        entry[1] += performance.now() - start;
      }
    }
  };
  const prototype = WebGLRenderingContext.prototype;
  for (const name of Object.getOwnPropertyNames(prototype)) {
    const { value } = Object.getOwnPropertyDescriptor(prototype, name);
    if (typeof value === 'function' && name !== 'constructor')
      prototype[name] = timed(name, value);
  }
  for (const side of ['width', 'height']) {
    const { get, set } = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side);
    Object.defineProperty(HTMLCanvasElement.prototype, side, { get, set: timed(`canvas.${side} =`, set) });
  }
}

// Run in the page: the paint after the first clear to the menu's blue ends
// the count.
function endAtTheFirstBlueFrame() {
  window.quillornOnClear.push(blue => {
    if (blue && window.quillornFirstBlue === undefined) {
      window.quillornFirstBlue = performance.now();
      requestAnimationFrame(() => (window.quillornFirstPaint = performance.now()));
    }
  });
}

const { server, url } = await serve(site);
const browser = await launchBrowser();
const totals = {};
let firstBlue = 0;
try {
  for (let visit = 0; visit < visits; ++visit) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.evaluateOnNewDocument(timeCalls);
    await page.evaluateOnNewDocument(watchBlueClears, menuBlue);
    await page.evaluateOnNewDocument(endAtTheFirstBlueFrame);
    await page.goto(url);
    await page.waitForFunction(() => window.quillornFirstPaint !== undefined, { timeout: 60000 });
    const [calls, blue] = await page.evaluate(() => [window.quillornCalls, window.quillornFirstPaint]);
    for (const [name, [count, time]] of Object.entries(calls)) {
      const entry = (totals[name] ??= [0, 0]);
      entry[0] += count;
      entry[1] += time;
    }
    firstBlue += blue;
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}

console.log(`| call, to the first blue frame (${visits} first visits) | calls a visit | ms a visit |`);
console.log('|---|---:|---:|');
const rows = Object.entries(totals).sort((a, b) => b[1][1] - a[1][1]);
for (const [name, [count, time]] of rows.filter(([, [, time]]) => time / visits >= 0.5))
  console.log(`| ${name} | ${(count / visits).toFixed(0)} | ${(time / visits).toFixed(1)} |`);
const all = rows.reduce((sum, [, [, time]]) => sum + time, 0);
console.log(`| all of them | ${(rows.reduce((sum, [, [count]]) => sum + count, 0) / visits).toFixed(0)} | ${(all / visits).toFixed(1)} |`);
console.log(`| (navigation to the first blue frame, mean) | | ${(firstBlue / visits).toFixed(0)} |`);
