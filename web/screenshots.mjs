#!/usr/bin/env node
// Saves pictures of the game's page as players see it, at a phone's size
// (390x844, held upright) and at a laptop's (1366x768), for the README:
//
//   node web/screenshots.mjs SITE FOLDER     after scripts/test-web: SITE is
//                                            project-web/site, FOLDER docs
import { join, resolve } from 'node:path';

import { launchBrowser, openGame } from './game_page.mjs';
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
} finally {
  await browser.close();
  server.close();
}
