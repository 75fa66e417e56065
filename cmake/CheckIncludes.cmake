# Refuses an include that climbs out of a folder: `#include "../window/TabChipModel.hpp"` in a core
# file would compile, since a quoted include is looked up beside the file first, and so would
# `<store/../window/...>` through a layer's link to its folder. Either gets round the layers'
# include paths. Our own files include by the path their layer sees ("window/TabChipModel.hpp").
#
#   cmake -DQV_SCAN_ROOT=<folder> [-DQV_STAMP=<file>] -P CheckIncludes.cmake
#
# Fails with each offending line when one is found; else touches QV_STAMP, if given.
if(NOT QV_SCAN_ROOT)
  message(FATAL_ERROR "CheckIncludes.cmake: set QV_SCAN_ROOT")
endif()
file(GLOB_RECURSE files ${QV_SCAN_ROOT}/*.cpp ${QV_SCAN_ROOT}/*.hpp ${QV_SCAN_ROOT}/*.h ${QV_SCAN_ROOT}/*.c
     ${QV_SCAN_ROOT}/*.in)
list(SORT files)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.[/\\\\]")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH shown ${QV_SCAN_ROOT} ${file})
    string(STRIP "${line}" line)
    string(APPEND found "\n  ${shown}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "An include climbs out of its folder; include by the layer path instead:${found}")
endif()
if(QV_STAMP)
  file(TOUCH ${QV_STAMP})
endif()
