# The fuzz targets in the tests of a build that is not itself the fuzz build: when clang is
# there, the targets are built in BUILD/fuzz-build (clang, the sanitizers, libFuzzer) and each
# runs as a test with a fixed seed and a fixed number of runs over its seeds.
find_program(KELVO_CLANG clang)
find_program(KELVO_CLANGXX clang++)
if(NOT KELVO_CLANG OR NOT KELVO_CLANGXX)
  message(STATUS "clang not found: the fuzz targets are not built")
  return()
endif()

include(ExternalProject)
set(KELVO_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz-build)
ExternalProject_Add(kelvo_fuzzers
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KELVO_FUZZ_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${KELVO_CLANG} -DCMAKE_CXX_COMPILER=${KELVO_CLANGXX}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON
             -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${KELVO_FUZZ_BINARY_DIR} --target fuzzers
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# name and runs: the runs keep each test to a few seconds.
set(_fuzz_runs registry=100000 adapterconfig=100000 hostwire=150 intelhex=100000 romimage=200000
               ozvportini=3000 providerlist=10000 mailservers=2000 mailreplies=20000
               usbstart=500)
foreach(_entry IN LISTS _fuzz_runs)
  string(REPLACE "=" ";" _pair ${_entry})
  list(GET _pair 0 _name)
  list(GET _pair 1 _runs)
  add_test(NAME fuzz_${_name}
           COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run.sh ${KELVO_FUZZ_BINARY_DIR}/fuzz/fuzz_${_name}
                   ${CMAKE_SOURCE_DIR}/fuzz/seeds/${_name} -seed=1 -runs=${_runs})
  set_tests_properties(fuzz_${_name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
