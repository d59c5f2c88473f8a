# What a Windows program built here needs beside it to start on a machine without Qt: the Qt
# DLLs it links, the windows platform plugin, the native widget style, and MinGW's C++ runtime
# (VESK_MINGW_RUNTIME_DLLS, from the toolchain file).

set(VESK_QT_RUNTIME_MODULES Core Gui Widgets Network)

# Installs that set into DESTINATION (plugins in their folders below it).
function(vesk_install_windows_runtime destination)
    foreach(module ${VESK_QT_RUNTIME_MODULES})
        install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION ${destination})
    endforeach()
    install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin>
            DESTINATION ${destination}/platforms)
    if(TARGET Qt5::QWindowsVistaStylePlugin)
        install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin>
                DESTINATION ${destination}/styles)
    endif()
    if(VESK_MINGW_RUNTIME_DLLS)
        foreach(dll ${VESK_MINGW_RUNTIME_DLLS})
            if(NOT EXISTS "${dll}")
                message(FATAL_ERROR "${dll} is missing (package g++-mingw-w64-x86-64-posix)")
            endif()
        endforeach()
        install(FILES ${VESK_MINGW_RUNTIME_DLLS} DESTINATION ${destination})
    endif()
endfunction()

# Folders holding those DLLs on the build machine, joined with ":", for running the programs
# from the build tree under Wine (tests/windows/wine-run.sh hands them to WINEPATH). Their Qt
# finds its plugins through the prefix it was built for.
function(vesk_windows_runtime_dirs out_dll_dirs)
    set(dirs ${VESK_MINGW_RUNTIME_DIRS})
    if(TARGET Qt5::Core)
        get_target_property(qt_lib_dir Qt5::Core IMPORTED_LOCATION_RELEASE)
        get_filename_component(qt_bin "${qt_lib_dir}" DIRECTORY)
        list(PREPEND dirs "${qt_bin}")
    endif()
    string(REPLACE ";" ":" dirs "${dirs}")
    set(${out_dll_dirs} "${dirs}" PARENT_SCOPE)
endfunction()
