// The least page that does the browser build's job before its first frame:
// a 640x480 WebGL canvas; the menu picture, fetched as a plain file, decoded
// by the browser and uploaded into a texture ready to draw; then a clear to
// the menu's blue on every frame. bench/web.mjs times it beside the game.
#include <stdio.h>

#include <GLES2/gl2.h>
#include <emscripten.h>
#include <emscripten/html5.h>

static EM_BOOL Frame(double time, void *user)
{
    (void)time;
    (void)user;
    glClearColor(31 / 255.0f, 131 / 255.0f, 194 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return EM_TRUE;
}

EMSCRIPTEN_KEEPALIVE void Start(void)
{
    emscripten_request_animation_frame_loop(Frame, NULL);
}

// Into the bound texture, then Start; a failure is left to the console.
EM_JS(void, LoadPicture, (const char *path), {
    fetch(UTF8ToString(path))
        .then(response => response.blob())
        .then(createImageBitmap)
        .then(picture => {
            GLctx.texImage2D(GLctx.TEXTURE_2D, 0, GLctx.RGBA, GLctx.RGBA, GLctx.UNSIGNED_BYTE, picture);
            _Start();
        });
});

int main(void)
{
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    // The canvas the game's page asks for: Emscripten's defaults add alpha
    // and a multisampled back buffer, which cost this page time at its first
    // frame that the game never pays. bench/web.mjs checks that both match.
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_TRUE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    emscripten_set_canvas_element_size("#canvas", 640, 480);
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context("#canvas", &attributes);
    if (context <= 0)
    {
        puts("Error creating the WebGL context.");
        return 1;
    }
    emscripten_webgl_make_context_current(context);
    // WebGL 1 draws a texture of any size that has clamped edges and no mipmaps.
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    LoadPicture("menu_bg.png");
    return 0;
}
