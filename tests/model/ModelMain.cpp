// Entry of the model test program: the Google Test cases, or with --seeds N [--first S] [--syncs R]
// [--reports K] [--states] a soak run of N seeded scenarios that prints every failing seed with a
// shrunk reproduction (--states: with both sides after every sync).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "ModelHarness.h"

namespace {

// The table files are flushed to disk at every save; on a memory file system that costs nothing,
// so the runs use one when the caller named no folder of their own.
void PreferMemoryTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
}

constexpr const char* kUsage =
    "usage: model_sync_test [Google Test options]\n"
    "       model_sync_test --seeds N [--first S] [--syncs R] [--reports K] [--states]\n"
    "  --seeds N    run N seeded scenarios instead of the Google Test cases\n"
    "  --first S    the first seed (default 1)\n"
    "  --syncs R    syncs per scenario (default 4)\n"
    "  --reports K  failing seeds printed with a shrunk reproduction (default 5); the others by seed\n"
    "  --states     show both sides after every sync in the reproductions\n";

bool IsSoakRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seeds") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    PreferMemoryTempDir();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        std::cout << "Google Test's own options: --gtest_help\n";
        return 0;
    }
    if (!IsSoakRun(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    long long seeds = 0;
    unsigned long long first = 1;
    int syncs = 4;
    int reports = 5;
    bool states = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--states") {
            states = true;
            continue;
        }
        if (i + 1 >= argc || (option != "--seeds" && option != "--first" && option != "--syncs" && option != "--reports")) {
            std::cerr << "model_sync_test: unknown option or missing value: " << option << "\n" << kUsage;
            return 2;
        }
        const char* value = argv[++i];
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value, &end, 10);
        // --syncs and --reports are counts held in an int; seeds are 64-bit.
        const unsigned long long largest = (option == "--syncs" || option == "--reports") ? 1000000ull : 1000000000000000ull;
        if (*value == '\0' || *end != '\0' || number > largest) {
            std::cerr << "model_sync_test: " << option << " wants a whole number from 0 to " << largest << ", not '"
                      << value << "'\n";
            return 2;
        }
        if (option == "--seeds") seeds = static_cast<long long>(number);
        else if (option == "--first") first = number;
        else if (option == "--syncs") syncs = static_cast<int>(number);
        else reports = static_cast<int>(number);
    }
    const auto start = std::chrono::steady_clock::now();
    const int failures = model::RunSeeds(first, static_cast<unsigned long long>(seeds), syncs, reports, true, states);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << seeds << " seeds from " << first << " (" << syncs << " syncs each): " << failures << " failing, "
              << seconds << " s\n";
    return failures == 0 ? 0 : 1;
}
