# cmake -DIN=file -DOUT=file.cpp -DNAME=kName -P EmbedFile.cmake
# Writes a C++ file defining `const uint8_t NAME[]` with the bytes of IN and
# `const size_t NAME##Size`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n"
  "extern const uint8_t ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const uint8_t ${NAME}[] = {\n${bytes}\n};\nconst size_t ${NAME}Size = ${size};\n")
