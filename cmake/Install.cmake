# What `cmake --install` puts where (the folders: cmake/InstallLayout.cmake): varnel, the
# host library and Quorlin.plugin, and for plug-ins built elsewhere the host layer's
# headers, the CMake package Varnel and the pkg-config file varnel.pc; the library and
# its Python module; and the GIMP plug-in, in the component gimp.

include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set_target_properties(varnel PROPERTIES INSTALL_RPATH "${VARNEL_PROGRAM_INSTALL_RPATH}")
set_target_properties(Quorlin PROPERTIES INSTALL_RPATH "${VARNEL_PLUGIN_INSTALL_RPATH}")

install(TARGETS varnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS varnelhost EXPORT VarnelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS Quorlin LIBRARY DESTINATION ${VARNEL_INSTALL_PLUGINDIR})
install(FILES ${varnel_host_headers} DESTINATION ${VARNEL_INSTALL_INCLUDEDIR}/host)
# The library for pipelines (api/), Varnel::api, and its Python module (python/).
if(TARGET varnelapi)
  install(TARGETS varnelapi EXPORT VarnelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${varnel_api_headers} DESTINATION ${VARNEL_INSTALL_INCLUDEDIR}/api)
  # The decoder process it spawns, where it looks for it from its own folder.
  set_target_properties(varnel_decoder PROPERTIES INSTALL_RPATH "${VARNEL_DECODER_INSTALL_RPATH}")
  install(TARGETS varnel_decoder RUNTIME DESTINATION ${VARNEL_INSTALL_DECODERDIR})
endif()
if(TARGET varnel_python)
  install(TARGETS varnel_python LIBRARY DESTINATION ${VARNEL_INSTALL_PYTHONDIR})
endif()
# The GIMP plug-in (gimp/), in GIMP's plug-in folder under the prefix. It links libgimp,
# GTK 2 and GEGL, which nothing else needs: its own component, so that the .deb puts it
# in a package of its own (cmake/DebianPackage.cmake). Every other rule is in CMake's
# default component, Unspecified.
if(TARGET varnel_gimp)
  install(TARGETS varnel_gimp RUNTIME DESTINATION ${VARNEL_INSTALL_GIMPDIR} COMPONENT gimp)
endif()

# find_package(Varnel): the imported targets Varnel::host and Varnel::api, and
# varnel_add_plugin().
install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION ${VARNEL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VarnelConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VarnelConfig.cmake
                              INSTALL_DESTINATION ${VARNEL_INSTALL_CMAKEDIR}
                              PATH_VARS VARNEL_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VarnelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VarnelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VarnelConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/VarnelPlugin.cmake
              ${CMAKE_CURRENT_LIST_DIR}/plugin.map
        DESTINATION ${VARNEL_INSTALL_CMAKEDIR})

# pkg-config --cflags --libs varnel; its variables plugindir and plugin_map name the
# installed plug-in folder and the version script that keeps a plug-in's symbols local.
varnel_relative_path(libdir_from_prefix . ${CMAKE_INSTALL_LIBDIR})
varnel_relative_path(includedir_from_prefix . ${VARNEL_INSTALL_INCLUDEDIR})
varnel_relative_path(plugindir_from_prefix . ${VARNEL_INSTALL_PLUGINDIR})
varnel_relative_path(cmakedir_from_prefix . ${VARNEL_INSTALL_CMAKEDIR})
varnel_relative_path(pcdir_from_prefix ${VARNEL_INSTALL_PKGCONFIGDIR} .)
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc DESTINATION ${VARNEL_INSTALL_PKGCONFIGDIR})

