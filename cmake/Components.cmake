# One library per component folder. Sources are picked up from the folder itself (not from
# tests/ or bench/), so adding a class needs no edit here. Tests in the folder's tests/:
#   *_test.cpp     one executable each, linked with the plain test main
#   *_guitest.cpp  one executable each, linked with the GUI test main, CTest label "gui"
# Files in tests/ that match neither pattern (fixture helpers) are compiled into every test of
# the folder.
#
# kelvo_component(NAME <target> [DEPS <libs...>] [TEST_DEPS <libs...>])
function(kelvo_component)
  cmake_parse_arguments(KC "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _srcs)
    # A component whose classes have not landed yet still links.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${KC_NAME}_empty.c)
    file(WRITE ${_srcs} "/* no sources yet */\nvoid ${KC_NAME}_empty(void) {}\n")
  endif()
  add_library(${KC_NAME} STATIC ${_srcs})
  target_link_libraries(${KC_NAME} PUBLIC ${KC_DEPS})

  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB _guitests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_guitest.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER _helpers EXCLUDE REGEX "_(gui)?test\\.cpp$")
  foreach(_t IN LISTS _tests _guitests)
    get_filename_component(_base ${_t} NAME_WE)
    set(_exe ${KC_NAME}_${_base})
    add_executable(${_exe} ${_t} ${_helpers})
    target_link_libraries(${_exe} PRIVATE ${KC_NAME} ${KC_TEST_DEPS})
    if(_t MATCHES "_guitest\\.cpp$")
      target_link_libraries(${_exe} PRIVATE kelvo_guitest_main)
      add_test(NAME ${_exe} COMMAND ${_exe})
      set_tests_properties(${_exe} PROPERTIES LABELS gui)
    else()
      target_link_libraries(${_exe} PRIVATE kelvo_test_main)
      add_test(NAME ${_exe} COMMAND ${_exe})
    endif()
    set_tests_properties(${_exe} PROPERTIES
      TIMEOUT ${KELVO_TEST_TIMEOUT}
      SKIP_RETURN_CODE 77
      ENVIRONMENT "KELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELVO_BINARY_DIR=${CMAKE_BINARY_DIR};KELVO_TIME_SCALE=${KELVO_TIME_SCALE}")
  endforeach()
endfunction()

# kelvo_test_cases(<test> <suffix> <gtest filter>): the cases of the filter (Suite.Case, several
# joined by ':') leave the test's own entry and run as the entry <test>_<suffix>. For cases that
# skip on a condition of the machine (root, a free port, a program installed): on their own,
# such a skip shows in ctest as a skipped entry (the test main's skip code), while the other
# cases of the program keep showing passes and failures as they are.
function(kelvo_test_cases TEST SUFFIX FILTER)
  get_test_property(${TEST} TIMEOUT _timeout)
  get_test_property(${TEST} ENVIRONMENT _env)
  get_test_property(${TEST} LABELS _labels)
  add_test(NAME ${TEST}_${SUFFIX} COMMAND ${TEST})
  set_tests_properties(${TEST}_${SUFFIX} PROPERTIES TIMEOUT ${_timeout} SKIP_RETURN_CODE 77
                       ENVIRONMENT "${_env};GTEST_FILTER=${FILTER}")
  if(_labels)
    set_tests_properties(${TEST}_${SUFFIX} PROPERTIES LABELS "${_labels}")
  endif()
  get_test_property(${TEST} ENVIRONMENT _env)
  string(REGEX MATCH "GTEST_FILTER=-[^;]*" _excluded "${_env}")
  if(_excluded)
    list(REMOVE_ITEM _env "${_excluded}")
    set(_excluded "${_excluded}:${FILTER}")
  else()
    set(_excluded "GTEST_FILTER=-${FILTER}")
  endif()
  set_tests_properties(${TEST} PROPERTIES ENVIRONMENT "${_env};${_excluded}")
endfunction()

# A program: a thin main.cpp in the folder, linked with the folder's library.
function(kelvo_program NAME LIB)
  add_executable(${NAME} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${NAME} PRIVATE ${LIB})
endfunction()

# Adds every child folder of the current folder that has a CMakeLists.txt.
function(kelvo_add_subdirs)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_c IN LISTS _children)
    if(IS_DIRECTORY ${_c} AND EXISTS ${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()
