// Helpers of the memo HotSync benchmarks: the properties block of the desktop file both use, and
// the memo texts and file bytes their scenarios keep.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "session/Conduit.h"
#include "synckit/SyncBlocks.h"

namespace bench {

inline char kMemoDb[] = "MemoDB";
inline constexpr char kDesktopPath[] = "C:\\Users\\Ann\\memopad\\memopad.dat";

inline HotSyncProperties Properties(int32_t syncType) {
    HotSyncProperties p{};
    p.syncType = syncType;
    std::strcpy(p.desktopDirectory, "C:\\Users\\Ann\\memopad\\");
    std::strcpy(p.desktopFileName, "memopad.dat");
    p.databaseNames[0] = kMemoDb;
    p.creator = 0x6D656D6F;
    p.databaseType = 0x44415441;
    return p;
}

inline int32_t Progress(const char*) { return 0; }

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Memo(int i, char fill) {
    std::string text = "memo " + std::to_string(i) + " ";
    text.resize(500, fill);
    return text;
}

}  // namespace bench
