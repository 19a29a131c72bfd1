# Reads every #include "..." of the product's folders and fails when one
# reaches a folder that the including folder may not use. Dependencies run
# one way: platform <- util <- archive <- runtime <- launcher; the packer
# uses archive, util and platform only. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P tests/layering/check_includes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(allowed_platform platform)
set(allowed_util platform util)
set(allowed_archive platform util archive)
set(allowed_runtime platform util archive runtime)
set(allowed_launcher platform util archive runtime launcher)
set(allowed_packer platform util archive packer)
set(folders platform util archive runtime launcher packer)

set(problems "")
set(checked 0)
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
  foreach(source ${sources})
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      math(EXPR checked "${checked} + 1")
      string(FIND "${included}" "/" slash)
      if(slash LESS 1)
        string(APPEND problems "\n  ${source}: \"${included}\" names no folder")
        continue()
      endif()
      string(SUBSTRING "${included}" 0 ${slash} target)
      list(FIND allowed_${folder} ${target} found)
      if(found LESS 0)
        string(APPEND problems "\n  ${source} includes \"${included}\": ${folder}/ may not use ${target}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no #include found below ${SOURCE_DIR}: nothing was checked")
endif()
if(problems)
  message(FATAL_ERROR "includes against the direction of the layers:${problems}")
endif()
message(STATUS "${checked} includes checked, all one way")
