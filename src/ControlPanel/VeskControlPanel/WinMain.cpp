#include <windows.h>

#include <cstdlib>

#include "ControlPanel/VeskControlPanel/VeskControlPanelApp.h"

// Entry of the GUI-subsystem executable. Its own parameters are not needed: the C runtime
// already holds the process's argument vector.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return VeskControlPanelMain(__argc, __argv);
}
