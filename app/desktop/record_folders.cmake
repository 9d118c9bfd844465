# Install step: notes the DESTDIR of this install and each folder it is about
# to make (those that do not exist yet, up to the first that does), so
# uninstall removes the files of the manifest under the same DESTDIR and only
# folders an install made. Another install under the same DESTDIR adds to the
# record; one under another DESTDIR starts it afresh.
#   KELMORA_FOLDERS_RECORD  the record: "destdir=<DESTDIR>", then one folder a line
#   KELMORA_FOLDERS         folders the install writes into, under the prefix
set(_destdir "destdir=$ENV{DESTDIR}")
set(_record)
if(EXISTS "${KELMORA_FOLDERS_RECORD}")
  file(STRINGS "${KELMORA_FOLDERS_RECORD}" _record)
endif()
if(NOT _record OR NOT "${_record}" MATCHES "^destdir=")
  set(_record "${_destdir}")
endif()
list(GET _record 0 _recorded)
if(NOT _recorded STREQUAL _destdir)
  set(_record "${_destdir}")
endif()
foreach(_folder IN LISTS KELMORA_FOLDERS)
  set(_path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_folder}")
  while(NOT EXISTS "${_path}" AND NOT _path STREQUAL "/")
    list(APPEND _record "${_path}")
    get_filename_component(_path "${_path}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _record)
string(REPLACE ";" "\n" _lines "${_record}")
file(WRITE "${KELMORA_FOLDERS_RECORD}" "${_lines}\n")
