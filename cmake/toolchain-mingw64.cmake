# Cross build for 64-bit Windows with Debian's MinGW-w64: the whole program and its tests,
# which run under Wine: `cmake --preset mingw-w64` (CMakePresets.json), or
# scripts/windows-tests.sh for the whole CI step. Qt for Windows comes from
# scripts/build-qt-mingw.sh (Debian's Qt source, cross-built into a cache); without it only
# the Qt-free libraries can be built (VESK_BUILD_UI=OFF).
#
# The posix thread model is required: the win32 one has no std::thread.
#
# The host's /usr/include must never reach the cross compiler, so the header-only
# dependencies are staged in the build tree as links to just their own folders, next to
# package files that describe them as header-only, and GoogleTest is built from Debian's
# source package with this compiler and installed there too.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VESK_MINGW_TRIPLET}-windres)

# Windows 7 API level: asio wants it spelled out, and the K32 process functions need it.
# websocketpp assumes MinGW has no std::thread and would reach for Boost; this one has.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -D_WEBSOCKETPP_CPP11_THREAD_")

# libgcc, libstdc++ and winpthread stay DLLs: the Qt DLLs use them, and the program and Qt
# must share one C++ runtime. They are deployed beside the program on install, and the Wine
# tests find them through WINEPATH (VESK_MINGW_RUNTIME_DIRS).
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _vesk_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE _vesk_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_vesk_gcc_dll_dir "${_vesk_libstdcxx}" DIRECTORY)
get_filename_component(_vesk_pthread_dll_dir "${_vesk_winpthread}" DIRECTORY)
set(VESK_MINGW_RUNTIME_DLLS
    "${_vesk_gcc_dll_dir}/libstdc++-6.dll"
    "${_vesk_gcc_dll_dir}/libgcc_s_seh-1.dll"
    "${_vesk_pthread_dll_dir}/libwinpthread-1.dll")
set(VESK_MINGW_RUNTIME_DIRS "${_vesk_gcc_dll_dir}" "${_vesk_pthread_dll_dir}")
# The system libraries of the platform layer and the transport, ahead of MinGW's defaults.
set(CMAKE_C_STANDARD_LIBRARIES
    "-lws2_32 -lmswsock -lpsapi -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
    CACHE STRING "Libraries linked into every C target")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
    CACHE STRING "Libraries linked into every C++ target")

# Lets CMake and ctest start Windows executables through Wine.
find_program(VESK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VESK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE})
endif()

if(NOT VESK_MINGW_STAGING)
    set(VESK_MINGW_STAGING "${CMAKE_BINARY_DIR}/mingw-staging")
endif()
set(VESK_MINGW_STAGING "${VESK_MINGW_STAGING}" CACHE PATH "Headers and libraries staged for the cross build")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_MINGW_STAGING)

# Qt 5 for Windows: $VESK_QT_MINGW_PREFIX, else the cache scripts/build-qt-mingw.sh fills.
if(NOT VESK_QT_MINGW_PREFIX)
    if(DEFINED ENV{VESK_QT_MINGW_PREFIX})
        set(VESK_QT_MINGW_PREFIX "$ENV{VESK_QT_MINGW_PREFIX}")
    else()
        execute_process(
            COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-mingw.sh" --print-prefix
            OUTPUT_VARIABLE VESK_QT_MINGW_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()
set(VESK_QT_MINGW_PREFIX "${VESK_QT_MINGW_PREFIX}" CACHE PATH
    "Qt 5 for MinGW-w64 (scripts/build-qt-mingw.sh prints where it built it)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_QT_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${VESK_MINGW_STAGING}" /usr/${VESK_MINGW_TRIPLET})
set(CMAKE_PREFIX_PATH "${VESK_MINGW_STAGING}")
if(EXISTS "${VESK_QT_MINGW_PREFIX}/lib/cmake/Qt5/Qt5Config.cmake")
    list(APPEND CMAKE_FIND_ROOT_PATH "${VESK_QT_MINGW_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${VESK_QT_MINGW_PREFIX}")
endif()
set(CMAKE_INCLUDE_PATH "${VESK_MINGW_STAGING}/include")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_property(_vesk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(_vesk_in_try_compile OR VESK_MINGW_STAGING_ONLY)
    return()
endif()

# A build folder configured against another Qt (its options changed, say) keeps the Qt5*_DIR
# entries it found there, and would go on building against the old one and deploying it.
string(FIND "${Qt5_DIR}" "${VESK_QT_MINGW_PREFIX}/" _vesk_qt_found_at)
if(Qt5_DIR AND NOT _vesk_qt_found_at EQUAL 0)
    get_cmake_property(_vesk_cached CACHE_VARIABLES)
    foreach(_vesk_name IN LISTS _vesk_cached)
        if(_vesk_name MATCHES "^Qt5[A-Za-z]*_DIR$")
            unset(${_vesk_name} CACHE)
        endif()
    endforeach()
endif()

function(vesk_stage_headers staging)
    file(MAKE_DIRECTORY "${staging}/include")
    foreach(entry spdlog fmt websocketpp asio asio.hpp rapidjson)
        if(NOT EXISTS "/usr/include/${entry}")
            message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh --no-build")
        endif()
        if(NOT EXISTS "${staging}/include/${entry}")
            file(CREATE_LINK "/usr/include/${entry}" "${staging}/include/${entry}" SYMBOLIC)
        endif()
    endforeach()

    # fmt and spdlog as header-only interface targets under the names their packages use.
    file(WRITE "${staging}/lib/cmake/fmt/fmt-config.cmake" "\
if(NOT TARGET fmt::fmt)
    add_library(fmt::fmt INTERFACE IMPORTED)
    set_target_properties(fmt::fmt PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES \"${staging}/include\"
        INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
")
    # Debian's spdlog is configured for the external fmt; both of its targets are header-only here.
    file(WRITE "${staging}/lib/cmake/spdlog/spdlog-config.cmake" "\
include(CMakeFindDependencyMacro)
find_dependency(fmt)
find_dependency(Threads)
foreach(_target spdlog::spdlog spdlog::spdlog_header_only)
    if(NOT TARGET \${_target})
        add_library(\${_target} INTERFACE IMPORTED)
        set_target_properties(\${_target} PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES \"${staging}/include\"
            INTERFACE_COMPILE_DEFINITIONS \"SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL\"
            INTERFACE_LINK_LIBRARIES \"fmt::fmt;Threads::Threads\")
    endif()
endforeach()
")
endfunction()

function(vesk_stage_googletest staging)
    set(source /usr/src/googletest)
    set(stamp "${staging}/googletest.stamp")
    if(EXISTS "${stamp}")
        return()
    endif()
    if(NOT EXISTS "${source}/CMakeLists.txt")
        message(FATAL_ERROR "${source} is missing: install Debian's googletest package")
    endif()
    set(build "${staging}/googletest-build")
    message(STATUS "Building GoogleTest for Windows in ${build}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${CMAKE_GENERATOR}
                -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_FUNCTION_LIST_FILE}
                -DVESK_MINGW_STAGING=${staging} -DVESK_MINGW_STAGING_ONLY=ON
                -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${staging}
                -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
    if(rc EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target install
                        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Building GoogleTest for Windows failed:\n${out}")
    endif()
    file(TOUCH "${stamp}")
endfunction()

vesk_stage_headers("${VESK_MINGW_STAGING}")
# Built even with VESK_BUILD_TESTS off: the Wine tests come in through their own hook.
vesk_stage_googletest("${VESK_MINGW_STAGING}")
