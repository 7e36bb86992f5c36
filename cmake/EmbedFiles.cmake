# cmake -DOUT=<file.cpp> -DDIR=<folder> -DFILES=<a,b,...> -DHEADER=<include> -P EmbedFiles.cmake
# Writes a C++ source holding each file's bytes as an EmbeddedFileData entry, so the program
# carries them without reading anything at run time.
set(body "// Generated from ${DIR}; edit the files there.\n#include \"${HEADER}\"\n\nnamespace Trevanta {\nnamespace {\n")
set(entries "")
set(index 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(name IN LISTS FILES)
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kData${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", kData${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedFileData kEmbeddedFiles[] = {\n${entries}};\nconst size_t kEmbeddedFileCount = ${index};\n\n}  // namespace Trevanta\n")
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
