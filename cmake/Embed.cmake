# Files compiled into the program, all through the embed_assets tool (tools/).
#
#   kelmora_embed(<target> <name>
#                 NAMESPACE <ns>
#                 FILES <path>...            paths below ROOT
#                 [ROOT <dir>]               default: the calling folder
#                 [ASSET_TABLE <function>]   a compressed asset table, served by the asset scheme
#                 [PLACEHOLDER <text>]       each file must hold <text> exactly once
#                 [LIBS <library>...])       what the generated source includes from
#
# Without ASSET_TABLE each file becomes `const std::string_view <ns>::<file>`,
# its name with every other character as "_" ("bridge.js": bridge_js).
# The source is generated and compiled in the calling folder (an object
# library <name>), so <target> may be defined anywhere; any change to a file
# or to the tool generates it again.
function(kelmora_embed target name)
  cmake_parse_arguments(E "" "NAMESPACE;ROOT;ASSET_TABLE;PLACEHOLDER" "FILES;LIBS" ${ARGN})
  if(NOT E_NAMESPACE OR NOT E_FILES)
    message(FATAL_ERROR "kelmora_embed(${target} ${name}): NAMESPACE and FILES are required")
  endif()
  if(NOT E_ROOT)
    set(E_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(args --root ${E_ROOT} --output ${output} --namespace ${E_NAMESPACE})
  if(E_ASSET_TABLE)
    list(APPEND args --function ${E_ASSET_TABLE})
  endif()
  if(E_PLACEHOLDER)
    list(APPEND args --placeholder ${E_PLACEHOLDER})
  endif()
  list(TRANSFORM E_FILES PREPEND ${E_ROOT}/ OUTPUT_VARIABLE paths)
  list(JOIN E_FILES " " shown)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${args} ${E_FILES}
    DEPENDS embed_assets ${paths}
    COMMENT "Embedding ${shown}"
    VERBATIM)
  add_library(${name} OBJECT ${output})
  target_link_libraries(${name} PRIVATE ${E_LIBS})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${name}>)
endfunction()
