// Keeps this version of the game for playing offline, and answers for the
// game's own files alone: its page, the program and data.dat named by their
// contents, the manifest and the icons. Anything else in the folder (another
// page of the site, a file of the portal's) is the host's, online and
// offline. The page comes from the network while there is one, so that a new
// version shows at the next load; the rest comes from this version's cache,
// whose name changes with the files' contents. A new version's worker takes
// over at once and deletes the caches that older versions of this page left.
'use strict';
const scope = self.registration.scope;
const prefix = 'quillorn ';
const cacheName = `${prefix}@PROJECT_VERSION@ @QUILLORN_CONTENT_HASH@ ${scope}`;
// Relative to this file, so the page may live in any folder of any host.
const page = './';
const named = ['quillorn.@QUILLORN_JS_HASH@.js', 'quillorn.@QUILLORN_WASM_HASH@.wasm', 'data.@QUILLORN_DATA_HASH@.dat'];
const files = [page, ...named, 'manifest.webmanifest', 'quillorn.png', 'icons/quillorn-192.png', 'icons/quillorn-512.png'];
const address = file => new URL(file, self.location).href;
const pageAddresses = [address(page), address('index.html')];
const own = new Set([...files.map(address), ...pageAddresses]);

// The files named by their contents come from the browser's own cache when
// the page has just downloaded them: a first visit downloads each once. What
// that cache holds may be a failure, though (a 404 met during an upload, say):
// then the file is asked for again.
const keep = async (cache, file) => {
  const byContents = named.includes(file);
  let response = await fetch(new Request(file, { cache: byContents ? 'force-cache' : 'no-cache' }));
  if (!response.ok && byContents)
    response = await fetch(new Request(file, { cache: 'no-cache' }));
  if (!response.ok)
    throw new Error(`${file}: ${response.status}`);
  // The page kept must be this version's, as the host sent it for this
  // address: during an upload half done, or where a CDN serves the page
  // and this worker from different versions, it may not be.
  if (file === page) {
    if (response.redirected)
      throw new Error(`${file}: redirected to ${response.url}`);
    const text = await response.clone().text();
    const missing = named.filter(name => !text.includes(name));
    if (missing.length)
      throw new Error(`${file}: another version's page, without ${missing.join(', ')}`);
  }
  await cache.put(file, response);
};

// A failed install leaves no cache of its own behind: the next version's
// worker would never know to delete it. A cache it found is another worker's
// of this version, which may be playing from it (a browser may install the
// same version again, and the network may go meanwhile): that one stays.
self.addEventListener('install', event => {
  event.waitUntil((async () => {
    const found = await caches.has(cacheName);
    const cache = await caches.open(cacheName);
    try {
      await Promise.all(files.map(file => keep(cache, file)));
    } catch (error) {
      if (!found)
        await caches.delete(cacheName);
      throw error;
    }
    await self.skipWaiting();
  })());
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
  const url = new URL(request.url);
  const bare = url.origin + url.pathname;
  // The game's page, also with a query (a portal's, say): from the network,
  // or offline this version's copy.
  if (pageAddresses.includes(bare)) {
    event.respondWith(fetch(request).catch(() => caches.match(page, { cacheName }).then(kept => kept || Response.error())));
    return;
  }
  // Another page or file of the folder is the host's to answer.
  if (!own.has(request.url))
    return;
  event.respondWith(caches.match(request, { cacheName }).then(kept => kept || fetch(request)));
});
