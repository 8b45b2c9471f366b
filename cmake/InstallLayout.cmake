# Where an installed tree keeps its files, as folders relative to the install prefix:
#   bin/                   varnel
#   lib/                   the host library, libvarnelhost.so.1
#   lib/varnel/plugins/    Quorlin.plugin, varnel's default plug-in folder
#   lib/varnel/varnel-decoder   the decoder process libvarnel spawns
#   include/varnel/host/   the host layer's headers
#   lib/cmake/Varnel/      the CMake package (find_package(Varnel))
#   lib/pkgconfig/         varnel.pc
#   lib/libvarnel.so.1     the library for pipelines, headers in include/varnel/api/
#   lib/python3/dist-packages/   its Python module varnel, where Debian's python3 looks
# (lib/ is GNUInstallDirs' library folder: lib/<multiarch>/ for the prefix /usr.)
# The host library lives in lib/, not beside the plug-ins: it is the library a plug-in
# built elsewhere links against, so it belongs where linkers and pkg-config look.
# Programs and plug-ins find it, and varnel its plug-ins, by paths relative to their
# own files ($ORIGIN), so the tree runs from wherever it is copied or installed.

include_guard(GLOBAL)
include(GNUInstallDirs)

set(VARNEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/varnel)
set(VARNEL_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/varnel/plugins)
set(VARNEL_INSTALL_DECODERDIR ${CMAKE_INSTALL_LIBDIR}/varnel)
set(VARNEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnel)
set(VARNEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Debian's python3 finds modules of packages in /usr/lib/python3/dist-packages; under
# another prefix, PYTHONPATH names the folder.
set(VARNEL_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING "Where the Python module varnel is installed, relative to the prefix")

# varnel_relative_path(<variable> <from folder> <to folder>)
#
# The path from one folder of the layout to another, each relative to the prefix or
# absolute.
function(varnel_relative_path variable from to)
  cmake_path(ABSOLUTE_PATH from BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX})
  cmake_path(ABSOLUTE_PATH to BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX})
  file(RELATIVE_PATH path ${from} ${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${variable} ${path} PARENT_SCOPE)
endfunction()

# From varnel's folder to its plug-ins, and the run paths that find the host library.
varnel_relative_path(VARNEL_PLUGINDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${VARNEL_INSTALL_PLUGINDIR})
varnel_relative_path(libdir_from_bindir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
varnel_relative_path(libdir_from_plugindir ${VARNEL_INSTALL_PLUGINDIR} ${CMAKE_INSTALL_LIBDIR})
set(VARNEL_PROGRAM_INSTALL_RPATH "$ORIGIN/${libdir_from_bindir}")
set(VARNEL_PLUGIN_INSTALL_RPATH "$ORIGIN/${libdir_from_plugindir}")
varnel_relative_path(libdir_from_decoderdir ${VARNEL_INSTALL_DECODERDIR} ${CMAKE_INSTALL_LIBDIR})
set(VARNEL_DECODER_INSTALL_RPATH "$ORIGIN/${libdir_from_decoderdir}")
