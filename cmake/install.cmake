# What `cmake --install` puts under the prefix (default /usr/local):
#   <libdir>/libkavrin.so.<version> and its libkavrin.so link, <includedir>/kavrin.h
#   <libdir>/pkgconfig/kavrin.pc            pkg-config --cflags --libs kavrin
#   <libdir>/cmake/kavrin/                  find_package(kavrin), target kavrin::kavrin
#   <Python site-packages>/tovix_kavrin/    import tovix_kavrin.kavrindriver
#   lib/udev/rules.d/60-kavrin.rules        access to the cameras for the user at the seat
# Every folder is relative to the prefix, so `cmake --install --prefix` and DESTDIR move all of
# them together, and the Python module finds the library beside it through a relative RPATH.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KAVRIN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kavrin)

install(TARGETS kavrin EXPORT kavrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kavrinTargets NAMESPACE kavrin:: DESTINATION ${KAVRIN_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/kavrinConfig.cmake
  INSTALL_DESTINATION ${KAVRIN_CMAKE_INSTALL_DIR})
# A release keeps what the earlier ones offered: a project asking for 25.9 takes any later one.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/kavrinConfigVersion.cmake
  COMPATIBILITY AnyNewerVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/kavrinConfig.cmake ${CMAKE_BINARY_DIR}/package/kavrinConfigVersion.cmake
  DESTINATION ${KAVRIN_CMAKE_INSTALL_DIR})

# pkg-config has no generator in CMake: the file is configured from its template. Its prefix
# is its own folder's, as pkg-config knows it (pcfiledir), the way the CMake package finds its
# prefix from its own folder: the file is right wherever the tree was installed, by DESTDIR or
# by `cmake --install --prefix`, and never points a program at another copy of the SDK. Only a
# library or header folder given as an absolute path stays where it was configured.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KAVRIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KAVRIN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  # From <prefix>/<libdir>/pkgconfig back up to <prefix>: "../.." for lib, one more for a
  # multiarch folder such as lib/x86_64-linux-gnu.
  file(RELATIVE_PATH kavrin_pc_up "/kavrin/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/kavrin")
  string(REGEX REPLACE "/$" "" kavrin_pc_up "${kavrin_pc_up}")
  set(KAVRIN_PC_PREFIX "\${pcfiledir}/${kavrin_pc_up}")
  set(KAVRIN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KAVRIN_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KAVRIN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavrin.pc.in ${CMAKE_BINARY_DIR}/package/kavrin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/kavrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# udev reads the rules.d folder below lib/udev of /usr and of /usr/local alike (not below the
# multiarch library folder).
set(KAVRIN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Folder of the udev rule, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/udev/60-kavrin.rules DESTINATION ${KAVRIN_UDEV_RULES_DIR})
cmake_path(ABSOLUTE_PATH KAVRIN_UDEV_RULES_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE kavrin_udev_dir)

if(KAVRIN_PYTHON)
  # The package goes where the build's interpreter looks for packages of this prefix. Debian's
  # interpreter also lists /usr/local/lib/python3.X/dist-packages, which lies under /usr but
  # belongs to the /usr/local prefix; a prefix the interpreter does not search gets its
  # standard layout (and the user puts that folder on PYTHONPATH).
  set(KAVRIN_PYTHON_INSTALL_DIR "" CACHE STRING
    "Folder of the Python package, relative to the prefix (empty: ask the interpreter)")
  set(kavrin_python_dir "${KAVRIN_PYTHON_INSTALL_DIR}")
  if(kavrin_python_dir STREQUAL "")
    execute_process(
      COMMAND ${Python3_EXECUTABLE} -c [=[
import os, site, sys, sysconfig
prefix = os.path.normpath(sys.argv[1])
local = os.path.join(prefix, "local")
def under(path, root):
    return os.path.commonpath([path, root]) == root
for d in map(os.path.normpath, site.getsitepackages()):
    if under(d, prefix) and not under(d, local):
        break
else:
    d = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
print(os.path.relpath(d, prefix))
]=] ${CMAKE_INSTALL_PREFIX}
      OUTPUT_VARIABLE kavrin_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(KAVRIN_PYTHON_PACKAGE_DIR ${kavrin_python_dir}/tovix_kavrin)
  cmake_path(ABSOLUTE_PATH KAVRIN_PYTHON_PACKAGE_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE kavrin_module_dir)

  install(TARGETS kavrindriver_prod LIBRARY DESTINATION ${KAVRIN_PYTHON_PACKAGE_DIR})
  install(FILES ${KAVRIN_PY_FILES} DESTINATION ${KAVRIN_PYTHON_PACKAGE_DIR})
  # One SDK per process: the module loads the installed libkavrin, found from its own folder,
  # never the build tree's nor a second copy.
  file(RELATIVE_PATH kavrin_module_to_lib ${kavrin_module_dir} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kavrindriver_prod PROPERTIES INSTALL_RPATH "$ORIGIN/${kavrin_module_to_lib}")
endif()
