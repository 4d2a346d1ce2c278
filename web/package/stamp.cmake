# Lays out the site for the program just built in <game build>/web/site: the
# program and data.dat named by the start of their SHA-256, as web bundlers
# name files, so that no host or cache can pair one version's page or
# program with another's files; and the page and its service worker, which
# name them so and know each size, for the progress bar. The worker's cache is
# named by the version and by all of it.
#   cmake -DSOURCE=web/package -DBUILD=<game build> -DVERSION=x.y.z -DGZIP=gzip -DBROTLI=brotli -P stamp.cmake
foreach(file js wasm data)
  set(path ${BUILD}/quillorn.${file})
  if(file STREQUAL js)
    set(path ${BUILD}/web/quillorn.js)
  elseif(file STREQUAL data)
    set(path ${BUILD}/data.dat)
  endif()
  string(TOUPPER ${file} name)
  file(SHA256 ${path} hash)
  string(SUBSTRING ${hash} 0 16 QUILLORN_${name}_HASH)
  file(SIZE ${path} QUILLORN_${name}_SIZE)
  string(APPEND all ${hash})
endforeach()
math(EXPR QUILLORN_DOWNLOAD_SIZE "${QUILLORN_JS_SIZE} + ${QUILLORN_WASM_SIZE} + ${QUILLORN_DATA_SIZE}")
# The page's and the worker's own sources, and what else the worker keeps.
foreach(source index.html page.js sw.js manifest.webmanifest)
  file(SHA256 ${SOURCE}/${source} hash)
  string(APPEND all ${hash})
endforeach()
file(SHA256 ${SOURCE}/../../icons/64x64/quillorn.png hash)
string(APPEND all ${hash})
string(SHA256 QUILLORN_CONTENT_HASH "${all}")
string(SUBSTRING ${QUILLORN_CONTENT_HASH} 0 16 QUILLORN_CONTENT_HASH)
set(PROJECT_VERSION ${VERSION})
set(site ${BUILD}/web/site)
file(REMOVE_RECURSE ${site})
# The page's script, shortened (web/package/CMakeLists.txt), goes into the
# page as it stands: configure_file does not read the names in a value it
# writes.
file(READ ${BUILD}/web/page.js QUILLORN_PAGE_SCRIPT)
configure_file(${SOURCE}/index.html ${site}/index.html @ONLY)
configure_file(${SOURCE}/sw.js ${site}/sw.js @ONLY)
file(COPY_FILE ${BUILD}/web/quillorn.js ${site}/quillorn.${QUILLORN_JS_HASH}.js)
file(COPY_FILE ${BUILD}/quillorn.wasm ${site}/quillorn.${QUILLORN_WASM_HASH}.wasm)
file(COPY_FILE ${BUILD}/data.dat ${site}/data.${QUILLORN_DATA_HASH}.dat)
# Beside the page, the program and its script, the same compressed, for a
# host that sends such a copy to a browser that takes it (nginx's
# gzip_static and brotli_static, Apache's content negotiation): the same
# bytes on every build, no host's own compression needed. data.dat holds a
# PNG, which compresses no further.
foreach(name index.html quillorn.${QUILLORN_JS_HASH}.js quillorn.${QUILLORN_WASM_HASH}.wasm)
  execute_process(COMMAND ${GZIP} -9 -n -c ${site}/${name} OUTPUT_FILE ${site}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${BROTLI} -q 11 -c ${site}/${name} OUTPUT_FILE ${site}/${name}.br COMMAND_ERROR_IS_FATAL ANY)
endforeach()
