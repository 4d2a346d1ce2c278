// Measures the browser build in headless Chromium with software WebGL: the
// download, the time from navigation to the first blue frame, frames per
// tick, and the CPU the page's processes use while the menu shows. Prints a
// Markdown table. Run after scripts/test-web (which unpacks the site and
// installs puppeteer-core):
//
//   node bench/web.mjs [LOADS] [SECONDS]      defaults: 11 loads, 10 s
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

import { launchBrowser } from '../tests/web/game_page.mjs';
import { serve } from '../web/serve.mjs';

const repo = resolve(import.meta.dirname, '..');
const site = join(repo, 'project-web/site');
const loads = Number(process.argv[2] || 11);
const seconds = Number(process.argv[3] || 10);
const ticksPerSecond = 60;

const median = values => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kb = bytes => (bytes / 1000).toFixed(1);

// Every frame begins with one clear of the back buffer; recording them
// counts frames without touching the game.
function recordFrames() {
  window.quillornFrames = [];
  const clear = WebGLRenderingContext.prototype.clear;
  WebGLRenderingContext.prototype.clear = function (mask) {
    window.quillornFrames.push(performance.now());
    if (window.quillornFrames.length === 1)
      requestAnimationFrame(() => (window.quillornFirstPaint = performance.now()));
    return clear.call(this, mask);
  };
}

const rows = [];

// The download.
let rawTotal = 0, gzipTotal = 0;
for (const file of ['index.html', 'quillorn.js', 'quillorn.wasm', 'data.dat']) {
  const bytes = readFileSync(join(site, file));
  const gzipped = gzipSync(bytes, { level: 9 }).length;
  rawTotal += bytes.length;
  gzipTotal += gzipped;
  rows.push([`download: ${file} (KB, raw / gzip -9)`, `${kb(bytes.length)} / ${kb(gzipped)}`]);
}
rows.push(['download: all (KB, raw / gzip -9)', `${kb(rawTotal)} / ${kb(gzipTotal)}`]);

const { server, url } = await serve(site);
const browser = await launchBrowser();
const version = await browser.version();
try {
  // Navigation to the first blue frame, over several loads.
  const firstFrames = [];
  for (let load = 0; load < loads; ++load) {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(recordFrames);
    await page.goto(url);
    await page.waitForFunction(() => window.quillornFirstPaint !== undefined, { timeout: 60000 });
    firstFrames.push(await page.evaluate(() => window.quillornFirstPaint));
    await page.close({ runBeforeUnload: true });
  }
  rows.push([`navigation to the first blue frame (ms, median of ${loads})`, median(firstFrames).toFixed(0)]);
  rows.push(['  fastest / slowest (ms)', `${Math.min(...firstFrames).toFixed(0)} / ${Math.max(...firstFrames).toFixed(0)}`]);

  // Frames per tick and CPU while the menu shows.
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(recordFrames);
  await page.goto(url);
  await page.waitForFunction(() => window.quillornFrames.length > 60, { timeout: 60000 });
  const system = await browser.target().createCDPSession();
  const cpuByType = async () => {
    const { processInfo } = await system.send('SystemInfo.getProcessInfo');
    const byType = {};
    for (const process of processInfo)
      byType[process.type] = (byType[process.type] || 0) + process.cpuTime;
    return byType;
  };
  const cpuBefore = await cpuByType();
  const start = await page.evaluate(() => [performance.now(), window.quillornFrames.length]);
  await new Promise(done => setTimeout(done, seconds * 1000));
  const end = await page.evaluate(() => [performance.now(), window.quillornFrames.length]);
  const cpuAfter = await cpuByType();
  const elapsed = (end[0] - start[0]) / 1000;
  const frames = end[1] - start[1];
  rows.push([`frames presented per tick (${seconds} s)`, (frames / (elapsed * ticksPerSecond)).toFixed(3)]);
  const intervals = await page.evaluate(from => {
    const times = window.quillornFrames.slice(from);
    return times.slice(1).map((time, i) => time - times[i]);
  }, start[1]);
  const sorted = [...intervals].sort((a, b) => a - b);
  rows.push(['frame interval, median / 99th percentile (ms)',
             `${median(intervals).toFixed(1)} / ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)}`]);
  for (const type of ['renderer', 'gpu', 'browser'])
    if (type in cpuAfter)
      rows.push([`CPU of the ${type} process (cores)`, ((cpuAfter[type] - (cpuBefore[type] || 0)) / elapsed).toFixed(2)]);
  await page.close({ runBeforeUnload: true });
} finally {
  await browser.close();
  server.close();
}

console.log('| figure | web build |');
console.log('|---|---:|');
for (const [label, value] of rows)
  console.log(`| ${label} | ${value} |`);
console.log();
console.log(`${cpus().length} cores, ${cpus()[0].model.trim()}; ${version}, headless, software WebGL (SwiftShader).`);
