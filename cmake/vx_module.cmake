# vx_add_kernel_module(<name> SOURCES ... [EXPORTS sym ...] [LIBS ...] [DEFINES ...])
# Builds a module for khost: a shared library named <name>.so in the module directory whose
# dynamic symbol table holds only init_module, cleanup_module and the declared exports (the
# version script makes every other symbol local, so two builds with the same globals coexist).
# Undefined symbols are allowed: they resolve against khost and modules loaded earlier.
# Every module carries khost's module mark (a section insmod checks before it loads the file).
set(VX_MODULE_MARKER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../khost/modmark/module_marker.cpp)
function(vx_add_kernel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;EXPORTS;LIBS;DEFINES;INCLUDES" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set(globals "init_module;\n    cleanup_module;\n")
  foreach(sym ${M_EXPORTS})
    string(APPEND globals "    ${sym};\n")
  endforeach()
  # Written only when it changes, so that configuring again does not relink every module.
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${globals}  local: *;\n};\n")
  add_library(${name} MODULE ${M_SOURCES} ${VX_MODULE_MARKER_SOURCE})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${VX_MODULE_DIR}
    LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${script}")
  target_link_libraries(${name} PRIVATE khostk ${M_LIBS})
  if(M_DEFINES)
    target_compile_definitions(${name} PRIVATE ${M_DEFINES})
  endif()
  if(M_INCLUDES)
    target_include_directories(${name} PRIVATE ${M_INCLUDES})
  endif()
endfunction()
