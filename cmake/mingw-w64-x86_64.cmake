# Cross-build for Windows x86-64 with mingw-w64 (posix threads, as Qt and the tests need
# std::thread). The Windows dependencies come from scripts/windows-toolchain.sh, whose
# prefix is QUILLON_WIN_PREFIX (a cache variable or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT QUILLON_WIN_PREFIX)
    if(DEFINED ENV{QUILLON_WIN_PREFIX})
        set(QUILLON_WIN_PREFIX $ENV{QUILLON_WIN_PREFIX})
    elseif(DEFINED ENV{QUILLON_WIN_CACHE})
        set(QUILLON_WIN_PREFIX $ENV{QUILLON_WIN_CACHE}/mingw64)
    else()
        set(QUILLON_WIN_PREFIX /var/cache/quillon-win/mingw64)
    endif()
endif()
set(QUILLON_WIN_PREFIX ${QUILLON_WIN_PREFIX} CACHE PATH "Prefix of the Windows dependencies")
# Try-compile projects see only the cache variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLON_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${QUILLON_WIN_PREFIX} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${QUILLON_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and the test discovery) run under wine with every DLL they need found.
set(_dll_dirs ${CMAKE_BINARY_DIR}/lib ${QUILLON_WIN_PREFIX}/bin)
foreach(_dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_dir "${_path}" DIRECTORY)
    list(APPEND _dll_dirs ${_dir})
endforeach()
list(REMOVE_DUPLICATES _dll_dirs)
list(JOIN _dll_dirs ":" _dll_dirs)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${_dll_dirs})
# Tests are listed when CTest starts, not after each link: the build itself needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
