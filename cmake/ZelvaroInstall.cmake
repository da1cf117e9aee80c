# Installation of the library: public headers under include/zelvaro (laid out like the source
# tree, so that "io/zelvaroio.h" resolves with include/zelvaro on the include path and
# <zelvaro/io/zelvaroio.h> with include/ on it), the static libraries, a CMake package
# (find_package(Zelvaro) -> Zelvaro::core, ::image, ::io, ::codecs, ::toolkit, ::view) and
# zelvaro.pc. The viewer and zvimage install as the "viewer" component (the Debian package).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelvaro)
set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvaro)

# The library's headers: every header of these layers (not their private *_internal.h),
# codecs.h of the codec layer (the codecs' own headers wrap libpng/libjpeg and stay inside),
# and the toolkit's portable headers (the view's headers use its types; the Qt backend stays out).
foreach(dir core image io view toolkit)
  file(GLOB hdrs ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.def)
  list(FILTER hdrs EXCLUDE REGEX "_internal\\.h$")
  install(FILES ${hdrs} DESTINATION ${ZV_INSTALL_INCLUDEDIR}/${dir} COMPONENT devel)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/io/codecs/codecs.h
        DESTINATION ${ZV_INSTALL_INCLUDEDIR}/io/codecs COMPONENT devel)

set(zv_exported core image io codecs toolkit view)
foreach(t IN LISTS zv_exported)
  set_target_properties(zv_${t} PROPERTIES EXPORT_NAME ${t})
endforeach()
target_compile_features(zv_core PUBLIC cxx_std_20)
if(ZV_SANITIZE)
  # A sanitized static library needs the sanitizer runtime in the program that links it.
  target_link_options(zv_core INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  set(ZV_PC_EXTRA_LIBS "-fsanitize=address,undefined")
endif()
install(TARGETS zv_core zv_image zv_io zv_codecs zv_toolkit zv_view
        EXPORT ZelvaroTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ZelvaroTargets NAMESPACE Zelvaro:: DESTINATION ${ZV_INSTALL_CMAKEDIR}
        COMPONENT devel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelvaroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZelvaroConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelvaroConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelvaroConfig.cmake ${PROJECT_BINARY_DIR}/ZelvaroConfigVersion.cmake
        DESTINATION ${ZV_INSTALL_CMAKEDIR} COMPONENT devel)

# The .pc file finds the prefix from its own place, so that `cmake --install --prefix` works.
file(RELATIVE_PATH ZV_PC_PREFIX_REL /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
string(REGEX REPLACE "/$" "" ZV_PC_PREFIX_REL "${ZV_PC_PREFIX_REL}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zelvaro.pc.in ${PROJECT_BINARY_DIR}/zelvaro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelvaro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT devel)
