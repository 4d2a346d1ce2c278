#!/usr/bin/env node
// Saves pictures of the game's page as players see it, at a phone's size
// (390x844, held upright) and at a laptop's (1366x768), and in a portal's
// 800x600 frame on a 1024x768 page of another origin, for the README:
//
//   node web/screenshots.mjs SITE FOLDER     after scripts/test-web: SITE is
//                                            project-web/site, FOLDER docs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { launchBrowser, openGame, portalPage } from './game_page.mjs';
import { serve } from './serve.mjs';

const [site, folder] = process.argv.slice(2);
if (!site || !folder) {
  console.error('usage: node web/screenshots.mjs SITE FOLDER');
  process.exit(2);
}
const { server, url } = await serve(resolve(site));
const browser = await launchBrowser();
try {
  for (const [name, width, height] of [['web-phone.png', 390, 844], ['web-desktop.png', 1366, 768]]) {
    const game = await openGame(browser, url, { viewport: { width, height } });
    await game.waitForLines(['Menu Started!']);
    await game.waitForBlue([31, 131, 194]);
    await game.page.screenshot({ path: join(folder, name) });
    await game.page.close();
    console.log(`${join(folder, name)}: ${width}x${height}`);
  }
  const portal = mkdtempSync(join(tmpdir(), 'quillorn-portal-'));
  writeFileSync(join(portal, 'index.html'), portalPage(url, { allowFullscreen: true }));
  const portalServer = await serve(portal);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1 });
    await page.goto(portalServer.url);
    const frame = await (await page.$('iframe')).contentFrame();
    await frame.waitForFunction(() => document.getElementById('status').children.length >= 3);
    await new Promise(resolve => setTimeout(resolve, 500));
    await page.screenshot({ path: join(folder, 'web-portal.png') });
    await page.close();
    console.log(`${join(folder, 'web-portal.png')}: 1024x768, the game in an 800x600 frame`);
  } finally {
    portalServer.server.close();
    rmSync(portal, { recursive: true, force: true });
  }
} finally {
  await browser.close();
  server.close();
}
