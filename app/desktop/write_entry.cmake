# Install step: writes the desktop entry for the executable's installed path.
#   KELMORA_ENTRY_TEMPLATE, KELMORA_ENTRY  template and result
#   KELMORA_EXECUTABLE                     absolute path of the installed executable
#   KELMORA_IDENTIFIER, KELMORA_WM_CLASS   the icon's name and the window's class
if(KELMORA_EXECUTABLE MATCHES "[\n\r\t]")
  message(FATAL_ERROR "a desktop entry cannot name ${KELMORA_EXECUTABLE}: the path holds a control character")
endif()
# Exec takes the path as one quoted argument. Inside the quotes '"', '`', '$'
# and '\' take a backslash, and reading the value as a string halves every
# backslash first, so each of those backslashes is written twice; '%' would
# start a field code and is doubled.
set(_exec "${KELMORA_EXECUTABLE}")
string(REPLACE "\\" "\\\\\\\\" _exec "${_exec}")
foreach(_char IN ITEMS "\"" "`" "$")
  string(REPLACE "${_char}" "\\\\${_char}" _exec "${_exec}")
endforeach()
string(REPLACE "%" "%%" _exec "${_exec}")
set(KELMORA_DESKTOP_EXEC "\"${_exec}\"")
configure_file("${KELMORA_ENTRY_TEMPLATE}" "${KELMORA_ENTRY}" @ONLY)
