# add_scanner_plugin(<Name> SOURCES ... [LIBRARIES ...]): builds plugins/<Name>.scanner.
#
# A plug-in exports exactly one symbol. Everything else stays hidden (hidden visibility, a version
# script, and --exclude-libs for the static support code) so that two plug-ins loaded into one
# process with RTLD_GLOBAL never bind each other's CScanner, GuiDialog or settings classes.
set(SCANNER_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/scanner-export.map)

function(add_scanner_plugin name)
  cmake_parse_arguments(PLUGIN "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${PLUGIN_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".scanner"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${SCANNER_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${SCANNER_EXPORT_MAP})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${SCANNER_EXPORT_MAP} -Wl,--exclude-libs,ALL -Wl,-z,defs)
  target_link_libraries(${name} PRIVATE scanner_contract ${PLUGIN_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY SCANNER_PLUGINS ${name})
endfunction()
