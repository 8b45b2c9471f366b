# The .deb of an installed tree, made by CPack from the install rules (cmake/Install.cmake):
#   cmake --build build && cpack -G DEB --config build/CPackConfig.cmake
# gives varnel_<version>_<architecture>.deb, which installs under /usr, and where the GIMP
# plug-in is built, varnel-gimp_<version>_<architecture>.deb with it (the install
# component gimp): installing varnel alone does not bring in GIMP's libraries and GTK.
# Their dependencies are the shared libraries their files link, found by dpkg-shlibdeps
# (package dpkg-dev).

include_guard(GLOBAL)

# VARNEL_PACKAGE_MAINTAINER, the Maintainer field: cmake/Install.cmake (the changelog's too).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR Varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's Description starts with its own summary line. (CPackDeb puts
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, when set, in front of every package's description,
# which would give varnel-gimp the summary of varnel.)
set(varnel_description
    "frequency separation for compositing, as a plug-in and from the command line
Varnel splits an image into its smooth tone (LowFreq) and its detail
(HighFreq) and recombines them (Output), for retouching. This package holds
varnel, which runs the tool on image files and frame sequences (with its
manual pages and bash completion), varnel-slurm-submit and
varnel-merge-reports for render farms, the tool as the plug-in
Quorlin.plugin, the library libvarnel for running it in process from C++
pipelines, its Python module varnel (numpy arrays in and out), and the host
library with its headers, CMake package and pkg-config file, for building
further plug-ins.")
# The licence, for CPack's generators that show one; the .deb carries it in Debian's
# copyright file (cmake/debian/copyright, installed by cmake/Install.cmake).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${VARNEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the package's files need beyond the libraries they link: the Python module is
# built for this Python's ABI and imports numpy, and varnel-merge-reports runs on
# python3. varnel-slurm-submit needs Slurm's sbatch, which only a farm's machines
# have: suggested, so that installing varnel does not bring in Slurm.
if(TARGET varnel_python)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${VARNEL_PYTHON_VERSION}), python3 (<< ${VARNEL_PYTHON_VERSION}.99), python3-numpy")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")
# ldconfig runs by dpkg's trigger, once for all packages installed together, as Debian
# wants (lintian's lacks-ldconfig-trigger); CPack's own postinst and postrm call it too.
set(varnel_control_extra ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# The host library is the package's own: a shlibs entry for it, so that packages of
# further plug-ins depend on this one, and ldconfig on install. (CPack notes that
# Quorlin.plugin, a module with no soname, gets no entry: as it should.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

if(NOT TARGET varnel_gimp)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${varnel_description}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${varnel_control_extra})
else()
  # Two packages, one a component: varnel from the default component, with the name and
  # file name it has without the plug-in, and varnel-gimp from the component gimp.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME varnel)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${varnel_control_extra})
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
      "${varnel_description}\nIts GIMP plug-in is in the package varnel-gimp.")
  set(CPACK_DEBIAN_GIMP_PACKAGE_NAME varnel-gimp)
  set(CPACK_DEBIAN_GIMP_DESCRIPTION
      "frequency separation in GIMP, as a filter and a procedure for scripts
Varnel splits an image into its smooth tone (LowFreq) and its detail
(HighFreq), for retouching. This package holds its GIMP 2.10 plug-in:
Filters > Enhance > Frequency Separation (Varnel) adds the two as layers in a
group, which together show the image again, and the procedure
plug-in-varnel-separate does the same from Script-Fu and gimp-console's batch
mode. It runs on the library libvarnel of the package varnel.")
  # The plug-in runs on libvarnel of exactly this build, in GIMP 2's plug-in folder
  # (GIMP 3 reads another, with another plug-in interface).
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_GIMP_DEPENDS Unspecified)
  set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "gimp (>= 2.10), gimp (<< 2.99)")
  set(CPACK_DEBIAN_GIMP_PACKAGE_ENHANCES gimp)
  set(CPACK_DEBIAN_GIMP_PACKAGE_RECOMMENDS "")
  set(CPACK_DEBIAN_GIMP_PACKAGE_SUGGESTS "")
  # dpkg-shlibdeps looks at one package's files at a time, from its staging folder: the
  # plug-in's libvarnel is in varnel's, the sibling folder Unspecified. (It names no
  # package for it, which the dependency on varnel above is.)
  set(varnel_staged_libdir ${CMAKE_INSTALL_LIBDIR})
  if(NOT IS_ABSOLUTE "${varnel_staged_libdir}")
    set(varnel_staged_libdir ${CPACK_PACKAGING_INSTALL_PREFIX}/${varnel_staged_libdir})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../Unspecified${varnel_staged_libdir})
endif()

include(CPack)
