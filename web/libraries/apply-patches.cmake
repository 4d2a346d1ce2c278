# Applies every PATCHES/*.patch, in the order of their names, to the source
# folder that it runs in: cmake -DPATCHES=folder -P apply-patches.cmake
# Without fuzz: a patch that no longer fits a new release of the sources
# stops the build, by its name, instead of going in askew.
file(GLOB patches ${PATCHES}/*.patch)
if(NOT patches)
  message(FATAL_ERROR "No patches in ${PATCHES}")
endif()
list(SORT patches)
foreach(patch ${patches})
  execute_process(COMMAND patch -p1 --forward --batch --fuzz=0 -i ${patch}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    get_filename_component(name ${patch} NAME)
    message(FATAL_ERROR "${name} does not apply to these sources as it stands:\n${output}")
  endif()
endforeach()
