# Writes OUTPUT, a C++ source that holds each icon PNG of ICONS (a folder of
# SIZExSIZE/quillorn.png) as bytes, for the Linux game to put on its window:
# they are in the program itself, so the window has them whatever data.dat
# holds, or whether it is there at all. Written again only when it differs.
#
#   quillorn_embed_icons(ICONS OUTPUT)
function(quillorn_embed_icons ICONS OUTPUT)
  file(GLOB pictures RELATIVE ${ICONS} ${ICONS}/*/quillorn.png)
  # Smallest first.
  list(SORT pictures COMPARE NATURAL)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(picture IN LISTS pictures)
    string(REGEX MATCH "^([0-9]+)x([0-9]+)/" size "${picture}")
    if(NOT size OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      message(FATAL_ERROR "${ICONS}/${picture}: an icon's folder is named SIZExSIZE, the same size twice")
    endif()
    set(edge ${CMAKE_MATCH_1})
    file(READ ${ICONS}/${picture} bytes HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "// ${picture}\nconst unsigned char png${index}[] = {\n    ${bytes}};\n")
    string(APPEND entries "    {${edge}, png${index}, sizeof png${index}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    message(FATAL_ERROR "${ICONS} holds no SIZExSIZE/quillorn.png")
  endif()
  string(CONFIGURE [[// Written by cmake/embed-icons.cmake from icons/.
#include "icons.h"

namespace
{
@arrays@} // namespace

const icons::Icon icons::all[] = {
@entries@};
const std::size_t icons::count = sizeof icons::all / sizeof icons::all[0];
]] content @ONLY)
  # Unchanged, it stays as it is, and nothing is compiled again.
  if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} written)
  endif()
  if(NOT content STREQUAL written)
    file(WRITE ${OUTPUT} "${content}")
  endif()
endfunction()
