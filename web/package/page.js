// The page's script. The build writes it into index.html (a round trip
// fewer on a slow link); this version's file names come from the page's
// "build" element.
'use strict';
(() => {
  const screen = document.getElementById('screen');
  const canvas = document.getElementById('canvas');
  const loading = document.getElementById('loading');
  const progress = document.getElementById('progress');
  const progressText = document.getElementById('progress-text');
  const problem = document.getElementById('problem');
  const status = document.getElementById('status');
  const controls = document.getElementById('controls');
  document.getElementById('stuck').remove();
  // This version's files, named by their contents, so that no host or cache
  // ever pairs one version's page or program with another's files: a page
  // that meets none of its own files says so. The build writes them into the
  // page, with their sizes, and the address of this version's worker.
  const { files, worker: workerPath } = JSON.parse(document.getElementById('build').textContent);

  // A player has no terminal: the game's status lines go under the canvas too.
  const print = line => {
    console.log(line);
    const shown = document.createElement('div');
    shown.textContent = line;
    status.append(shown);
  };
  // The tab's icon and the manifest, once nothing the first frame needs is
  // still coming.
  const addIconAndManifest = () => {
    const icon = document.getElementById('icon');
    if (icon) {
      document.getElementById('no-icon').remove();
      document.head.insertAdjacentHTML('beforeend', icon.textContent);
      icon.remove();
    }
  };
  // A message that may be withdrawn, once what it said has passed, and
  // whether the first frame has shown.
  let passing = false;
  let shownFirst = false;
  // A reload mends what a host in the middle of an update, or a network
  // that failed, got wrong: the problem then offers one.
  const explain = (text, { reload = false } = {}) => {
    addIconAndManifest();
    if (passing) {
      problem.replaceChildren();
      passing = false;
    }
    if (!problem.firstChild) {
      const alert = document.createElement('div');
      alert.setAttribute('role', 'alert');
      problem.append(alert);
    }
    const paragraph = document.createElement('p');
    paragraph.textContent = text;
    problem.firstChild.append(paragraph);
    if (reload && !problem.querySelector('button')) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Reload';
      button.addEventListener('click', () => location.reload());
      problem.append(button);
    }
    problem.hidden = false;
    canvas.hidden = true;
    loading.hidden = true;
  };
  const withdraw = () => {
    if (!passing)
      return;
    passing = false;
    problem.replaceChildren();
    problem.hidden = true;
    canvas.hidden = false;
    loading.hidden = shownFirst;
  };

  // The largest 4:3 size that fits the window, or the screen in full screen;
  // whole multiples of 640x480 keep their pixels sharp.
  const fit = () => {
    const full = document.fullscreenElement === screen;
    // Off full screen the control bar stays in view under the canvas.
    const bar = controls.offsetHeight ? controls.offsetHeight + 8 : 0;
    const room = full ? [innerWidth, innerHeight] : [document.documentElement.clientWidth - 16, innerHeight - 16 - bar];
    const scale = Math.max(0.1, Math.min(room[0] / 640, room[1] / 480));
    const root = document.documentElement.style;
    root.setProperty('--width', `${Math.floor(640 * scale)}px`);
    root.setProperty('--height', `${Math.floor(480 * scale)}px`);
    canvas.classList.toggle('sharp', Number.isInteger(scale));
  };
  const fullscreen = document.getElementById('fullscreen');
  fullscreen.hidden = !document.fullscreenEnabled;
  fullscreen.addEventListener('click', () => screen.requestFullscreen().catch(() => {}));
  fit();
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);

  // The bar shows the share of the program and data.dat received.
  const received = { program: 0, wasm: 0, archive: 0 };
  const total = Object.values(files).reduce((sum, file) => sum + file.size, 0);
  // A step that makes no progress for a while says so, and the message goes
  // once it moves again: no byte for 30 s while downloading (a slow
  // connection still brings some every second), no first frame 60 s after
  // the last byte. A test may shorten them.
  const patience = window.quillornPatience ?? { download: 30, start: 60 };
  let watchdog;
  const watch = () => {
    clearTimeout(watchdog);
    withdraw();
    if (shownFirst || !problem.hidden)
      return;
    const downloading = Object.keys(files).some(file => received[file] < files[file].size);
    const seconds = downloading ? patience.download : patience.start;
    watchdog = setTimeout(() => {
      if (!problem.hidden || shownFirst)
        return;
      explain(downloading
        ? `The game's download has made no progress for ${seconds} s: the connection may have dropped. It goes on if it comes back, or reload the page.`
        : `The game has downloaded, but has not started after ${seconds} s. The browser may be short of memory: close other tabs and reload the page.`,
      { reload: true });
      passing = true;
    }, seconds * 1000);
  };
  const advance = (file, bytes) => {
    received[file] = Math.min(files[file].size, bytes);
    watch();
    const done = Object.values(received).reduce((sum, count) => sum + count, 0);
    progress.value = done;
    progressText.textContent = `Loading ${Math.floor((100 * done) / total)}%`;
  };
  // A download whose body is counted as it arrives.
  const download = async file => {
    const response = await fetch(files[file].url);
    if (!response.ok)
      throw new Error(response.status === 404 ? "it is not on the server (404): the game may be in the middle of an update; reload in a moment"
                                              : `the server answered ${response.status} ${response.statusText}`);
    let length = 0;
    const counter = new TransformStream({
      transform(chunk, onward) {
        length += chunk.length;
        advance(file, length);
        onward.enqueue(chunk);
      },
    });
    return new Response(response.body.pipeThrough(counter), { headers: response.headers });
  };
  // A download that broke off: Chromium and WebKit reject with a TypeError,
  // Firefox, once the body has begun, with an AbortError.
  const reasonOf = error => (error instanceof TypeError || error?.name === 'AbortError' ? 'the download failed' : error.message);

  // Without WebGL the library's window cannot open, and it fails in a way the
  // game never hears of: the game is not started at all, and nothing of it is
  // downloaded for nothing. The check makes the game's own context, asking
  // what the program asks (the tests hold the two to it), so the program gets
  // this one back instead of making a second, which would take as long again.
  if (!canvas.getContext('webgl', { alpha: false, depth: true, stencil: false, antialias: false })) {
    explain('This browser has no WebGL, which the game draws with, so the game cannot start. ' +
            'Turn on hardware acceleration in its settings, or try another browser.');
    return;
  }

  // data.dat is fetched beside the program. Without it the game starts all
  // the same, and stops with its own line, as it does on the desktop.
  const archive = download('archive').then(response => response.arrayBuffer()).catch(error => {
    explain(`The game's data file, ${files.archive.name}, could not be loaded: ${reasonOf(error)}.`, { reload: true });
    return null;
  });
  // The program's code, compiled as it arrives where the browser can.
  // Browsers compile only what is served as application/wasm: a host that
  // says otherwise is told so, rather than that the download failed.
  const compile = async () => {
    const response = await download('wasm');
    const type = response.headers.get('Content-Type') ?? '';
    if (!/^application\/wasm\s*(;|$)/i.test(type))
      throw new Error(`the server sent it as ${type || 'a file of no type'}, and browsers take it only as application/wasm: ` +
                      'the site must serve .wasm files as application/wasm');
    if (WebAssembly.compileStreaming)
      return WebAssembly.compileStreaming(response);
    return WebAssembly.compile(await response.arrayBuffer());
  };
  const code = compile().catch(error => {
    explain(`The game itself, ${files.wasm.name}, could not be loaded: ${reasonOf(error)}.`, { reload: true });
    return null;
  });

  watch();
  // From the program's start until it ends.
  let running = false;
  // Settled when the game's first frame shows.
  let shown;
  const firstFrame = new Promise(resolve => {
    shown = resolve;
  });
  window.Module = {
    canvas,
    print,
    printErr: line => console.warn(line),
    locateFile: path => (path === files.wasm.name ? files.wasm.url : path),
    instantiateWasm: (imports, ready) => {
      code.then(async module => module && ready(await WebAssembly.instantiate(module, imports), module))
        .catch(error => explain(`The game could not start: ${error.message}.`));
      return {};
    },
    preRun: [() => {
      Module.addRunDependency(files.archive.name);
      archive.then(bytes => {
        // Not stored, it is missing, and the game stops with its own line.
        try {
          if (bytes)
            Module.FS_createDataFile('.', files.archive.name, new Uint8Array(bytes), true, true, true);
        } catch (error) {
          explain(`The game's data file, ${files.archive.name}, could not be stored: ${error.message}.`);
        }
        Module.removeRunDependency(files.archive.name);
      });
    }],
    onRuntimeInitialized: () => {
      running = true;
    },
    // The program's start-up is done (it waits for the browser to decode its
    // pictures on the way), and its loop draws the first frame at once,
    // before the browser's next frame; the canvas then takes the bar's place.
    onStartedUp: () => {
      requestAnimationFrame(() => {
        if (!running)
          return;
        shownFirst = true;
        watch();
        loading.hidden = true;
        shown();
      });
    },
    onExit: code => {
      running = false;
      if (code !== 0)
        explain(`The game stopped with status ${code}.` + (status.lastChild ? ` Its last line: ${status.lastChild.textContent}` : ''));
    },
    onAbort: what => {
      running = false;
      explain(`The game stopped on an error: ${what}`);
    },
  };

  // The browser may take the drawing context back: a phone switching apps,
  // a graphics driver restarting. The library cannot make its textures again,
  // so a context given back draws nothing either: only a reload helps, and
  // the message stays until then.
  canvas.addEventListener('webglcontextlost', () => {
    explain("The game's picture is lost: the browser took back its graphics (WebGL) context, " +
            'as it may when the device is short of memory, another app needed it, or the graphics driver restarted. ' +
            'Reload the page to play on.', { reload: true });
  });
  // Leaving the page, for good or into the browser's back/forward cache, is
  // the close request: the game shuts down, printing its stop lines. pagehide
  // comes on every way of leaving, where some mobile browsers never send
  // beforeunload. The program's exit throws to stop it: no error.
  window.addEventListener('pagehide', () => {
    if (!running)
      return;
    running = false;
    try {
      Module._LeavePage();
    } catch (error) {
      if (error?.name !== 'ExitStatus')
        throw error;
    }
  });
  // A page kept in that cache has no game any more: it starts afresh.
  window.addEventListener('pageshow', event => {
    if (event.persisted)
      location.reload();
  });

  // Only errors of the page's own files and the program's stop the game.
  // Other scripts on the page (a portal's, say) are theirs: the game runs on.
  const ownFiles = [files.program.url, files.wasm.url];
  const ownAddresses = [location.href.split(/[?#]/)[0], ...ownFiles.map(file => new URL(file, location.href).href)];
  // The addresses of the scripts in an error's stack, as each engine writes
  // its lines: "at f (address:line:column)" or "f@address:line:column".
  const scriptsIn = stack => [...stack.matchAll(/([a-z][\w+.-]*:[^\s()@]*?):\d+:\d+/g)].map(found => found[1]);
  // A promise of this page's own that failed unhandled, before the game got
  // under way, would leave the page loading for good.
  window.addEventListener('unhandledrejection', event => {
    const stack = String(event.reason?.stack ?? '');
    if (!running && problem.hidden && event.reason?.name !== 'ExitStatus' && scriptsIn(stack).some(script => ownAddresses.includes(script)))
      explain(`The game could not start: ${event.reason?.message ?? event.reason}.`);
  });

  // An error from the program's own files has stopped it.
  window.addEventListener('error', event => {
    const file = event.filename ? new URL(event.filename).pathname.split('/').pop() : '';
    if (!ownFiles.includes(file))
      return;
    if (event.error?.name === 'ExitStatus')
      event.preventDefault();
    else
      explain(`The game stopped on an error: ${event.message}`);
  });

  const program = document.createElement('script');
  program.src = files.program.url;
  program.onload = () => advance('program', files.program.size);
  program.onerror = () => explain(`The game itself, ${files.program.name}, could not be loaded from the server.`, { reload: true });
  document.body.append(program);

  // Once the game shows its first frame, this version's files are kept for
  // playing offline; a newer version at the same address replaces them. Not
  // sooner: the worker's downloads, and the browser compiling the program's
  // script as the worker keeps it, would take the cores the game starts on.
  // Each version registers its worker under an address of its own, so that a
  // new page installs its worker at once, also after a try that failed: left
  // to itself, Chromium checks for a new worker only when it sees fit, and
  // until then offline play would run the version before.
  const worker = new URL(workerPath, location.href).href;
  const ended = trying => new Promise(resolve => {
    const check = () => {
      if (trying.state === 'activated' || trying.state === 'redundant')
        resolve();
    };
    trying.addEventListener('statechange', check);
    check();
  });
  const keepThisVersion = async () => {
    const registration = await navigator.serviceWorker.register(worker);
    // A try of this same worker begun by the page before a reload (one that
    // met an upload half done, say) is joined, not begun again: once it has
    // ended, a failed one is begun again. Registering begins it, where
    // update() would check the active worker's address, the old version's.
    const trying = registration.installing ?? registration.waiting;
    if (trying)
      await ended(trying);
    if (registration.active?.scriptURL !== worker)
      await navigator.serviceWorker.register(worker);
  };
  firstFrame.then(addIconAndManifest);
  if ('serviceWorker' in navigator)
    firstFrame.then(keepThisVersion).catch(() => {});
})();
