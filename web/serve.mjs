// Serves a folder over HTTP, as a static web host serves the unpacked web
// zip: .wasm as application/wasm, which browsers require to compile it while
// it downloads; every answer to be checked again before use, and an ETag
// from the file's contents, so that a check of an unchanged file is a 304
// without the file, and a changed one of the same size and time is sent.
// Nothing outside the folder is served, through a link neither. Used by
// `scripts/play --web`, the tests and the benchmark.
//
//   node web/serve.mjs FOLDER [PORT] [ADDRESS]
//
// PORT 0 (the default) takes a free one. ADDRESS is 127.0.0.1 unless given:
// 0.0.0.0 serves every network this machine is on, for a phone beside it.
//
// `compression`, for the benchmark, serves as other hosts do: 'none' sends
// every file as it is; 'gzip' compresses what compresses as it sends it, as
// typical static hosts do; 'static' sends a .br or .gz copy that lies beside
// a file to a browser that takes it (nginx's brotli_static and gzip_static),
// and compresses the rest with gzip.
import { createReadStream } from 'node:fs';
import { createHash } from 'node:crypto';
import { readFile, realpath, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pipeline } from 'node:stream';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

// What compresses, by its type.
const compressible = new Set(['.html', '.js', '.wasm', '.webmanifest', '.txt']);

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// Starts serving `folder`; `intercept(request, response)` may answer a request
// itself by returning true. Resolves to the server and its address.
export async function serve(folder, { port = 0, host = '127.0.0.1', intercept = () => false, compression = 'none' } = {}) {
  const root = await realpath(resolve(folder));
  const server = createServer(async (request, response) => {
    if (intercept(request, response))
      return;
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    } catch {
      response.writeHead(400, { 'Content-Type': 'text/plain' }).end('Bad request\n');
      return;
    }
    // Never outside the folder, whatever the request's path says.
    const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    let real, info, contents;
    try {
      real = await realpath(file);
      info = await stat(real);
      if (!info.isFile())
        throw new Error('not a file');
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
      return;
    }
    // A link in the folder may lead anywhere: what it leads to must be inside.
    if (!real.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      contents = await readFile(real);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
      return;
    }
    // The answer's body, compressed as this host would.
    const accepted = request.headers['accept-encoding']?.split(',').map(value => value.trim().split(';')[0]) ?? [];
    let encoding;
    if (compression !== 'none' && compressible.has(extname(file))) {
      for (const [name, suffix] of compression === 'static' ? [['br', '.br'], ['gzip', '.gz']] : []) {
        if (encoding || !accepted.includes(name))
          continue;
        try {
          contents = await readFile(real + suffix);
          encoding = name;
        } catch {
          // No such copy: the next, or the file itself.
        }
      }
      if (!encoding && accepted.includes('gzip')) {
        contents = gzipSync(contents);
        encoding = 'gzip';
      }
    }
    const tag = `"${createHash('sha256').update(contents).digest('base64url').slice(0, 22)}"`;
    const headers = { ETag: tag, 'Cache-Control': 'no-cache' };
    if (compression !== 'none')
      headers.Vary = 'Accept-Encoding';
    if (encoding)
      headers['Content-Encoding'] = encoding;
    const known = request.headers['if-none-match']?.split(',').map(value => value.trim()) ?? [];
    if (known.includes(tag) || known.includes('*')) {
      response.writeHead(304, headers).end();
      return;
    }
    response.writeHead(200, {
      ...headers,
      'Content-Type': types[extname(file)] || 'application/octet-stream',
      'Content-Length': encoding ? contents.length : info.size,
    });
    if (encoding) {
      response.end(contents);
      return;
    }
    // A file that cannot be read after all ends the answer short, and the
    // browser sees a failed download; a download the browser breaks off
    // closes the file (pipe alone would leave it open).
    pipeline(createReadStream(real), response, () => {});
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const shown = host === '0.0.0.0' ? '127.0.0.1' : host;
  return { server, url: `http://${shown}:${server.address().port}/` };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder, port = '0', host = '127.0.0.1'] = process.argv.slice(2);
  if (!folder) {
    console.error('usage: node web/serve.mjs FOLDER [PORT] [ADDRESS]');
    process.exit(2);
  }
  const { url } = await serve(resolve(folder), { port: Number(port), host });
  console.log(`Serving ${folder} at ${url}${host === '127.0.0.1' ? '' : ` on ${host}`}  (Ctrl-C to stop)`);
}
