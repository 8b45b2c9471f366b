# Building plug-in files.

include_guard(GLOBAL)

# varnel_add_plugin(<target> [OUTPUT_NAME <name>] [OUTPUT_DIRECTORY <folder>] SOURCES <source>...)
#
# A plug-in file <name>.plugin (the name defaults to the target's): a loadable module
# linked against the shared host library (Varnel::host, in this tree or from the
# installed CMake package) that exports none of its own symbols, since
# the host learns of its classes only through the registry records its static
# initialisers link. Compiled with hidden visibility; on Linux a version script makes
# every symbol local, and on Windows the linker exports nothing (by default mingw
# exports every global of a DLL). The file goes to <folder>, by default the build's
# plugins/ folder.
function(varnel_add_plugin target)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT PLUGIN_OUTPUT_NAME)
    set(PLUGIN_OUTPUT_NAME ${target})
  endif()
  if(NOT PLUGIN_OUTPUT_DIRECTORY)
    set(PLUGIN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  endif()
  add_library(${target} MODULE ${PLUGIN_SOURCES})
  target_link_libraries(${target} PRIVATE Varnel::host)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".plugin"
    OUTPUT_NAME ${PLUGIN_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  else()
    set(version_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plugin.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
  endif()
endfunction()

# varnel_version_entries(<resource script> <header> <macro>)
#
# Writes <header>, defining <macro> as the string entries of the resource script's
# version information (its VALUE "name", "value" lines, in order) in the form
# MakePluginVersionNote takes (host/PluginVersion.h), so that the Linux version note
# and the Windows resource come from one source. Runs at configure time, and again
# whenever the script changes.
function(varnel_version_entries script header macro)
  file(STRINGS ${script} lines REGEX "^[ \t]*VALUE[ \t]+\"[^\"]*\"[ \t]*,[ \t]*\"")
  set(entries "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "VALUE[ \t]+\"([^\"]+)\"[ \t]*,[ \t]*\"([^\"]*)\"[ \t]*$")
      message(FATAL_ERROR "${script}: cannot read the version entry: ${line}")
    endif()
    string(APPEND entries " \\\n    \"${CMAKE_MATCH_1}\\0\" \"${CMAKE_MATCH_2}\\0\"")
  endforeach()
  if(entries STREQUAL "")
    message(FATAL_ERROR "${script}: no version entries found")
  endif()
  file(CONFIGURE OUTPUT ${header} @ONLY CONTENT
       "// Made by the build from ${script}; edit that file instead.\n#pragma once\n#define ${macro}${entries}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
endfunction()
