// A Maildir built in a test: a temporary folder with tmp/, new/ and cur/, and messages put there
// under chosen names, from inline texts.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace maildirtest {

class TempMaildir {
public:
    TempMaildir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tervano-maildir-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base_ = pattern;
        root_ = base_ / "Mail";
        MakeMaildir(root_);
    }
    ~TempMaildir() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    TempMaildir(const TempMaildir&) = delete;
    TempMaildir& operator=(const TempMaildir&) = delete;

    static void MakeMaildir(const std::filesystem::path& root) {
        for (const char* sub : {"tmp", "new", "cur"}) std::filesystem::create_directories(root / sub);
    }
    const std::filesystem::path& Root() const { return root_; }
    // A folder beside the Maildir, for other files of the test.
    const std::filesystem::path& Base() const { return base_; }

    // Puts a message into new/ (flags empty and inNew) or cur/ under "<name>:2,<flags>".
    std::filesystem::path Put(const std::string& name, const std::string& text, const std::string& flags = "",
                              bool inNew = false) const {
        const std::filesystem::path path = inNew ? root_ / "new" / name : root_ / "cur" / (name + ":2," + flags);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
};

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace maildirtest
