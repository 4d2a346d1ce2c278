/* Emscripten before 3.1.30 lacks EM_JS_DEPS; the game's link names the same
 * library functions itself (scripts/build-web). */
#include <emscripten/em_js.h>
#ifndef EM_JS_DEPS
#define EM_JS_DEPS(tag, deps) extern int quillorn_em_js_deps_##tag
#endif
