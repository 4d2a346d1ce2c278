// WebKitGTK's MiniBrowser, the engine of Safari, driven through
// WebKitWebDriver (classic WebDriver, by selenium-webdriver) behind the few
// calls of puppeteer's Browser and Page that the tests make. Classic WebDriver
// has no scripts run before a page's own, no console and no offline mode: a
// proxy of each page's own, through which the browser reaches every site,
// gives them. It puts the page's scripts first in every HTML document, hands
// on what the page logs, and, offline, takes no connection.
import { Buffer } from 'node:buffer';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import zlib from 'node:zlib';

import { Builder, By } from 'selenium-webdriver';
import portprober from 'selenium-webdriver/net/portprober.js';
import remote from 'selenium-webdriver/remote/index.js';

const miniBrowser = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const webDriver = process.env.WEBKITWEBDRIVER || '/usr/bin/WebKitWebDriver';
// MiniBrowser's toolbar holds its window at 447 pixels wide at least, wider
// than a phone's page (360): its GTK style lets the address field and the
// buttons shrink. Nothing in the page is GTK's.
let gtkConfig;
function configFolder() {
  if (!gtkConfig) {
    gtkConfig = mkdtempSync(join(tmpdir(), 'quillorn-minibrowser-'));
    process.on('exit', () => rmSync(gtkConfig, { recursive: true, force: true }));
    mkdirSync(join(gtkConfig, 'gtk-3.0'));
    writeFileSync(join(gtkConfig, 'gtk-3.0', 'gtk.css'), 'entry, button { min-width: 0; padding-left: 0; padding-right: 0; }\n');
  }
  return gtkConfig;
}

function browserEnvironment() {
  return { ...process.env, XDG_CONFIG_HOME: configFolder() };
}

// What the driver and the browser print, a file a page, read when a command
// fails: a web process that crashed leaves the driver saying only "Could not
// parse script result" (during a script) or "session deleted because of page
// crash or hang" (after), and MiniBrowser "WebProcess CRASHED".
let logs = 0;
function browserLog() {
  const path = join(configFolder(), `browser-${++logs}.log`);
  return { path, fd: openSync(path, 'w') };
}

// MiniBrowser may print its line a little after the driver answers.
async function crashed(log) {
  for (const until = performance.now() + 1000; ; await new Promise(resolve => setTimeout(resolve, 50))) {
    if (readFileSync(log.path, 'utf8').includes('WebProcess CRASHED'))
      return true;
    if (performance.now() > until)
      return false;
  }
}

// A start takes a second or two; on a busy machine, some more.
const startLimit = 60000;

// Where the page's lines go: a name no host has, answered by the proxy.
const consoleHost = 'console.quillorn.test';

// Run first in every document: each line logged goes to the proxy, numbered,
// as beacons may arrive out of order; a beacon is sent also while the page
// is being left.
function forwardConsole(host) {
  let count = 0;
  for (const type of ['log', 'warn', 'error', 'info']) {
    const original = console[type];
    console[type] = (...words) => {
      original.apply(console, words);
      navigator.sendBeacon(`http://${host}/${type}/${count++}`, words.join(' '));
    };
  }
}

function errorOf(value) {
  const error = new Error(value?.message ?? String(value));
  error.name = value?.name ?? 'Error';
  return error;
}

class Proxy {
  constructor(onLine) {
    this.preludes = [];
    this.offline = false;
    this.onLine = onLine;
    this.nextLine = 0;
    this.waiting = new Map();
    this.server = http.createServer((request, response) => this.handle(request, response));
    this.server.on('connect', (request, socket) => socket.destroy());
  }

