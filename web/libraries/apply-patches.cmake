# Applies every PATCHES/*.patch, in the order of their names, to the source
# folder that it runs in: cmake -DPATCHES=folder -P apply-patches.cmake
file(GLOB patches ${PATCHES}/*.patch)
list(SORT patches)
foreach(patch ${patches})
  execute_process(COMMAND patch -p1 --forward --batch --quiet -i ${patch} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
