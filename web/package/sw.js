// Keeps this version of the game for playing offline. The page comes from
// the network while there is one, so that a new version shows at the next
// load; the rest comes from this version's cache, whose name changes with
// the files' contents. A new version's worker takes over at once and deletes
// the caches that older versions of this page left.
'use strict';
const scope = self.registration.scope;
const prefix = 'quillorn ';
const cacheName = `${prefix}@PROJECT_VERSION@ @QUILLORN_CONTENT_HASH@ ${scope}`;
// Relative to this file, so the page may live in any folder of any host.
const files = [
  './',
  'quillorn.@QUILLORN_JS_HASH@.js',
  'quillorn.@QUILLORN_WASM_HASH@.wasm',
  'data.@QUILLORN_DATA_HASH@.dat',
  'manifest.webmanifest',
  'quillorn.png',
];

// The files named by their contents come from the browser's own cache when
// the page has just downloaded them: a first visit downloads each once. What
// that cache holds may be a failure, though (a 404 met during an upload, say):
// then the file is asked for again.
const named = /\.[0-9a-f]{16}\./;
const keep = async (cache, file) => {
  let response = await fetch(new Request(file, { cache: named.test(file) ? 'force-cache' : 'no-cache' }));
  if (!response.ok && named.test(file))
    response = await fetch(new Request(file, { cache: 'no-cache' }));
  if (!response.ok)
    throw new Error(`${file}: ${response.status}`);
  await cache.put(file, response);
};

self.addEventListener('install', event => {
  event.waitUntil(caches.open(cacheName).then(cache => Promise.all(files.map(file => keep(cache, file))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => {
  event.waitUntil(
    caches.keys()
      .then(names => names.filter(name => name.startsWith(prefix) && name.endsWith(` ${scope}`) && name !== cacheName))
      .then(old => Promise.all(old.map(name => caches.delete(name))))
      .then(() => self.clients.claim()));
});

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET')
    return;
  if (request.mode === 'navigate') {
    event.respondWith(fetch(request).catch(() => caches.match('./', { cacheName })));
    return;
  }
  event.respondWith(caches.match(request, { cacheName }).then(kept => kept || fetch(request)));
});
