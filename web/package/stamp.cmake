# Writes the page and its service worker for the program just built: each
# file's URL carries the start of its SHA-256 and the page knows each size,
# for its progress bar; the cache is named by the version and by all of it.
#   cmake -DSOURCE=web/package -DBUILD=<game build> -DVERSION=x.y.z -P stamp.cmake
foreach(file js wasm data)
  set(path ${BUILD}/quillorn.${file})
  if(file STREQUAL data)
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
foreach(source index.html sw.js manifest.webmanifest)
  file(SHA256 ${SOURCE}/${source} hash)
  string(APPEND all ${hash})
endforeach()
file(SHA256 ${SOURCE}/../../packaging/icons/64x64/quillorn.png hash)
string(APPEND all ${hash})
string(SHA256 QUILLORN_CONTENT_HASH "${all}")
string(SUBSTRING ${QUILLORN_CONTENT_HASH} 0 16 QUILLORN_CONTENT_HASH)
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE}/index.html ${BUILD}/web/index.html @ONLY)
configure_file(${SOURCE}/sw.js ${BUILD}/web/sw.js @ONLY)
