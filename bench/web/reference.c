// The least page that does the browser build's job: a 640x480 WebGL canvas
// cleared to the menu's blue on every frame, on Emscripten's HTML5 and GL
// interfaces. bench/web.mjs times it beside the game.
#include <stdio.h>

#include <GLES2/gl2.h>
#include <emscripten/html5.h>

static EM_BOOL Frame(double time, void *user)
{
    (void)time;
    (void)user;
    glClearColor(31 / 255.0f, 131 / 255.0f, 194 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return EM_TRUE;
}

int main(void)
{
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    emscripten_set_canvas_element_size("#canvas", 640, 480);
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context("#canvas", &attributes);
    if (context <= 0)
    {
        puts("Error creating the WebGL context.");
        return 1;
    }
    emscripten_webgl_make_context_current(context);
    emscripten_request_animation_frame_loop(Frame, NULL);
    return 0;
}
