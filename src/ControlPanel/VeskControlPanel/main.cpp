/*
 * Forwards the standard entry point's arguments unchanged; VeskControlPanelMain's result becomes
 * the process exit code.
 */
#include "ControlPanel/VeskControlPanel/VeskControlPanelApp.h"

int main(int argc, char** argv) {
    return VeskControlPanelMain(argc, argv);
}
