# Makes Allegro's software scanline drawers again, in the Allegro source
# folder that it runs in, without their specialised copies
# (allegro/11-scanline-drawers-without-specialised-copies.patch): a third of
# the program, for drawing memory bitmaps faster, which the game does not.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} misc/make_scanline_drawers.py --generic
                OUTPUT_FILE src/scanline_drawers.inc.new RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Generating Allegro's scanline drawers failed")
endif()
file(RENAME src/scanline_drawers.inc.new src/scanline_drawers.inc)
