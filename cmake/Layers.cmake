# Layers the build holds every target to. A target joins a layer with one line
# after it is made:
#
#   kelmora_layer(<target> toolkit_free)  # no GTK, WebKit, GIO or GLib
#   kelmora_layer(<target> session_bus)   # GIO and GLib for the session bus; no GTK or WebKit
#   kelmora_layer(<target> toolkit)       # the GTK backend: anything
#
# Two checks follow, so that a slip fails the build where it happens instead
# of in a later review:
# - Compile: the target's own sources see a folder of stand-in headers
#   (gtk/gtk.h, glib.h, gio/gio.h, ...) ahead of every other include path,
#   pkg-config's -I and -isystem flags included; each stops the compile with
#   an #error that names the target and its layer.
# - Link: once every folder is read, each target's link libraries are walked,
#   through their link interfaces, down to the libraries themselves. Reaching
#   a library its layer forbids, or a target of the toolkit layer, fails
#   configuring with the target, its layer and the chain that got there. A
#   session_bus target keeps its GIO to itself: a toolkit_free target may use
#   it as long as it links GIO privately (its headers then need no GIO).
include_guard(GLOBAL)

set(_kelmora_layers toolkit_free session_bus toolkit)
set(_kelmora_layer_forbids_toolkit_free GTK WebKit GIO GLib)
set(_kelmora_layer_forbids_session_bus GTK WebKit)
set(_kelmora_layer_forbids_toolkit "")

# The headers each family is reached through; a stand-in for each is made.
set(_kelmora_headers_GTK gtk/gtk.h gtk/gtkx.h gtk/gtkunixprint.h gdk/gdk.h gdk/gdkx.h gdk/gdkwayland.h
    gdk-pixbuf/gdk-pixbuf.h)
set(_kelmora_headers_WebKit webkit2/webkit2.h webkit2/webkit-web-extension.h webkit/webkit.h jsc/jsc.h
    libsoup/soup.h)
set(_kelmora_headers_GIO gio/gio.h gio/gdesktopappinfo.h gio/gunixfdlist.h gio/gunixsocketaddress.h
    gio/gunixinputstream.h gio/gunixoutputstream.h gio/gunixconnection.h gio/gfiledescriptorbased.h)
set(_kelmora_headers_GLib glib.h glib-object.h glib-unix.h glib/gstdio.h gmodule.h)

# Library names (as pkg-config resolves them: /usr/lib/.../libgtk-3.so, or -lgtk-3).
set(_kelmora_libraries_GTK "gtk-[34]|gdk-3|gdk_pixbuf-2\\.0")
set(_kelmora_libraries_WebKit "webkit2gtk-[0-9.]+|webkitgtk-[0-9.]+|javascriptcoregtk-[0-9.]+|soup-[0-9.]+")
set(_kelmora_libraries_GIO "gio-2\\.0")
set(_kelmora_libraries_GLib "glib-2\\.0|gobject-2\\.0|gmodule-2\\.0|gthread-2\\.0")

function(kelmora_layer target layer)
  if(NOT layer IN_LIST _kelmora_layers)
    message(FATAL_ERROR "kelmora_layer(${target} ${layer}): the layer is one of ${_kelmora_layers}")
  endif()
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    message(FATAL_ERROR "kelmora_layer(${target} ${layer}): name the target itself, not an alias")
  endif()
  set_property(TARGET ${target} PROPERTY KELMORA_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY KELMORA_LAYERED_TARGETS ${target})

  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return() # no sources of its own; its users compile behind their own guards
  endif()
  set(_guards "${CMAKE_BINARY_DIR}/layer_guards/${target}")
  foreach(_family IN LISTS _kelmora_layer_forbids_${layer})
    foreach(_header IN LISTS _kelmora_headers_${_family})
      file(CONFIGURE OUTPUT "${_guards}/${_header}"
           CONTENT "#error \"${target} is in the ${layer} layer, which may not include ${_family} (${_header}); see cmake/Layers.cmake\"\n"
           @ONLY)
    endforeach()
  endforeach()
  if(_kelmora_layer_forbids_${layer})
    # BEFORE and -I: searched ahead of every -isystem the toolkit's packages add.
    target_include_directories(${target} BEFORE PRIVATE "${_guards}")
  endif()
