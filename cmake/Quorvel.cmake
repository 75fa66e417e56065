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
    add_test(NAME ${dir}/${name} COMMAND ${exe})
    set_tests_properties(${dir}/${name} PROPERTIES LABELS ${label} TIMEOUT 600)
    set_property(GLOBAL APPEND PROPERTY QV_TESTS_${label} ${exe})
  endforeach()
endfunction()
