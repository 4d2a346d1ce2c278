#!/usr/bin/env node
// Measures the browser build in headless Chromium with software WebGL: the
// download (raw, gzip -9 and brotli), the time from navigation to the first
// blue frame beside the least page that does the same job
// (bench/web/reference.c), step by step, first visits of the two taking
// turns; the same on a slow connection, and how long the progress bar
// shows; a second visit, served by the service worker; frames per tick, and the CPU the
// page's processes use while the menu shows and while another tab is in
// front. Prints a Markdown table. Run after scripts/test-web (which builds
// both, unpacks the site and installs puppeteer-core):
//
//   node bench/web.mjs [LOADS] [SECONDS]      defaults: 11 loads each, 10 s
import { readdirSync, readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { controlledByWorker, launchBrowser, menuBlue, watchBlueClears, watchTextures } from '../web/game_page.mjs';
import { serve } from '../web/serve.mjs';

// Not import.meta.dirname: Debian 12's Node.js 18 lacks it.
const repo = fileURLToPath(new URL('..', import.meta.url));
const site = join(repo, 'project-web/site');
const referenceSite = join(repo, 'project-web/bench/web');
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
// counts frames without touching the game. The times of the game's first
// status lines are kept too, to tell start-up from loading.
function recordFrames() {
  window.quillornFrames = [];
  window.quillornLines = {};
  const log = console.log;
  console.log = function (line, ...rest) {
    if (typeof line === 'string' && !(line in window.quillornLines))
      window.quillornLines[line] = performance.now();
    return log.call(this, line, ...rest);
  };
  // The least page prints nothing: its main starts when it asks for its
  // context, and its picture is ready when the texture is filled. (The
  // game's page asks for the context before the program starts.)
  // The context's attributes are kept too: the two pages must draw on the
  // same kind of canvas for their times to compare.
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    window.quillornContextAsked ??= performance.now();
    const context = getContext.call(this, kind, ...rest);
    if (context && /webgl/i.test(kind))
      window.quillornContextAttributes ??= JSON.stringify(context.getContextAttributes());
    return context;
  };
  window.quillornOnTexture.push(() => (window.quillornTextureFilled = performance.now()));
  // The first blue frame is the first clear to the menu's blue (a display
  // is first cleared to black), until the browser's next paint.
  window.quillornOnClear.push(blue => {
    window.quillornFrames.push(performance.now());
    if (blue && window.quillornFirstBlue === undefined) {
      window.quillornFirstBlue = performance.now();
      requestAnimationFrame(() => (window.quillornFirstPaint = performance.now()));
    }
  });
}

// Records a page's frames, lines, context and texture from its start.
async function recordingFrames(page) {
  await page.evaluateOnNewDocument(watchBlueClears, menuBlue);
  await page.evaluateOnNewDocument(watchTextures);
  await page.evaluateOnNewDocument(recordFrames);
}

const rows = [];

// The download.
const brotli = bytes =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY } }).length;
const totals = [0, 0, 0];
// Every file of the site but the licences and the precompressed copies:
// what a first visit fetches, and the install icons, which come when the
// page is installed.
const filesUnder = folder =>
  readdirSync(join(site, folder), { withFileTypes: true })
    .flatMap(entry => entry.isDirectory() ? filesUnder(join(folder, entry.name)) : [join(folder, entry.name)]);
const files = filesUnder('').filter(file => !file.startsWith('licenses') && !/\.(br|gz)$/.test(file)).sort();
for (const file of files) {
  const bytes = readFileSync(join(site, file));
  const sizes = [bytes.length, gzipSync(bytes, { level: 9 }).length, brotli(bytes)];
  sizes.forEach((size, i) => (totals[i] += size));
  rows.push([`download: ${file} (KB, raw / gzip -9 / brotli)`, sizes.map(kb).join(' / ')]);
}
rows.push(['download: all (KB, raw / gzip -9 / brotli)', totals.map(kb).join(' / ')]);
rows.push(['download: all, raw, bytes (goal 460,800)', String(totals[0])]);
rows.push(['download: all, gzip -9, bytes (goal 204,800)', String(totals[1])]);

const { server, url } = await serve(site);
const reference = await serve(referenceSite);
// The same two sites from hosts that compress: with gzip as they send, and
// with the zip's own brotli and gzip copies (the least page has none, and
// its host gzips it as it sends).
const hosts = [];
for (const compression of ['gzip', 'static'])
  hosts.push({ compression, game: await serve(site, { compression }), least: await serve(referenceSite, { compression }) });
