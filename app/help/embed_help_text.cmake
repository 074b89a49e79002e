# Writes OUTPUT, a C++ source defining ProgramHelpText() as the bytes of
# INPUT followed by a zero byte.
#   cmake -DINPUT=README.md -DOUTPUT=program_help_text.cpp -P embed_help_text.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Made from the README by app/help/embed_help_text.cmake; do not edit.
#include \"app/help/program_help.h\"

namespace {
const char kHelpText[] = {
${bytes}0x00};
}  // namespace

const char* ProgramHelpText() { return kHelpText; }
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
