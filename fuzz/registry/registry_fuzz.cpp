// libFuzzer target for the registry export reader: arbitrary file contents, and optionally
// the key to look up (the bytes before the first NUL), through the public read call.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Registry.h"

namespace {

// Feeds one fuzz input to ReadLocalMachineString through a real file and traps when the result
// breaks the call's size and terminator rules. LLVMFuzzerInitialize has to run first: it picks the
// path kept here and exports it in CORVANE_REGISTRY_FILE. Each input then overwrites that file and
// is looked up with three buffer capacities.
std::string g_path;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void WriteFile(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    Check(f != nullptr);
    if (size != 0) {
        Check(std::fwrite(data, 1, size, f) == size);
    }
    std::fclose(f);
}

void Lookup(const std::string& key, std::uint32_t capacity) {
    using namespace corvane::platform;
    // Filled with a non-zero byte, so the terminator check below passes only if the call wrote the
    // NUL itself.
    std::string buffer(capacity, '\x7f');
    std::uint32_t size = capacity;
    const long result = ReadLocalMachineString(key, capacity ? buffer.data() : nullptr, size);
    switch (result) {
        case kRegistrySuccess:
            // The size counts the terminator, so even an empty value gives 1.
            Check(size >= 1);
            if (capacity != 0) {
                Check(size <= capacity);
                Check(buffer[size - 1] == '\0');
            }
            break;
        case kRegistryMoreData:
            Check(size > capacity);
            break;
        case kRegistryFileNotFound:
        case kRegistryUnsupportedType:
            break;
        default:
            Check(false);  // a readable regular file gives no other code
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    g_path = std::string(dir) + "/registry-fuzz-" + std::to_string(getpid()) + ".reg";
    setenv("CORVANE_REGISTRY_FILE", g_path.c_str(), 1);
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string key = "SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64";
    const void* nul = std::memchr(data, 0, size);
    if (nul != nullptr) {
        const auto keyLength =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
        // For the four bytes 'A', NUL, 'B', 'C' the key is "A" and the file holds "BC"; a leading
        // NUL gives an empty key.
        key.assign(reinterpret_cast<const char*>(data), keyLength);
        data += keyLength + 1;
        size -= keyLength + 1;
    }
    WriteFile(data, size);
    Lookup(key, 260);
    Lookup(key, 4);
    Lookup(key, 0);
    return 0;
}