  async start() {
    await new Promise(resolve => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return `127.0.0.1:${this.port}`;
  }

  // Offline, as a network that is down: no connection is taken. Breaking
  // each request instead made libsoup retry on connections it had freed,
  // and Debian 13's network process crashed.
  async setOffline(on) {
    if (on === this.offline)
      return;
    this.offline = on;
    if (on) {
      const closed = new Promise(resolve => this.server.close(resolve));
      this.server.closeAllConnections();
      await closed;
    } else {
      await new Promise(resolve => this.server.listen(this.port, '127.0.0.1', resolve));
    }
  }

  stop() {
    this.server.closeAllConnections();
    this.server.close();
  }

  handle(request, response) {
    const target = new URL(request.url);
    if (target.host === consoleHost)
      return this.line(request, response, target);
    const onward = http.request(target, { method: request.method, headers: request.headers }, answer => {
      const bodiless = request.method === 'HEAD' || [204, 304].includes(answer.statusCode);
      if (bodiless || !/^text\/html/.test(answer.headers['content-type'] ?? '')) {
        response.writeHead(answer.statusCode, answer.statusMessage, answer.rawHeaders);
        answer.pipe(response);
        // An answer that broke off breaks off for the browser too.
        answer.on('close', () => answer.complete || response.destroy());
        return;
      }
      const chunks = [];
      answer.on('data', chunk => chunks.push(chunk));
      answer.on('close', () => answer.complete || response.destroy());
      answer.on('end', () => {
        const encoding = answer.headers['content-encoding'];
        const body = Buffer.concat(chunks);
        const html = (encoding === 'gzip' ? zlib.gunzipSync(body) : encoding === 'br' ? zlib.brotliDecompressSync(body) : body)
          .toString('utf8');
        // After the doctype, which must stay first.
        const scripts = this.preludes.map(source => `<script>${source}</script>`).join('');
        const injected = Buffer.from(html.replace(/^(\s*<!doctype[^>]*>)?/i, head => head + scripts));
        // Sent on as the host sent it, compressed or not.
        const document = encoding === 'gzip' ? zlib.gzipSync(injected) : encoding === 'br' ? zlib.brotliCompressSync(injected) : injected;
        const headers = { ...answer.headers, 'content-length': document.length };
        response.writeHead(answer.statusCode, answer.statusMessage, headers);
        response.end(document);
      });
    });
    onward.on('error', () => response.socket?.destroy());
    request.pipe(onward);
  }

  // The page's lines, in the order logged.
  line(request, response, target) {
    const [, type, number] = target.pathname.split('/');
    const chunks = [];
    request.on('data', chunk => chunks.push(chunk));
    request.on('end', () => {
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
      this.waiting.set(Number(number), { type, text: Buffer.concat(chunks).toString('utf8') });
      // A new document numbers its lines from 0 again.
      if (Number(number) === 0 && this.nextLine !== 0 && !this.waiting.has(this.nextLine))
        this.nextLine = 0;
      while (this.waiting.has(this.nextLine)) {
        const { type, text } = this.waiting.get(this.nextLine);
        this.waiting.delete(this.nextLine++);
        this.onLine({ type: () => type, text: () => text });
      }
    });
  }
}

// An element's box on the page, as puppeteer's boundingBox() gives it.
class Element {
  constructor(frame, selector) {
    this.frame = frame;
    this.selector = selector;
  }

  async boundingBox() {
    const [x, y] = await this.frame.offset();
    const box = await this.frame.evaluate(selector => {
      const rect = document.querySelector(selector).getBoundingClientRect();
      return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    }, this.selector);
    return { ...box, x: box.x + x, y: box.y + y };
  }

  async contentFrame() {
    return new Frame(this.frame.page, [...this.frame.path, this.selector]);
  }
}

// The page's top document, or a frame in it named by the selectors of the
// frames down to it: each call switches there first.
class Frame {
  constructor(page, path = []) {
    this.page = page;
    this.path = path;
  }

  async enter() {
    const driver = this.page.driver;
    await driver.switchTo().defaultContent();
    for (const selector of this.path)
      await driver.switchTo().frame(await driver.findElement(By.css(selector)));
  }

  // Where this frame's document starts on the page.
  async offset() {
    let [x, y] = [0, 0];
    for (let depth = 0; depth < this.path.length; ++depth) {
      const box = await new Frame(this.page, this.path.slice(0, depth)).evaluate(selector => {
        const frame = document.querySelector(selector);
        const rect = frame.getBoundingClientRect();
        return [rect.x + frame.clientLeft, rect.y + frame.clientTop];
      }, this.path[depth]);
      [x, y] = [x + box[0], y + box[1]];
    }
    return [x, y];
  }

  // `fn` a function, or a script's source, run as it stands.
  evaluate(fn, ...args) {
    if (typeof fn === 'string')
      return this.page.queue(async () => {
        await this.enter();
        return this.page.driver.executeScript(fn);
      });
    return this.call(fn, ...args);
  }

  // `fn` a function, or its source.
  call(fn, ...args) {
    return this.page.queue(async () => {
      await this.enter();
      // The script's outcome comes back as a value: WebDriver's own errors
      // would lose the page's message. An error says which document it met,
      // and in what state: WebKit may run a script in one being left, and
      // its error page, at about:blank, says why a load failed. The
      // driver's own errors say which script they met.
      const outcome = await this.page.driver.executeScript(
        `return Promise.resolve().then(() => (${fn}).apply(null, arguments))
           .then(value => ({ value }), error => ({ error: { name: error?.name,
             message: \`\${error?.message ?? String(error)} (in \${location.href}, \${document.readyState}\${
               location.href === 'about:blank' && document.body?.innerText ? \`, which reads "\${document.body.innerText.trim()}"\` : ''})\` } }));`,
        ...args).catch(error => {
        error.message += ` (running ${String(fn).replace(/\s+/g, ' ').slice(0, 120)})`;
        throw error;
      });
      if (outcome?.error)
        throw errorOf(outcome.error);
      return outcome?.value;
    });
  }

