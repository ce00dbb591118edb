# Helpers shared by every area: one static library per engine folder, one
# GoogleTest executable per test folder, one benchmark executable per bench folder.

# vorn_area(NAME SOURCES src... [DEPS target...])
# Builds the static library vorn_NAME; include paths are relative to engine/.
function(vorn_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/engine ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" " " _deps "${A_DEPS}")
  set_property(GLOBAL APPEND PROPERTY VORN_AREA_GRAPH "area ${name} ${_folder} ${_deps}")
  if(NOT A_SOURCES)
    # An area with headers only (or none yet) still gives its include path and deps.
    add_library(vorn_${name} INTERFACE)
    target_include_directories(vorn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(vorn_${name} INTERFACE ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY VORN_AREAS vorn_${name})
    return()
  endif()
  # Sanitizer test trees link hundreds of test programs; with the engine in shared
  # libraries each program is small, and the tree stays a few GB instead of ten.
  if(VORN_SANITIZE)
    add_library(vorn_${name} SHARED ${A_SOURCES})
  else()
    add_library(vorn_${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(vorn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
  target_link_libraries(vorn_${name} PUBLIC ${A_DEPS})
  # An area's sources compile a few at a time as one unit: their headers and the templates
  # they share are compiled once per batch instead of once per file (most of a build's time).
  set_target_properties(vorn_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  set_property(GLOBAL APPEND PROPERTY VORN_AREAS vorn_${name})
endfunction()

# vorn_program_defaults(TARGET): what every executable of the tree links besides its own code.
function(vorn_program_defaults target)
  if(TARGET vorn_sanitizer_defaults)
    target_link_libraries(${target} PRIVATE vorn_sanitizer_defaults)
  endif()
endfunction()

# What every test file is compiled with, the shared header's own unit included.
function(vorn_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VORN_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# GoogleTest's headers take a third of a test file's compile time in the sanitizer tree, and
# every test file includes them: there they are compiled once, into a header every test
# shares. Optimised trees do without: GCC takes the standard headers' code read from such a
# header for the file's own and warns about it (false -Warray-bounds). SDL's flags define
# _REENTRANT (a no-op beside C++'s _GNU_SOURCE), and a header compiled without it would not be
# taken by the tests that use SDL, so every test file defines it. A file whose flags still do
# not match reads the headers as usual.
function(vorn_test_header target)
  if(NOT VORN_SANITIZE)
    return()
  endif()
  if(NOT TARGET vorn_test_header)
    set(_source ${PROJECT_BINARY_DIR}/vorn_test_header.cpp)
    file(WRITE ${_source} "")
    add_library(vorn_test_header OBJECT ${_source})
    target_link_libraries(vorn_test_header PRIVATE GTest::gtest)
    vorn_test_definitions(vorn_test_header)
    target_compile_definitions(vorn_test_header PRIVATE _REENTRANT)
    target_precompile_headers(vorn_test_header PRIVATE
      <gtest/gtest.h> <string> <vector> <memory> <functional> <map> <unordered_map> <chrono> <thread>)
  endif()
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  target_precompile_headers(${target} REUSE_FROM vorn_test_header)
endfunction()

# vorn_gtest(NAME [EACH_CASE] SOURCES src... [DEPS target...])
# A GoogleTest executable, registered with CTest as one test that runs all its cases in one
# process: under the sanitizers a process takes longer to start than most cases take to run.
# EACH_CASE registers its cases one by one instead, for programs whose cases mostly wait on
# other processes (a game server, the built program) and so gain from running side by side.
# One case of any program: `PROGRAM --gtest_filter='Suite.Case'`.
function(vorn_gtest name)
  cmake_parse_arguments(A "EACH_CASE" "" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  vorn_program_defaults(${name})
  vorn_test_definitions(${name})
  vorn_test_header(${name})
  set(_environment "VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORN_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(A_EACH_CASE)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "${_environment}")
  else()
    # Runs through the target's CROSSCOMPILING_EMULATOR (the X server wrapper) when it has one.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_environment}")
  endif()
endfunction()

# vorn_bench(NAME SOURCES src... [DEPS target...])
function(vorn_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  if(VORN_SANITIZE)
    # Benchmarks are timed in the optimised tree; here they are only kept compiling, and the
    # checks' instrumentation would double what they cost to build.
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
macro(vorn_add_subfolders)
  file(GLOB _vorn_children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vorn_children)
  foreach(_child ${_vorn_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
