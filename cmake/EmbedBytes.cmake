# Writes OUTPUT, a C++ source that defines the bytes of the file INPUT as
# platform::NAME (and their count as platform::NAMESize), for a program the
# runtime carries inside itself and writes out when it needs it.
#   cmake -DINPUT=file -DOUTPUT=file.cc -DNAME=kName -P EmbedBytes.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 16 bytes.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new
  "// Made by cmake/EmbedBytes.cmake from ${INPUT}.\n"
  "#include <cstddef>\n\n"
  "namespace platform {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}};\n"
  "extern const size_t ${NAME}Size = sizeof ${NAME};\n"
  "}  // namespace platform\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
