# The version resource of a program or library: a source generated into the build folder that
# puts the text the platform's version functions read (platform/system/fileversion.h) into the
# ELF section ".kelvo_version" of the target.
#
# kelvo_version_resource(<target> DESCRIPTION <text> [VERSION <text>])
set(KELVO_PACKAGE_VERSION "5.00.03")

function(kelvo_version_resource TARGET)
  cmake_parse_arguments(KV "" "DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT KV_VERSION)
    set(KV_VERSION ${KELVO_PACKAGE_VERSION})
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_version.c)
  file(WRITE ${_file}.in
    "/* Generated: the version resource of ${TARGET}. */\n"
    "__attribute__((section(\".kelvo_version\"), used))\n"
    "static const char kelvo_version_resource[] =\n"
    "    \"KELVO-VERSION\\n\"\n"
    "    \"Translation=040904E4\\n\"\n"
    "    \"FileVersion=${KV_VERSION}\\n\"\n"
    "    \"FileDescription=${KV_DESCRIPTION}\\n\"\n"
    "    \"InternalName=${TARGET}\\n\";\n")
  configure_file(${_file}.in ${_file} COPYONLY)
  target_sources(${TARGET} PRIVATE ${_file})
endfunction()
