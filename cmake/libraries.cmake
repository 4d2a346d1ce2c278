# What the library recipes (linux/, windows/, web/ and tests/fuzz/libraries)
# share: the check that the sources are there, each library's tarball as
# scripts/lib/third-party.sha256 pins it, the flag that keeps build paths out of
# the libraries, and the build of each library that the game's builds take
# alike. Included first by each recipe; each recipe's key in
# scripts/lib/libraries.sh covers this file too.
include(ExternalProject)

set(QUILLORN_THIRD_PARTY "" CACHE PATH "Folder holding the library tarballs that scripts/lib/third-party.sha256 names")
if(NOT IS_DIRECTORY "${QUILLORN_THIRD_PARTY}")
  message(FATAL_ERROR "QUILLORN_THIRD_PARTY must name the folder of the library tarballs")
endif()

# quillorn_tarball_<library>, by the name before the version, in lower case,
# and quillorn_hash_<library>, its checksum, which the build checks itself,
# whoever fetched the tarball: a new release of a library is one line of the
# checksums, not one per recipe.
set(checksums ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/third-party.sha256)
if(NOT EXISTS ${checksums})
  message(FATAL_ERROR "No ${checksums}")
endif()
file(STRINGS ${checksums} pinned)
foreach(line IN LISTS pinned)
  if(NOT line MATCHES "^([0-9a-f]+)  (([A-Za-z0-9]+)-[0-9.]+\\.tar\\.xz)$")
    message(FATAL_ERROR "Not a line of a tarball in ${checksums}: ${line}")
  endif()
  string(TOLOWER ${CMAKE_MATCH_3} library)
  set(tarball ${QUILLORN_THIRD_PARTY}/${CMAKE_MATCH_2})
  set(sum ${CMAKE_MATCH_1})
  # A repacking of a project's own archive, whose files matched when it was
  # fetched, has its own checksum noted beside it.
  if(EXISTS ${tarball}.sha256)
    file(STRINGS ${tarball}.sha256 sum LIMIT_COUNT 1)
  endif()
  set(quillorn_tarball_${library} ${tarball})
  set(quillorn_hash_${library} SHA256=${sum})
endforeach()

set(prefix ${CMAKE_INSTALL_PREFIX})
# The build folder's path stays out of the libraries: Allegro's logging keeps
# __FILE__. Quoted, as the folders' paths may hold spaces.
set(quillorn_map_flags "\"-ffile-prefix-map=${CMAKE_BINARY_DIR}/=\"")

# Library NAME from its tarball, installed by its own install target, with
# its licence (the file LICENCE of its sources) beside the others'. Further
# arguments go to ExternalProject_Add.
function(quillorn_add_library name licence)
  ExternalProject_Add(${name}
    URL ${quillorn_tarball_${name}}
    URL_HASH ${quillorn_hash_${name}}
    ${ARGN}
    INSTALL_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target install
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/${licence} ${prefix}/licenses/${name}.txt)
endfunction()

# zlib, static: its own CMake builds the shared and the static library at
# once, and only the static one is wanted. The arguments are its CMAKE_ARGS.
function(quillorn_add_zlib)
  ExternalProject_Add(zlib
    URL ${quillorn_tarball_zlib}
    URL_HASH ${quillorn_hash_zlib}
    CMAKE_ARGS ${ARGN}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target zlibstatic
    INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${prefix}/include ${prefix}/lib
            COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libz.a ${prefix}/lib/libz.a
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/zlib.h <BINARY_DIR>/zconf.h ${prefix}/include/
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/LICENSE ${prefix}/licenses/zlib.txt)
endfunction()

# libpng, static, on that zlib. The arguments are its CMAKE_ARGS.
function(quillorn_add_libpng)
  quillorn_add_library(libpng LICENSE
    DEPENDS zlib
    CMAKE_ARGS ${ARGN} -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF
               -DZLIB_LIBRARY=${prefix}/lib/libz.a -DZLIB_INCLUDE_DIR=${prefix}/include)
endfunction()

# PhysicsFS, static, with every archive kind on: the game accepts any of
# them. The arguments are its CMAKE_ARGS.
function(quillorn_add_physfs)
  quillorn_add_library(physfs LICENSE.txt
    CMAKE_ARGS ${ARGN} -DPHYSFS_BUILD_SHARED=OFF -DPHYSFS_BUILD_TEST=OFF -DPHYSFS_BUILD_DOCS=OFF)
endfunction()

# Allegro, static, on that PhysicsFS, with the image and PhysicsFS addons
# alone and none of its examples, tests or docs. Takes the DEPENDS, an
# optional PATCH_COMMAND, and the recipe's own CMAKE_ARGS.
function(quillorn_add_allegro)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "DEPENDS;PATCH_COMMAND;CMAKE_ARGS")
  set(patch)
  if(arg_PATCH_COMMAND)
    set(patch PATCH_COMMAND ${arg_PATCH_COMMAND})
  endif()
  quillorn_add_library(allegro LICENSE.txt
    DEPENDS ${arg_DEPENDS}
    ${patch}
    CMAKE_ARGS ${arg_CMAKE_ARGS}
      -DSHARED=OFF -DWANT_PHYSFS=ON -DPHYSFS_INCLUDE_DIR=${prefix}/include -DPHYSFS_LIBRARY=${prefix}/lib/libphysfs.a
      -DWANT_IMAGE_JPG=OFF -DWANT_IMAGE_WEBP=OFF -DWANT_IMAGE_FREEIMAGE=OFF
      -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_DEMO=OFF -DWANT_DOCS=OFF -DWANT_AUDIO=OFF
      -DWANT_VIDEO=OFF -DWANT_FONT=OFF -DWANT_TTF=OFF -DWANT_PRIMITIVES=OFF -DWANT_COLOR=OFF
      -DWANT_MEMFILE=OFF -DWANT_NATIVE_DIALOG=OFF -DWANT_OPENAL=OFF)
endfunction()
