# Packs the files of ASSETS (a folder) into OUTPUT, a ZIP, the same bytes on
# every build: the members in sorted order, each read-write for its owner and
# readable by all, all dated 2000-01-01 in UTC, and without the extra fields
# that would record the files' owners and times. The date is fixed, not the
# commit's: the archive is packed again only when an asset changes, so it
# must not depend on the commit it was first packed at (and a browser keeps
# it across versions whose assets are the same: its name is its hash).
#
#   cmake -DZIP=zip -DASSETS=data -DOUTPUT=data.dat -P pack-data.cmake
file(GLOB_RECURSE members RELATIVE ${ASSETS} ${ASSETS}/*)
list(SORT members)
set(stage ${OUTPUT}.stage)
file(REMOVE_RECURSE ${stage} ${OUTPUT})
foreach(member IN LISTS members)
  get_filename_component(folder ${member} DIRECTORY)
  file(COPY ${ASSETS}/${member} DESTINATION ${stage}/${folder}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
set(date "2000-01-01 00:00:00")
# The result is checked by hand: Debian 11's CMake (the Linux tarball's
# build) predates COMMAND_ERROR_IS_FATAL.
execute_process(COMMAND env TZ=UTC touch -d ${date} ${members} WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(NOT failed)
  execute_process(COMMAND env TZ=UTC ${ZIP} -q -X -D -9 ${OUTPUT} ${members} WORKING_DIRECTORY ${stage}
                  RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "Packing ${OUTPUT} failed: ${failed}")
endif()
file(REMOVE_RECURSE ${stage})
