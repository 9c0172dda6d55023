# cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DFUNCTION=<name> -P embed_text.cmake
# Writes a C++ source defining `std::string_view pellucor::shell::<name>()` that returns the
# file's text, so a script ships inside the program without a run-time file.
file(READ "${INPUT}" text)
string(FIND "${text}" ")PELLUCOR_TEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
set(content "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace pellucor::shell {\nstd::string_view ${FUNCTION}() {\n  return R\"PELLUCOR_TEXT(${text})PELLUCOR_TEXT\";\n}\n}  // namespace pellucor::shell\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
