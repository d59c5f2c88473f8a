# Adds tests/windows to a Windows cross build, after everything else is configured, whether
# or not the rest of the test tree (whose tests are for the build machine) is part of it.
# The cross build names this file in CMAKE_PROJECT_CorvaneTessaly_INCLUDE (CMakePresets.json,
# scripts/windows-tests.sh). Deferred code may not add directories, hence include().
function(vesk_add_windows_tests)
    if(WIN32 AND NOT TARGET windows_platform_tests)
        include(${PROJECT_SOURCE_DIR}/tests/windows/CMakeLists.txt)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vesk_add_windows_tests)