const browser = await launchBrowser();
const version = await browser.version();
try {
  // Navigation to the first blue frame, the game's and the least page's
  // loads taking turns, so that both meet the same machine.
  // Each a first visit, in a profile of its own: no cache, no service worker.
  const firstFrame = async (address, prepare, context) => {
    const own = !context;
    context ??= await browser.createBrowserContext();
    const page = await context.newPage();
    // A new profile's window loads Chromium's own pages for its toolbar (a
    // renderer of their own, some 130 ms of a core) in its first moments:
    // the visit begins once they are done, as a player's typed address
    // would, so that neither page's load shares the cores with them.
    if (own)
      await new Promise(resolve => setTimeout(resolve, 1000));
    await prepare?.(page);
    await recordingFrames(page);
    await page.goto(address);
    await page.waitForFunction(() => window.quillornFirstPaint !== undefined, { timeout: 60000 });
    const times = await page.evaluate(() => {
      const fetched = name =>
        performance.getEntriesByType('resource').find(entry => new URL(entry.name).pathname.endsWith(name));
      return {
        paint: window.quillornFirstPaint,
        wasm: fetched('.wasm')?.responseEnd,
        data: fetched('.dat')?.responseEnd,
        started: window.quillornLines['Game Started!'],
        ready: window.quillornLines['Menu Started!'],
        clear: window.quillornFirstBlue,
        page: performance.getEntriesByType('paint').find(entry => entry.name === 'first-paint')?.startTime,
        bar: window.quillornBarHidden,
        contextAsked: window.quillornContextAsked,
        textureFilled: window.quillornTextureFilled,
        attributes: window.quillornContextAttributes,
      };
    });
    await page.close({ runBeforeUnload: true });
    if (own)
      await context.close();
    return times;
  };
  const game = [], least = [];
  for (let load = 0; load < loads; ++load) {
    game.push(await firstFrame(url));
    least.push(await firstFrame(reference.url));
  }
  // A least page on another kind of canvas would be no fair measure.
  const kinds = new Set([...game, ...least].map(run => run.attributes));
  if (kinds.size !== 1)
    throw new Error(`The game's and the least page's WebGL contexts differ: ${[...kinds].join(' and ')}`);
  rows.push(['both pages\' WebGL context', [...kinds][0]]);
  const at = (runs, step) => median(runs.map(run => run[step]));
  for (const [label, runs, step] of [
         ['game: .wasm downloaded', game, 'wasm'], ['game: data.dat downloaded', game, 'data'],
         ['game: main started (first line)', game, 'started'],
         ['game: display, timer, queue, archive and registry made (third line)', game, 'ready'],
         ['game: menu picture loaded, first blue clear', game, 'clear'], ['least page: .wasm downloaded', least, 'wasm'],
         ['least page: main started (its context asked for)', least, 'contextAsked'],
         ['least page: menu picture in its texture', least, 'textureFilled'],
         ['least page: first blue clear', least, 'clear']])
    rows.push([`  ${label} (ms after navigation, median)`, at(runs, step).toFixed(0)]);
  for (const runs of [game, least])
    runs.forEach((run, i) => (runs[i] = run.paint));
  const range = times => `${Math.min(...times).toFixed(0)} / ${Math.max(...times).toFixed(0)}`;
  rows.push([`navigation to the first blue frame: game (ms, median of ${loads})`, median(game).toFixed(0)]);
  rows.push(['  fastest / slowest (ms)', range(game)]);
  rows.push([`navigation to the first blue frame: least page (ms, median of ${loads})`, median(least).toFixed(0)]);
  rows.push(['  fastest / slowest (ms)', range(least)]);
  rows.push(['first blue frame, game / least page (goal 1.1)', (median(game) / median(least)).toFixed(2)]);

  // First visits on a slow connection, about 1.5 Mbit/s and 150 ms, the two
  // pages taking turns; fewer, as each takes seconds.
  const throttle = async page => {
    await page.emulateNetworkConditions({ download: 187500, upload: 93750, latency: 150 });
    await page.evaluateOnNewDocument(() => document.addEventListener('DOMContentLoaded', () => {
      const loading = document.getElementById('loading');
      if (!loading)
        return;
      new MutationObserver(() => {
        if (loading.hidden && window.quillornBarHidden === undefined)
          window.quillornBarHidden = performance.now();
      }).observe(loading, { attributes: true });
    }));
  };
  // From each kind of host, the game's and the least page's loads taking
  // turns, the hosts too.
  const slowLoads = Math.max(3, Math.ceil(loads / 4));
  const slowHosts = [
    { label: 'a host that compresses with gzip', game: hosts[0].game.url, least: hosts[0].least.url, goal: ' (goal 1.5)' },
    { label: "a host that sends the zip's brotli copies", game: hosts[1].game.url, least: hosts[1].least.url, goal: ' (goal 1.5)' },
    { label: 'a host that sends every file as it is', game: url, least: reference.url, goal: '' },
  ];
  for (const host of slowHosts)
    host.runs = { game: [], least: [] };
  for (let load = 0; load < slowLoads; ++load) {
    for (const host of slowHosts) {
      host.runs.game.push(await firstFrame(host.game, throttle));
      host.runs.least.push(await firstFrame(host.least, throttle));
    }
  }
  for (const { label, runs, goal } of slowHosts) {
    const slowPaint = median(runs.game.map(run => run.paint)), slowLeastPaint = median(runs.least.map(run => run.paint));
    rows.push([`slow connection (1.5 Mbit/s, 150 ms), from ${label}: navigation to the first blue frame, game (ms, median of ${slowLoads})`,
               slowPaint.toFixed(0)]);
    rows.push([`  least page (ms, median of ${slowLoads})`, slowLeastPaint.toFixed(0)]);
    rows.push([`  game / least page, from ${label}${goal}`, (slowPaint / slowLeastPaint).toFixed(2)]);
    rows.push(['  the progress bar shown, from the first paint of the page (ms, median)',
               median(runs.game.map(run => run.bar - run.page)).toFixed(0)]);
  }

  // A second visit, its files from the service worker's cache: the first
  // visit in the same profile, until the worker controls the page, then the
  // one timed.
  const secondVisits = [];
  for (let load = 0; load < slowLoads; ++load) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(url);
    await controlledByWorker(page);
    await page.close({ runBeforeUnload: true });
    secondVisits.push((await firstFrame(url, undefined, context)).paint);
    await context.close();
  }
  rows.push([`second visit, from the service worker: navigation to the first blue frame (ms, median of ${slowLoads})`,
             median(secondVisits).toFixed(0)]);

  // Frames per tick and CPU while the menu shows.
  const page = await browser.newPage();
  await recordingFrames(page);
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
  // The page's frames and each kind of process's CPU over `seconds`.
  const measure = async () => {
    const cpuBefore = await cpuByType();
    const [startTime, firstFrame] = await page.evaluate(() => [performance.now(), window.quillornFrames.length]);
    await new Promise(done => setTimeout(done, seconds * 1000));
    const [endTime, endFrame] = await page.evaluate(() => [performance.now(), window.quillornFrames.length]);
    const cpuAfter = await cpuByType();
    const elapsed = (endTime - startTime) / 1000;
    const cores = {};
    for (const type in cpuAfter)
      cores[type] = (cpuAfter[type] - (cpuBefore[type] || 0)) / elapsed;
    return { firstFrame, perTick: (endFrame - firstFrame) / (elapsed * ticksPerSecond), cores };
  };
  const shown = await measure();
  rows.push([`frames presented per tick (${seconds} s)`, shown.perTick.toFixed(3)]);
  const intervals = await page.evaluate(from => {
    const times = window.quillornFrames.slice(from);
    return times.slice(1).map((time, i) => time - times[i]);
  }, shown.firstFrame);
  const sorted = [...intervals].sort((a, b) => a - b);
  rows.push(['frame interval, median / 99th percentile (ms)',
             `${median(intervals).toFixed(1)} / ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)}`]);
  for (const type of ['renderer', 'gpu', 'browser'])
    if (type in shown.cores)
      rows.push([`CPU of the ${type} process (cores)`, shown.cores[type].toFixed(2)]);

  // The same with another tab in front of the game's.
  const other = await browser.newPage();
  await other.bringToFront();
  const hidden = await page.evaluate(() => document.visibilityState);
  const behind = await measure();
  rows.push([`another tab in front (the game's page: ${hidden}): frames per tick`, behind.perTick.toFixed(3)]);
  for (const type of ['renderer', 'gpu'])
    if (type in behind.cores)
      rows.push([`  CPU of the ${type} processes (cores)`, behind.cores[type].toFixed(2)]);
  await other.close();
  await page.close({ runBeforeUnload: true });
} finally {
  await browser.close();
  server.close();
  reference.server.close();
  for (const host of hosts) {
    host.game.server.close();
    host.least.server.close();
  }
}

console.log('| figure | web build |');
console.log('|---|---:|');
for (const [label, value] of rows)
  console.log(`| ${label} | ${value} |`);
console.log();
console.log(`${cpus().length} cores, ${cpus()[0].model.trim()}; ${version}, headless, software WebGL (SwiftShader).`);
