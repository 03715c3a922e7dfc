# The layer-order check: fails when a library includes a header of a library above it.
#
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<a,b,...> -DBASE=<x,y,...> -DROOT=<folder> -P CheckLayers.cmake
#
# LAYERS: the library folders from the bottom up. A source in one of them may include headers of
#   its own folder and of the folders before it, never of one after it.
# BASE: shared trees below every layer; their sources include no header of a layer.
# ROOT: the folder holding the layers; each of its children with a CMakeLists.txt must have a
#   place in LAYERS, so a new library cannot slip past the check.
# Folders are relative to SOURCE_DIR; lists are separated by commas.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" _layers "${LAYERS}")
string(REPLACE "," ";" _base "${BASE}")
set(_errors "")

# The layer a path (relative to SOURCE_DIR) belongs to: its index in _layers, or -1.
function(layer_of path out)
  set(_best -1)
  set(_bestlen 0)
  set(_i 0)
  foreach(_l IN LISTS _layers)
    string(LENGTH "${_l}" _len)
    string(FIND "${path}/" "${_l}/" _at)
    if(_at EQUAL 0 AND _len GREATER _bestlen)
      set(_best ${_i})
      set(_bestlen ${_len})
    endif()
    math(EXPR _i "${_i} + 1")
  endforeach()
  set(${out} ${_best} PARENT_SCOPE)
endfunction()

# The headers a source includes (quoted or bracketed, and __has_include tests); only those of a
# listed folder count.
function(includes_of file out)
  file(STRINGS "${file}" _lines REGEX "^[ \t]*#.*include")
  set(_found "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]+)[\">]")
      list(APPEND _found "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "__has_include[ \t]*\\([ \t]*[<\"]([^\">]+)[\">]")
      list(APPEND _found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

function(sources_of folder out)
  file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.cpp")
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

list(LENGTH _layers _count)
set(_i 0)
foreach(_l IN LISTS _layers)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${_l}")
    string(APPEND _errors "  ${_l}: listed in the layer order but not in the tree\n")
  endif()
  sources_of("${_l}" _files)
  foreach(_f IN LISTS _files)
    layer_of("${_f}" _own)
    if(NOT _own EQUAL _i)
      continue()  # a folder listed further up owns it
    endif()
    includes_of("${SOURCE_DIR}/${_f}" _incs)
    foreach(_inc IN LISTS _incs)
      layer_of("${_inc}" _to)
      if(_to GREATER _i)
        list(GET _layers ${_to} _above)
        string(APPEND _errors "  ${_f} includes \"${_inc}\" of ${_above}, which sits above ${_l}\n")
      endif()
    endforeach()
  endforeach()
  math(EXPR _i "${_i} + 1")
endforeach()

foreach(_b IN LISTS _base)
  sources_of("${_b}" _files)
  foreach(_f IN LISTS _files)
    includes_of("${SOURCE_DIR}/${_f}" _incs)
    foreach(_inc IN LISTS _incs)
      layer_of("${_inc}" _to)
      if(_to GREATER -1)
        list(GET _layers ${_to} _above)
        string(APPEND _errors "  ${_f} includes \"${_inc}\" of ${_above}, which sits above ${_b}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(ROOT)
  file(GLOB _children LIST_DIRECTORIES true "${SOURCE_DIR}/${ROOT}/*")
  foreach(_c IN LISTS _children)
    if(IS_DIRECTORY "${_c}" AND EXISTS "${_c}/CMakeLists.txt")
      file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_c}")
      if(NOT _rel IN_LIST _layers)
        string(APPEND _errors "  ${_rel}: a library with no place in the layer order\n")
      endif()
    endif()
  endforeach()
endif()

if(_errors)
  message(FATAL_ERROR "Layer order broken:\n${_errors}")
endif()
message(STATUS "Layer order holds: ${LAYERS}")
