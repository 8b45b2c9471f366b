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
