// The zip on Debian's nginx, configured as docs/web.md says: each compressed
// copy is sent to a browser that takes it, with its encoding and the
// original's type, and the game plays from them; nginx without those lines
// sends the files as they are, and the game plays as ever.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { openGame, stopLinesOnClose } from '../../web/game_page.mjs';

import { blue, browser, repo, scratch, site, startLines, stopLines } from './support.mjs';

// The lines of docs/web.md's nginx block.
const documented = (() => {
  const block = readFileSync(join(repo, 'docs/web.md'), 'utf8').match(/```nginx\n([\s\S]*?)```/);
  assert.ok(block, 'docs/web.md has no nginx block');
  return block[1];
})();

// nginx serving the site with `lines` in its server block, on a free port
// of 127.0.0.1, in the foreground; stopped by `stop()`.
async function nginx(lines) {
  const prefix = mkdtempSync(join(scratch, 'nginx-'));
  for (let tries = 0; ; ++tries) {
    const port = 20000 + Math.floor(Math.random() * 40000);
    const config = join(prefix, 'nginx.conf');
    writeFileSync(config, `include /etc/nginx/modules-enabled/*.conf;
daemon off;
master_process off;
pid ${prefix}/nginx.pid;
error_log stderr;
events {}
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${site};
${lines}
  }
}
`);
    // Debian's prefix, where its modules are found; all else in our folder.
    const server = spawn('/usr/sbin/nginx', ['-p', '/usr/share/nginx/', '-c', config], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    server.stderr.on('data', chunk => (errors += chunk));
    const ended = new Promise(resolve => server.on('exit', code => resolve(code)));
    const url = `http://127.0.0.1:${port}/`;
    // Up once it answers; a port another took ends it at once.
    for (const until = Date.now() + 10000; Date.now() < until; await new Promise(resolve => setTimeout(resolve, 50))) {
      if (server.exitCode !== null)
        break;
      if (await fetch(url).then(() => true, () => false))
        return { url, stop: async () => { server.kill(); await ended; } };
    }
    server.kill();
    await ended;
    assert.ok(tries < 5 && /in use/.test(errors), `nginx did not start: ${errors}`);
  }
}

// The answer to GET `path` with `encodings` accepted: its headers and body
// as sent, undecoded (fetch would decode them).
function get(url, path, encodings) {
  return new Promise((resolve, reject) => {
    request(new URL(path, url), { headers: { 'Accept-Encoding': encodings } }, response => {
      const chunks = [];
      response.on('data', chunk => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
}

// The game from `url`, to its blue frame and its stop lines; then what the
// page's own large files came as.
// The sizes of the program and its glue as they came, and as they are.
async function plays(url, files) {
  const game = await openGame(browser, url);
  await game.waitForLines(startLines);
  await game.waitForBlue(blue);
  const sizes = await game.page.evaluate(files => performance.getEntriesByType('resource')
    .filter(entry => files.includes(new URL(entry.name).pathname.split('/').pop()))
    .map(entry => ({ encoded: entry.encodedBodySize, decoded: entry.decodedBodySize })), files);
  assert.equal(sizes.length, files.length, 'the program or its glue is not among the page\'s downloads');
  assert.deepEqual(await stopLinesOnClose(game), stopLines);
  return sizes;
}

describe("on Debian's nginx", () => {
  const program = readdirSync(site).find(name => /^quillorn\.[0-9a-f]{16}\.wasm$/.test(name));
  const script = readdirSync(site).find(name => /^quillorn\.[0-9a-f]{16}\.js$/.test(name));

  test('configured as docs/web.md says, each copy goes with its encoding and type, and the game plays from them', async () => {
    const host = await nginx(documented);
    try {
      const cases = [
        [program, 'br', 'application/wasm'], [program, 'gzip', 'application/wasm'],
        [script, 'br', /^(application|text)\/javascript$/], [script, 'gzip', /^(application|text)\/javascript$/],
        ['index.html', 'br', 'text/html'], ['', 'gzip', 'text/html'],
      ];
      for (const [path, encoding, type] of cases) {
        const answer = await get(host.url, path, `${encoding}, identity`);
        const copy = `${path || 'index.html'}.${encoding === 'br' ? 'br' : 'gz'}`;
        assert.deepEqual([answer.status, answer.headers['content-encoding']], [200, encoding], `/${path} for ${encoding}`);
        assert.match(answer.headers['content-type']?.split(';')[0] ?? '', type instanceof RegExp ? type : new RegExp(`^${type}$`),
                     `/${path} for ${encoding}`);
        assert.ok(answer.body.equals(readFileSync(join(site, copy))), `/${path} for ${encoding} is ${copy}`);
      }
      const plain = await get(host.url, program, 'identity');
      assert.equal(plain.headers['content-encoding'], undefined);
      assert.ok(plain.body.equals(readFileSync(join(site, program))));
      for (const { encoded, decoded } of await plays(host.url, [program, script]))
        assert.ok(encoded < decoded, `a file came as it is (${encoded} of ${decoded} bytes)`);
    } finally {
      await host.stop();
    }
  });

  test('without those lines, the files go as they are, and the game plays as ever', async () => {
    const host = await nginx('');
    try {
      const answer = await get(host.url, program, 'br, gzip');
      assert.equal(answer.headers['content-encoding'], undefined);
      assert.equal(answer.headers['content-type'], 'application/wasm');
      for (const { encoded, decoded } of await plays(host.url, [program, script]))
        assert.equal(encoded, decoded);
    } finally {
      await host.stop();
    }
  });
});
