# Installation (cmake --install) and the Debian packages (cpack -G DEB).
# Components: Runtime (the library and its soname links), Development (CMake package,
# pkg-config file, the unversioned link), Common (the C header with its version macros and
# the section-3 man pages, the same for both Qt majors), Tools (the shipped programs and
# their section-1 pages, from the Qt 5 build only).
include(CMakePackageConfigHelpers)

set(QUILLON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${QUILLON_PACKAGE})
if(QUILLON_QT_MAJOR STREQUAL "5")
    set(QUILLON_PC_NAME quillon)
else()
    set(QUILLON_PC_NAME quillon-qt${QUILLON_QT_MAJOR})
endif()
get_target_property(QUILLON_LIBRARY_NAME Quillon OUTPUT_NAME)
if(NOT QUILLON_LIBRARY_NAME)
    set(QUILLON_LIBRARY_NAME Quillon)
endif()

install(TARGETS Quillon EXPORT ${QUILLON_PACKAGE}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/Quillon/include/quillon.h ${QUILLON_GENERATED_INCLUDE_DIR}/quillonversion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Common)
install(EXPORT ${QUILLON_PACKAGE}Targets NAMESPACE ${QUILLON_PACKAGE}:: DESTINATION ${QUILLON_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillonConfig.cmake.in
    ${PROJECT_BINARY_DIR}/${QUILLON_PACKAGE}Config.cmake INSTALL_DESTINATION ${QUILLON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${QUILLON_PACKAGE}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${QUILLON_PACKAGE}Config.cmake
              ${PROJECT_BINARY_DIR}/${QUILLON_PACKAGE}ConfigVersion.cmake
        DESTINATION ${QUILLON_CMAKE_DIR} COMPONENT Development)

# The pkg-config file names the prefix given at install time (cmake --install --prefix), not the one
# configured: the template is filled now, the prefix when installing.
set(QUILLON_PC_PREFIX "@QUILLON_PC_PREFIX@")
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(QUILLON_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(QUILLON_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillon.pc.in ${PROJECT_BINARY_DIR}/${QUILLON_PC_NAME}.pc.in @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
    set(QUILLON_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(_pc \"${_pc_dir}/${QUILLON_PC_NAME}.pc\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_pc}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${QUILLON_PC_NAME}.pc.in\" \"\$ENV{DESTDIR}\${_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${_pc}\")
" COMPONENT Development)

# quillon finds the library next to it (../lib) when that is not a system directory.
if(TARGET quillon)
    file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        set_target_properties(quillon PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
    endif()
endif()
# One /usr/bin/quillon on a system with both builds: the Qt 6 build makes its tools for its
# tests only.
foreach(tool quillon quillon-devservice)
    if(TARGET ${tool} AND QUILLON_QT_MAJOR STREQUAL "5")
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    endif()
endforeach()

if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(QUILLON_PACKAGE_MAINTAINER "Quillon maintainers <quillon@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR Quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLON_PACKAGE_MAINTAINER})
# The pkg-config file takes the prefix from the install step; the packages' must be /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL Runtime Development Common)
if(QUILLON_QT_MAJOR STREQUAL "5" AND (TARGET quillon OR TARGET quillon-devservice))
    list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime Common)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Quillon shared library (Qt ${QUILLON_QT_MAJOR})\nReaches a database behind an HTTP/JSON web service from a Qt ${QUILLON_QT_MAJOR} application\nthrough plain C calls, with FTP and HTTP file helpers and pinyin initials.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Quillon development files (Qt ${QUILLON_QT_MAJOR})\nThe CMake package (${QUILLON_PACKAGE}::Quillon) and the pkg-config file\n(${QUILLON_PC_NAME}) of the Quillon library built with Qt ${QUILLON_QT_MAJOR}.")
set(CPACK_COMPONENT_COMMON_DESCRIPTION
    "Quillon C header and manual pages\nThe header quillon.h (with quillonversion.h) and the section-3 pages of the\nQuillon library, the same for its Qt 5 and its Qt 6 build.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Quillon command-line client and local reference service\nquillon drives the library from a shell; quillon-devservice is a local\ndatabase service speaking the protocol the library expects.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Hosts built against 1.0 run with any later 1.x: the soname changes when the ABI does.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The tools need the library of this very build, which no installed package provides yet.
get_target_property(_lib_dir Quillon LIBRARY_OUTPUT_DIRECTORY)
if(NOT _lib_dir)
    get_target_property(_lib_dir Quillon BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_lib_dir})
# The runtime package is named after the soname, as Debian's library packages are.
get_target_property(_soversion Quillon SOVERSION)
if(QUILLON_QT_MAJOR STREQUAL "5")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquillon${_soversion})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquillon-dev)
else()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquillon-qt${QUILLON_QT_MAJOR}-${_soversion})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquillon-qt${QUILLON_QT_MAJOR}-dev)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Both builds make this one package alike; whichever is installed serves both -dev packages.
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME libquillon-common-dev)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
# Until now libquillon-dev held the header and the pages.
set(CPACK_DEBIAN_COMMON_PACKAGE_REPLACES "libquillon-dev (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_COMMON_PACKAGE_BREAKS "libquillon-dev (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quillon-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
# Each package carries Debian's copyright file: the licence of everything it holds.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${_component} _upper)
    install(FILES ${PROJECT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
            COMPONENT ${_component})
endforeach()
include(CPack)
