// A module of its own for the module-path tests, which load it from long paths.
extern "C" __declspec(dllexport) int VeskProbeAnchor() {
    return 1;
}
