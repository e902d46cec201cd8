// A host that loads the conduit module, asks its version and name, opens it without a callback and
// then returns from main, with the module still loaded ("stay") or after unloading it ("unload"), as
// real hosts do both. The test passes when the process exits with status 0.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "synckit/SyncBlocks.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "stay") != 0 && std::strcmp(argv[1], "unload") != 0)) {
        std::fprintf(stderr, "usage: %s stay|unload\n", argv[0]);
        return 2;
    }
    void* module = dlopen(TERVANO2_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto version = reinterpret_cast<int32_t (*)()>(dlsym(module, "GetConduitVersion"));
    auto name = reinterpret_cast<int32_t (*)(char*, uint16_t)>(dlsym(module, "GetConduitName"));
    auto open = reinterpret_cast<int32_t (*)(int32_t (*)(const char*), HotSyncProperties&)>(dlsym(module, "OpenConduit"));
    if (version == nullptr || name == nullptr || open == nullptr) return 4;

    char buffer[32] = {};
    HotSyncProperties properties{};
    if (version() != 257 || name(buffer, sizeof buffer) != 0 || open(nullptr, properties) != -1) return 5;
    if (std::strcmp(argv[1], "unload") == 0 && dlclose(module) != 0) return 6;
    return 0;
}