  $eval(selector, fn, ...args) {
    return this.call(`(selector, ...args) => {
      const element = document.querySelector(selector);
      if (!element)
        throw new Error('No element found for selector: ' + selector);
      return (${fn})(element, ...args);
    }`, selector, ...args);
  }

  async $(selector) {
    return (await this.evaluate(selector => Boolean(document.querySelector(selector)), selector)) ? new Element(this, selector) : null;
  }

  async waitForFunction(fn, { timeout = 30000, polling = 100 } = {}, ...args) {
    for (const until = Date.now() + timeout; ; await new Promise(resolve => setTimeout(resolve, polling))) {
      const value = await this.evaluate(fn, ...args).catch(error => {
        // A navigation may replace the document while it is being asked.
        if (/unload|navigat|no such frame|detached/i.test(error.message))
          return false;
        throw error;
      });
      if (value)
        return value;
      if (Date.now() > until)
        throw new Error(`Waiting failed: ${timeout}ms exceeded`);
    }
  }

  async waitForNavigation() {
    const url = await this.evaluate(() => performance.timeOrigin);
    await this.waitForFunction(before => document.readyState === 'complete' && performance.timeOrigin !== before, {}, url);
  }

  click(selector) {
    return this.page.queue(async () => {
      await this.enter();
      await this.page.driver.findElement(By.css(selector)).click();
    });
  }
}

class Page extends Frame {
  constructor(browser) {
    super(null);
    this.page = this;
    this.owner = browser;
    this.listeners = [];
    this.proxy = new Proxy(message => this.listeners.forEach(listener => listener(message)));
    this.proxy.preludes.push(`(${forwardConsole})(${JSON.stringify(consoleHost)});`);
    this.closed = false;
    this.scriptsOn = browser.javaScript;
    this.tail = Promise.resolve();
    this.keyboard = { press: key => this.queue(() => this.driver.actions().sendKeys(keys[key] ?? key).perform()) };
    this.mouse = {
      click: (x, y) => this.queue(async () => {
        await this.driver.switchTo().defaultContent();
        const actions = this.driver.actions();
        await actions.move({ x: Math.round(x), y: Math.round(y), origin: 'viewport' }).click().perform();
      }),
    };
  }

  // WebDriver takes one command at a time. The driver's answers to a page
  // whose web process has gone say whether it crashed.
  queue(command) {
    const result = this.tail.then(command).catch(async error => {
      if (/Could not parse script result|page crash/.test(error.message) && (await crashed(this.log)))
        error.message += ': the page\'s web process crashed (MiniBrowser: "WebProcess CRASHED"; the kernel\'s log, dmesg, says where)';
      throw error;
    });
    this.tail = result.catch(() => {});
    return result;
  }

