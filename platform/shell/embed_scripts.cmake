# Writes OUTPUT: one std::string_view per script, named after the file.
#   cmake -DOUTPUT=<file.cpp> -DSCRIPTS="a.js;b.js" -P embed_scripts.cmake
set(text "// Generated from the channel's scripts; do not edit.\n#include \"gtk/scripts.hpp\"\n\nnamespace platform::shell::gtk {\n")
foreach(script IN LISTS SCRIPTS)
  get_filename_component(name "${script}" NAME_WE)
  file(READ "${script}" body)
  string(FIND "${body}" ")kelmora_js\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${script} holds the raw-string delimiter")
  endif()
  string(APPEND text "\nextern const std::string_view ${name}_js = R\"kelmora_js(${body})kelmora_js\";\n")
endforeach()
string(APPEND text "\n} // namespace platform::shell::gtk\n")
file(WRITE "${OUTPUT}" "${text}")
