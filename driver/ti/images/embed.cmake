# Turns the built-in image into a C array: cmake -DDIR=<images> -DOUT=<file.c> -P embed.cmake
file(READ ${DIR}/tiimage.bin _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUT} "/* Generated from driver/ti/images/tiimage.bin; do not edit. */\nconst unsigned char TiBuiltinImage[${_size}] = {\n${_bytes}};\n")
