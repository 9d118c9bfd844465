# Install and uninstall step: brings the hicolor theme's icon cache up to date
# where one is kept (the theme's folder has its index), so launchers see the
# change at once. Not for a DESTDIR stage, and never a failure: without the
# tool or the cache the desktop reads the folders themselves.
#   KELMORA_THEME  the theme folder (default: the prefix's hicolor)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(NOT KELMORA_THEME)
  set(KELMORA_THEME "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
endif()
find_program(_update_cache gtk-update-icon-cache)
if(_update_cache AND EXISTS "${KELMORA_THEME}/index.theme")
  execute_process(COMMAND "${_update_cache}" -q "${KELMORA_THEME}" RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
  if(NOT _status EQUAL 0)
    message(STATUS "The icon cache of ${KELMORA_THEME} was not refreshed (${_status})")
  endif()
endif()
