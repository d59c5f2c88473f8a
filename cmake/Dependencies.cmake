# Every dependency is a Debian package; scripts/setup.sh installs them.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

# websocketpp and asio are header-only. Standalone asio is required; ASIO_NO_DEPRECATED
# must stay off because websocketpp 0.8.2 still uses io_service.
find_path(WEBSOCKETPP_INCLUDE_DIR websocketpp/client.hpp REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vesk_websocketpp INTERFACE)
target_include_directories(vesk_websocketpp SYSTEM INTERFACE ${WEBSOCKETPP_INCLUDE_DIR} ${ASIO_INCLUDE_DIR})
target_compile_definitions(vesk_websocketpp INTERFACE ASIO_STANDALONE _WEBSOCKETPP_CPP11_STL_)
target_link_libraries(vesk_websocketpp INTERFACE Threads::Threads)
if(WIN32)
    # Windows 7 or later for asio; websocketpp's own thread shim does not know MinGW.
    target_compile_definitions(vesk_websocketpp INTERFACE _WIN32_WINNT=0x0601 _WEBSOCKETPP_CPP11_THREAD_)
    target_link_libraries(vesk_websocketpp INTERFACE ws2_32 mswsock)
endif()

# RapidJSON's CMake config only sets an include directory.
find_package(RapidJSON QUIET)
find_path(VESK_RAPIDJSON_INCLUDE_DIR rapidjson/document.h HINTS ${RAPIDJSON_INCLUDE_DIRS} REQUIRED)
add_library(vesk_rapidjson INTERFACE)
target_include_directories(vesk_rapidjson SYSTEM INTERFACE ${VESK_RAPIDJSON_INCLUDE_DIR})

if(VESK_BUILD_UI)
    set(CMAKE_AUTOMOC ON)
    set(CMAKE_AUTORCC ON)
    find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network)
    # D-Bus: how balloons reach a Linux desktop's notification server. Optional.
    find_package(Qt5 5.15 QUIET COMPONENTS DBus)
endif()

if(VESK_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(VESK_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