  async open() {
    const proxy = await this.proxy.start();
    this.log = browserLog();
    // WebKitWebDriver holds one session at a time.
    const port = await portprober.findFreePort();
    this.service = new remote.DriverService(webDriver, {
      port, hostname: '127.0.0.1', args: [`--port=${port}`], env: browserEnvironment(),
      stdio: ['ignore', this.log.fd, this.log.fd],
    });
    const session = new Builder().usingServer(await this.service.start()).withCapabilities({
      browserName: 'MiniBrowser',
      proxy: { proxyType: 'manual', httpProxy: proxy },
      'webkitgtk:browserOptions': {
        binary: miniBrowser,
        args: ['--automation', ...(this.scriptsOn ? [] : ['--enable-javascript=false'])],
      },
    }).build();
    // A browser that cannot start leaves WebKitWebDriver waiting for good.
    session.catch(() => {});
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`WebKit's MiniBrowser did not start in ${startLimit / 1000} s: it needs an X display, and DISPLAY is ${
        process.env.DISPLAY ? `"${process.env.DISPLAY}"` : 'not set'} (scripts/test-web starts one)`)), startLimit);
    });
    try {
      this.driver = await Promise.race([session, late]);
    } catch (error) {
      await this.service.kill();
      closeSync(this.log.fd);
      this.proxy.stop();
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  on(event, listener) {
    if (event === 'console')
      this.listeners.push(listener);
  }

  evaluateOnNewDocument(fn, ...args) {
    this.proxy.preludes.push(`(${fn})(...${JSON.stringify(args)});`);
  }

  // The window made as large as the page must be: the window's own frame
  // takes some of it.
  // The window is sized so that the page gets `width` by `height`: the
  // window manager resizes it in its own time, so each try waits for the
  // page's size to settle before it measures the frame around it.
  async setViewport({ width, height }) {
    await this.queue(async () => {
      const window = this.driver.manage().window();
      const innerSize = () => this.driver.executeScript('return [innerWidth, innerHeight]');
      const given = inner => inner[0] === width && inner[1] === height;
      let rect = { width, height };
      for (let attempt = 0; attempt < 5; ++attempt) {
        await window.setRect(rect);
        // Settled once it reads the same twice, 100 ms apart.
        let inner = await innerSize();
        for (const until = performance.now() + 2000; !given(inner) && performance.now() < until;) {
          await new Promise(resolve => setTimeout(resolve, 100));
          const now = await innerSize();
          if (now[0] === inner[0] && now[1] === inner[1])
            break;
          inner = now;
        }
        if (given(inner))
          return;
        // The frame only adds to the page's size.
        const outer = await window.getRect();
        rect = { width: Math.max(width, outer.width + width - inner[0]), height: Math.max(height, outer.height + height - inner[1]) };
      }
      throw new Error(`WebKit's window would not give the page ${width}x${height}`);
    });
  }

  setOfflineMode(on) {
    return this.proxy.setOffline(on);
  }

  // A page the browser could not load rejects, as puppeteer's does, with
  // the engine's own words: WebKit's error page, at about:blank, says them.
  async goto(url) {
    await this.queue(() => this.driver.get(url));
    await this.loaded(url);
  }

  async reload() {
    const url = await this.url();
    await this.queue(() => this.driver.navigate().refresh());
    await this.loaded(url);
  }

  async loaded(url) {
    const failed = await this.evaluate(() => (document.documentURI.startsWith('about:') ? document.body?.innerText : null))
      .catch(() => null);
    if (failed)
      throw new Error(`${failed} at ${url}`);
  }

  goBack() {
    return this.queue(() => this.driver.navigate().back());
  }

  title() {
    return this.queue(() => this.driver.getTitle());
  }

  bringToFront() {}

  url() {
    return this.queue(() => this.driver.getCurrentUrl());
  }

  browser() {
    return this.owner;
  }

  isClosed() {
    return this.closed;
  }

  // The window closed as a player closes it: the page is left, its pagehide
  // runs and its last lines go out, then the browser ends. The proxy stays a
  // little longer, for those lines.
  async close() {
    if (this.closed)
      return;
    this.closed = true;
    await this.queue(async () => {
      await this.driver.close().catch(() => {});
      await this.driver.quit().catch(() => {});
      await this.service.kill();
      closeSync(this.log.fd);
    });
    setTimeout(() => this.proxy.stop(), 5000).unref();
    this.owner.pages.delete(this);
  }

  // The viewport, or the part `clip` names, as a PNG.
  async screenshot({ clip, encoding = 'binary' } = {}) {
    const whole = await this.queue(async () => {
      await this.driver.switchTo().defaultContent();
      return this.driver.takeScreenshot();
    });
    const shot = !clip ? whole : await this.evaluate(async (whole, clip) => {
      const picture = new Image();
      picture.src = `data:image/png;base64,${whole}`;
      await picture.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [Math.round(clip.width), Math.round(clip.height)];
      canvas.getContext('2d').drawImage(picture, Math.round(clip.x), Math.round(clip.y), canvas.width, canvas.height,
                                        0, 0, canvas.width, canvas.height);
      return canvas.toDataURL('image/png').split(',')[1];
    }, whole, clip);
    return encoding === 'base64' ? shot : Buffer.from(shot, 'base64');
  }
}

const keys = { Tab: '\uE004', Enter: '\uE007' };

class Browser {
  pages = new Set();

  constructor(javaScript) {
    this.javaScript = javaScript;
  }

  // Each page is a browser of its own, with its own profile and proxy:
  // the proxy cannot tell one window's requests from another's.
  async newPage() {
    const page = new Page(this);
    await page.open();
    this.pages.add(page);
    return page;
  }

  version() {
    return `MiniBrowser (WebKitGTK)`;
  }

  async close() {
    for (const page of this.pages)
      await page.close();
  }
}

export function launchWebKit({ javaScript = true } = {}) {
  return new Browser(javaScript);
}