# What users of the installed tree read and type: the manual pages (gzipped, as Debian
# keeps them) and the bash completion, both made by varnel-docs from the program's own
# help and option table (main/CMakeLists.txt); the farm's two commands; the README, and
# Debian's copyright file (the licence, Apache-2.0) and changelog for each package.
foreach(page varnel.1 varnel-serve.1 varnel-recombine.1)
  install(FILES ${VARNEL_DOCS_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${VARNEL_DOCS_DIR}/varnel DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The farm's commands, named for the package; each finds the other beside it. The merge
# runs on Debian's python3 by its path, as Debian's scripts do.
file(READ ${PROJECT_SOURCE_DIR}/scripts/merge-reports.py merge_reports)
string(REGEX REPLACE "^#![^\n]*" "#!/usr/bin/python3" merge_reports "${merge_reports}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-merge-reports "${merge_reports}")
file(READ ${PROJECT_SOURCE_DIR}/scripts/slurm-submit.sh slurm_submit)
string(REGEX REPLACE "^#![^\n]*" "#!/bin/bash" slurm_submit "${slurm_submit}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-slurm-submit "${slurm_submit}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/merge-reports.py ${PROJECT_SOURCE_DIR}/scripts/slurm-submit.sh)
file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-merge-reports ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-slurm-submit
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-merge-reports ${CMAKE_CURRENT_BINARY_DIR}/farm/varnel-slurm-submit
        DESTINATION ${CMAKE_INSTALL_BINDIR})
# Their manual pages, by help2man from their --help, which is all they say of themselves
# (a shell and a Python script: no option table of ours to make them from).
find_program(HELP2MAN_PROGRAM help2man)
if(NOT HELP2MAN_PROGRAM)
  message(STATUS "help2man not found: varnel-slurm-submit and varnel-merge-reports are installed without manual pages")
endif()
set(varnel_farm_pages "")
foreach(command_and_name
        "varnel-slurm-submit|render a sequence on a Slurm cluster with varnel, in resumable chunks"
        "varnel-merge-reports|merge the reports of a sequence's chunks into one")
  string(REPLACE "|" ";" command_and_name "${command_and_name}")
  list(GET command_and_name 0 command)
  list(GET command_and_name 1 name)
  if(NOT HELP2MAN_PROGRAM)
    break()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/farm/${command}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${HELP2MAN_PROGRAM} --no-info --section=1 --version-string=${PROJECT_VERSION} --name=${name}
            --include=${CMAKE_CURRENT_LIST_DIR}/farm-see-also.h2m --output=${page} ./${command}
    COMMAND gzip -9 -n -f ${page}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/farm
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/merge-reports.py ${PROJECT_SOURCE_DIR}/scripts/slurm-submit.sh
            ${CMAKE_CURRENT_LIST_DIR}/farm-see-also.h2m
    COMMENT "Writing the manual page of ${command}"
    VERBATIM)
  list(APPEND varnel_farm_pages ${page}.gz)
endforeach()
add_custom_target(varnel_farm_pages ALL DEPENDS ${varnel_farm_pages})
if(varnel_farm_pages)
  install(FILES ${varnel_farm_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The changelog in Debian's format (a native package: changelog.gz), dated at configure
# time or by SOURCE_DATE_EPOCH.
set(VARNEL_PACKAGE_MAINTAINER "Varnel developers <varnel@example.org>"
    CACHE STRING "The Maintainer field of the .deb, and the changelog's: name <address>")
string(TIMESTAMP varnel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(varnel_doc_files ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md.gz)
set(varnel_changelogs "")
set(varnel_doc_packages varnel)
if(TARGET varnel_gimp)
  list(APPEND varnel_doc_packages varnel-gimp)
endif()
foreach(CPACK_DEBIAN_CHANGELOG_PACKAGE ${varnel_doc_packages})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
                 ${CMAKE_CURRENT_BINARY_DIR}/doc/${CPACK_DEBIAN_CHANGELOG_PACKAGE}/changelog @ONLY)
  list(APPEND varnel_doc_files ${CMAKE_CURRENT_BINARY_DIR}/doc/${CPACK_DEBIAN_CHANGELOG_PACKAGE}/changelog.gz)
  list(APPEND varnel_changelogs ${CPACK_DEBIAN_CHANGELOG_PACKAGE}/changelog)
endforeach()
add_custom_command(
  OUTPUT ${varnel_doc_files}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md
  COMMAND gzip -9 -n -k -f README.md ${varnel_changelogs}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/doc
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  COMMENT "Compressing the README and the changelogs"
  VERBATIM)
add_custom_target(varnel_doc_files ALL DEPENDS ${varnel_doc_files})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/doc/varnel/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnel)
if(TARGET varnel_gimp)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/varnel-gimp/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnel-gimp COMPONENT gimp)
endif()
