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
  get_filename_component(name ${patch} NAME)
  # Each says what it does, why, and whether upstream gets it: a patch for
  # the browser alone is not owed to upstream, and says so in both places.
  file(READ ${patch} text)
  string(REGEX MATCH "^(.*)\n---\n" header "${text}")
  foreach(field Description Author Forwarded Last-Update)
    if(NOT header MATCHES "\n${field}: [^\n]+" AND NOT header MATCHES "^${field}: ")
      message(FATAL_ERROR "${name} has no ${field}: line in its header")
    endif()
  endforeach()
  string(REGEX MATCH "\nForwarded: ([^\n]+)" forwarded "${header}")
  set(forwarded "${CMAKE_MATCH_1}")
  if(header MATCHES "\n Upstream: not needed")
    set(for_upstream FALSE)
  else()
    set(for_upstream TRUE)
  endif()
  if(for_upstream AND forwarded STREQUAL "not-needed")
    message(FATAL_ERROR "${name} says Forwarded: not-needed, but its Upstream: line does not say not needed")
  elseif(NOT for_upstream AND NOT forwarded STREQUAL "not-needed")
    message(FATAL_ERROR "${name} is not needed upstream, but says Forwarded: ${forwarded}")
  endif()
  execute_process(COMMAND patch -p1 --forward --batch --fuzz=0 -i ${patch}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${name} does not apply to these sources as it stands:\n${output}")
  endif()
endforeach()
