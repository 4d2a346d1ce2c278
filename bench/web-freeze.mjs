#!/usr/bin/env node
// Measures what the game's page does when the browser freezes it, as a
// desktop browser freezes a tab left behind, and then brings it back: frozen
// for FROZEN seconds through the DevTools protocol's Page.setWebLifecycleState,
// then active again. Prints the frames the page drew per second before, while
// frozen, in the first second back and over the next five, the longest gap
// between frames after it came back, and the game's lines meanwhile. Run
// after scripts/test-web (which builds and unpacks the site):
//
//   node bench/web-freeze.mjs [FROZEN]      default: 10 s
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../web/game_page.mjs';
import { serve } from '../web/serve.mjs';

// Not import.meta.dirname: Debian 12's Node.js 18 lacks it.
const repo = fileURLToPath(new URL('..', import.meta.url));
const frozenSeconds = Number(process.argv[2] || 10);
const sleep = seconds => new Promise(resolve => setTimeout(resolve, seconds * 1000));

const { server, url } = await serve(join(repo, 'project-web/site'));
const browser = await launchBrowser();
const rows = [];
try {
  const page = await browser.newPage();
  // Every frame begins with one clear of the back buffer.
  await page.evaluateOnNewDocument(() => {
    window.quillornFrames = [];
    const clear = WebGLRenderingContext.prototype.clear;
    WebGLRenderingContext.prototype.clear = function (mask) {
      window.quillornFrames.push(performance.now());
      return clear.call(this, mask);
    };
  });
  const lines = [];
  page.on('console', message => message.type() === 'log' && lines.push(message.text()));
  await page.goto(url);
  await page.waitForFunction(() => window.quillornFrames.length > 120, { timeout: 60000 });
  const count = () => page.evaluate(() => [performance.now(), window.quillornFrames.length]);
  const perSecond = async seconds => {
    const [start, first] = await count();
    await sleep(seconds);
    const [end, last] = await count();
    return ((last - first) * 1000) / (end - start);
  };
  rows.push(['frames per second before', (await perSecond(2)).toFixed(1)]);

  const session = await page.createCDPSession();
  const [, beforeFreeze] = await count();
  await session.send('Page.setWebLifecycleState', { state: 'frozen' });
  await sleep(frozenSeconds);
  await session.send('Page.setWebLifecycleState', { state: 'active' });
  const [back, afterFreeze] = await count();
  rows.push([`frames drawn while frozen (${frozenSeconds} s)`, String(afterFreeze - beforeFreeze)]);
  rows.push(['frames per second, the first second back', (await perSecond(1)).toFixed(1)]);
  rows.push(['frames per second, the next five', (await perSecond(5)).toFixed(1)]);
  const gap = await page.evaluate(from => {
    const times = window.quillornFrames.filter(time => time >= from);
    return Math.max(...times.slice(1).map((time, i) => time - times[i]));
  }, back);
  rows.push(['longest gap between frames after coming back (ms)', gap.toFixed(1)]);
  rows.push(["the game's lines", lines.join(', ')]);
  await page.close({ runBeforeUnload: true });
} finally {
  await browser.close();
  server.close();
}

console.log('| figure | web build |');
console.log('|---|---:|');
for (const [label, value] of rows)
  console.log(`| ${label} | ${value} |`);
