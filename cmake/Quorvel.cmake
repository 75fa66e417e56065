# Helpers shared by the project's CMake files.

# Warnings are errors on our own code only; system headers come in as SYSTEM includes.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  # The fuzz build uses another compiler whose extra warnings should not stop fuzzing.
  if(NOT QV_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Collects the C++ sources of the given folders under src/ (recursively).
function(qv_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Compiles a GResource bundle into C source. Files are looked up in data/ and in the
# build's resources/ folder (generated files such as compiled translations).
function(qv_add_resources out prefix xml)
  set(c_file ${CMAKE_BINARY_DIR}/generated/${prefix}_resources.c)
  execute_process(
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-dependencies
            --sourcedir=${CMAKE_SOURCE_DIR}/data ${xml}
    OUTPUT_VARIABLE deps OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" deps "${deps}")
  list(FILTER deps EXCLUDE REGEX "^$")
  list(FILTER deps EXCLUDE REGEX "locale/")
  add_custom_command(OUTPUT ${c_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name qv_${prefix}
            --sourcedir=${CMAKE_SOURCE_DIR}/data --sourcedir=${CMAKE_BINARY_DIR}/resources
            --target=${c_file} ${xml}
    DEPENDS ${xml} ${deps} ${ARGN} VERBATIM)
  set(${out} ${c_file} PARENT_SCOPE)
endfunction()

# One test executable per tests/<dir>/*_test.cpp. The file name's ending picks the label:
# *_gui_test (needs a display), *_keyring_test (needs the Secret Service), *_net_test
# (loopback servers and proxies); everything else is a unit test.
function(qv_add_test_dir dir lib support)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    set(label unit)
    if(name MATCHES "_gui_test$")
      set(label gui)
    elseif(name MATCHES "_keyring_test$")
      set(label keyring)
    elseif(name MATCHES "_net_test$")
      set(label net)
    endif()
    string(REPLACE "/" "_" dir_id ${dir})
    set(exe test_${dir_id}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} ${support} GTest::gmock GTest::gtest)
    # Tests find committed fixtures in the source tree and the built program in the build tree.
    target_compile_definitions(${exe} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                              QV_BUILD_DIR="${CMAKE_BINARY_DIR}")
    qv_warnings(${exe})
    if(NOT QV_TEST_DEBUG_INFO AND NOT QV_SANITIZE)
      target_link_options(${exe} PRIVATE -Wl,--strip-debug)
    endif()
    add_test(NAME ${dir}/${name} COMMAND ${exe})
    set_tests_properties(${dir}/${name} PROPERTIES LABELS ${label} TIMEOUT 600)
    set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${exe})
  endforeach()
endfunction()

# --- layers ------------------------------------------------------------------------------------
# Each library of the program is one layer and owns some folders of src/. It sees on its include
# path only its own folders and, through the libraries it links, those of the layers below it, so
# an include of a higher layer does not compile. Every folder is reachable through exactly one
# layer's include folder (<build>/layers/<layer>/), which holds links to the folders it owns.

set(QV_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# Declares which folders of src/ a layer owns. Call for every layer before qv_add_layer.
function(qv_layer_folders layer)
  set_property(GLOBAL PROPERTY QV_LAYER_FOLDERS_${layer} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QV_ALL_LAYER_FOLDERS ${ARGN})
endfunction()

# Fills <build>/layers/<layer>/ with links to the layer's folders. A folder that holds a folder of
# another layer (platform/ holds platform/gtk/) is made a real folder with a link per entry, the
# other layer's folder left out; the entries are globbed again at each build so a new file is seen.
function(qv_link_layer_folders layer)
  get_property(folders GLOBAL PROPERTY QV_LAYER_FOLDERS_${layer})
  get_property(all GLOBAL PROPERTY QV_ALL_LAYER_FOLDERS)
  set(root ${QV_LAYER_ROOT}/${layer})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${folders})
    set(foreign)
    foreach(other ${all})
      if(other MATCHES "^${folder}/")
        list(APPEND foreign ${other})
      endif()
    endforeach()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT foreign)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
      continue()
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src
         ${CMAKE_SOURCE_DIR}/src/${folder}/*)
    foreach(entry ${entries})
      if(NOT entry IN_LIST foreign)
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${entry} ${root}/${entry} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
endfunction()

# The sources of a layer's folders, without those of folders another layer owns.
function(qv_layer_sources out layer)
  get_property(folders GLOBAL PROPERTY QV_LAYER_FOLDERS_${layer})
  get_property(all GLOBAL PROPERTY QV_ALL_LAYER_FOLDERS)
  qv_glob_sources(result ${folders})
  foreach(folder ${folders})
    foreach(other ${all})
      if(other MATCHES "^${folder}/" AND NOT other IN_LIST folders)
        list(FILTER result EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${other}/")
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Scans src/ for an include that climbs out of its folder (CheckIncludes.cmake says why) before
# any layer compiles; the scan runs again whenever a file of src/ changed.
function(qv_add_include_check)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
  set(stamp ${CMAKE_BINARY_DIR}/include-check.stamp)
  set(script ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DQV_SCAN_ROOT=${CMAKE_SOURCE_DIR}/src -DQV_STAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking that no include in src/ climbs out of its folder" VERBATIM)
  add_custom_target(qv_include_check DEPENDS ${stamp})
endfunction()

# Makes the layer's library quorvel_<layer> from its folders' sources and `EXTRA` sources, linked
# to `BELOW` (the layers and packages it may use). A layer without sources yet is an interface
# library, so the one above can already link it.
function(qv_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BELOW;EXTRA;EXCLUDE")
  qv_link_layer_folders(${layer})
  qv_layer_sources(sources ${layer})
  foreach(pattern ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(target quorvel_${layer})
  if(sources OR arg_EXTRA)
    add_library(${target} STATIC ${sources} ${arg_EXTRA})
    add_dependencies(${target} qv_include_check)
    target_include_directories(${target} PUBLIC ${QV_LAYER_ROOT}/${layer})
    target_link_libraries(${target} PUBLIC ${arg_BELOW})
    qv_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QV_LAYER_ROOT}/${layer})
    target_link_libraries(${target} INTERFACE ${arg_BELOW})
  endif()
endfunction()

# --- load order of the program's libraries ----------------------------------------------------
# At start the dynamic loader binds every symbol each library needs (Debian links them all with
# -z now) by looking it up in one library after the other, in load order; the program's own
# libraries come first in that order, in the order of its link line. Puts first the libraries
# that most of those look-ups end in.
#   LINKED: libraries the program links itself (names as for -l), in this order.
#   DEPENDENCIES_OF <file>: then those of the given sonames that the library <file> needs, so
#     that nothing is loaded that would not be loaded anyway.
function(qv_load_first target)
  cmake_parse_arguments(ARG "" "DEPENDENCIES_OF" "LINKED;SONAMES" ${ARGN})
  set(first)
  foreach(name ${ARG_LINKED})
    list(APPEND first -l${name})
  endforeach()
  if(ARG_DEPENDENCIES_OF AND ARG_SONAMES)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${ARG_DEPENDENCIES_OF} OUTPUT_VARIABLE headers ERROR_QUIET)
    foreach(soname ${ARG_SONAMES})
      string(REPLACE "." "\\." pattern ${soname})
      if(headers MATCHES "NEEDED +${pattern}\n")
        list(PREPEND first -l:${soname})
      endif()
    endforeach()
  endif()
  # Before the program's own archives nothing is needed yet, so --as-needed would drop them.
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed ${first} -Wl,--pop-state)
endfunction()
