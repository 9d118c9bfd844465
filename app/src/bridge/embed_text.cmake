# Writes a C++ source holding one text file as a std::string_view.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DNAME=var
#         [-DPLACEHOLDER=text] -P embed_text.cmake
# The text goes in as byte values, so no character of it can end the literal.
# With PLACEHOLDER, the build fails unless the text holds it exactly once.
file(READ "${INPUT}" text)
if(DEFINED PLACEHOLDER AND NOT PLACEHOLDER STREQUAL "")
  string(REGEX MATCHALL "${PLACEHOLDER}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${INPUT} must hold ${PLACEHOLDER} exactly once, holds it ${count} times")
  endif()
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Lines of 16 bytes, then each byte as a character literal.
string(REGEX REPLACE "(................................)" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")

get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source_name} at build time; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
constexpr char ${NAME}_bytes[${size} + 1] = {
    ${bytes}'\\0'};
}
extern const std::string_view ${NAME};
const std::string_view ${NAME}{${NAME}_bytes, ${size}};
} // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