endfunction()

# The family (GTK, WebKit, GIO, GLib) a link item that is not a target names,
# or nothing.
function(_kelmora_library_family item out)
  get_filename_component(_name "${item}" NAME)
  string(REGEX REPLACE "^-l" "" _name "${_name}")
  foreach(_family GTK WebKit GIO GLib)
    if(_name MATCHES "^(lib)?(${_kelmora_libraries_${_family}})(\\.so.*|\\.a)?$")
      set(${out} ${_family} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Walks what `target` links, breadth first, and reports every forbidden
# library or toolkit target it reaches, once each.
function(_kelmora_check_layer target)
  get_target_property(layer ${target} KELMORA_LAYER)
  set(forbids ${_kelmora_layer_forbids_${layer}})
  if(NOT forbids)
    return()
  endif()
  list(JOIN forbids ", " _forbidden)
  set(_reported "") # each family once: the first chain that reached it
  set(_found "")
  get_target_property(_type ${target} TYPE)
  set(_items "")
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_direct ${target} LINK_LIBRARIES)
    if(_direct)
      list(APPEND _items ${_direct})
    endif()
  endif()
  get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
  if(_interface)
    list(APPEND _items ${_interface})
  endif()
  # Each queue entry: the chain that reached the item, items joined by " -> ".
  set(_queue "")
  foreach(_item IN LISTS _items)
    list(APPEND _queue "${target} -> ${_item}")
  endforeach()
  set(_seen ${target})
  while(_queue)
    list(POP_FRONT _queue _chain)
    # A static library's private links reach its users as $<LINK_ONLY:...>.
    string(REGEX REPLACE "\\$<LINK_ONLY:(.*)>$" "\\1" _chain "${_chain}")
    string(REGEX REPLACE "^.* -> " "" _item "${_chain}")
    if(_item IN_LIST _seen OR _item STREQUAL "")
      continue()
    endif()
    list(APPEND _seen "${_item}")
    if(TARGET "${_item}")
      get_target_property(_real "${_item}" ALIASED_TARGET)
      if(NOT _real)
        set(_real "${_item}")
      endif()
      get_target_property(_dep_layer "${_real}" KELMORA_LAYER)
      if(_dep_layer STREQUAL "toolkit")
        string(APPEND _found "\n  the toolkit layer's ${_item} (${_chain})")
        continue()
      endif()
      # A session_bus target's private GIO is its own affair; what it passes
      # on publicly (headers, flags) still counts.
      set(_keeps_private FALSE)
      if(_dep_layer STREQUAL "session_bus" AND NOT layer STREQUAL "session_bus")
        set(_keeps_private TRUE)
      endif()
      get_target_property(_next "${_real}" INTERFACE_LINK_LIBRARIES)
      if(_next)
        foreach(_n IN LISTS _next)
          if(_keeps_private AND _n MATCHES "^\\$<LINK_ONLY:")
            continue()
          endif()
          list(APPEND _queue "${_chain} -> ${_n}")
        endforeach()
      endif()
    else()
      _kelmora_library_family("${_item}" _family)
      if(_family AND _family IN_LIST forbids AND NOT _family IN_LIST _reported)
        list(APPEND _reported ${_family})
        string(APPEND _found "\n  ${_family} (${_chain})")
      endif()
    endif()
  endwhile()
  if(_found)
    message(SEND_ERROR "Layer check: ${target} is in the ${layer} layer, which may not link "
                       "${_forbidden}, but it links${_found}")
  endif()
endfunction()

function(_kelmora_check_layers)
  get_property(_targets GLOBAL PROPERTY KELMORA_LAYERED_TARGETS)
  foreach(_t IN LISTS _targets)
    _kelmora_check_layer(${_t})
  endforeach()
endfunction()

# At the end of the top folder, when every target has all its links.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kelmora_check_layers)
