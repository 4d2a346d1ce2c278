// The page's side of web/platform.cpp, linked in with --js-library.
mergeInto(LibraryManager.library, {
  // The picture between its decode and its upload, and nowhere else.
  $decoded: { picture: undefined },

  // Start-up waits here, through Asyncify, the page's thread free meanwhile.
  DecodePicture__deps: ['$Asyncify', '$decoded'],
  DecodePicture: function (bytes, size, premultiply, width, height) {
    return Asyncify.handleAsync(async () => {
      try {
        // Rows bottom first, as the library keeps them in a texture.
        const picture = await createImageBitmap(new Blob([HEAPU8.slice(bytes, bytes + size)]), {
          imageOrientation: 'flipY',
          premultiplyAlpha: premultiply ? 'premultiply' : 'none',
          colorSpaceConversion: 'none',
        });
        decoded.picture = picture;
        HEAP32[width >> 2] = picture.width;
        HEAP32[height >> 2] = picture.height;
        return 1;
      } catch (error) {
        return 0;
      }
    });
  },

  UploadPicture__deps: ['$decoded', '$GL'],
  UploadPicture: function (texture) {
    const picture = decoded.picture;
    decoded.picture = undefined;
    if (texture) {
      const bound = GLctx.getParameter(GLctx.TEXTURE_BINDING_2D);
      GLctx.bindTexture(GLctx.TEXTURE_2D, GL.textures[texture]);
      GLctx.texSubImage2D(GLctx.TEXTURE_2D, 0, 0, 0, GLctx.RGBA, GLctx.UNSIGNED_BYTE, picture);
      GLctx.bindTexture(GLctx.TEXTURE_2D, bound);
    }
    picture.close();
    return texture ? 1 : 0;
  },

  TellThePageStartUpIsOver: function () {
    // Quoted: the Closure Compiler renames what it sees spelt out.
    if (Module['onStartedUp']) Module['onStartedUp']();
  },
});
