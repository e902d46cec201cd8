// Sessions and handed-out blocks: process-wide tables under one lock.
#include "Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "Charset.h"

// The sync host's HotSync log call, as the conduit kit declares it: a weak reference, bound when the
// process has the sync host's services loaded and null otherwise, since the provider serves any
// Simple MAPI caller, most of which run outside a HotSync.
int32_t LogAddEntry(const char* text, int32_t kind, int32_t timeStamp) __attribute__((weak));

namespace maildir {
namespace {

struct Tables {
    std::map<mapi::LHANDLE, std::unique_ptr<Session>> sessions;
    mapi::LHANDLE nextHandle = 1;
    std::map<void*, std::unique_ptr<Block>> blocks;
};

// Ends with the library: a library unloaded and loaded again starts with no sessions and no blocks.
Tables& State() {
    static Tables tables;
    return tables;
}

constexpr size_t kMaxAddressBook = 4u << 20;

}  // namespace

std::mutex& ProviderLock() {
    static std::mutex lock;
    return lock;
}

void Report(const std::string& text) {
    std::string line = "MAPI32.DLL: " + text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one line, whatever a message held
    constexpr int32_t kContinuationKind = -1;  // the kind the mail exchange's own lines carry
    if (&LogAddEntry != nullptr && LogAddEntry(Utf8ToCp1252(line).c_str(), kContinuationKind, 0) == 0) return;
    std::cerr << line << std::endl;
}

bool Session::NewPrivateFile(const char* stem, std::filesystem::path& path, int& fd) {
    if (privateFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tervano-mapi-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;  // made with mode 0700
        privateFolder = pattern;
    }
    std::string pattern = (privateFolder / (std::string(stem) + "-XXXXXX")).string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600, a name nobody else chose
    if (fd < 0) return false;
    path = pattern;
    return true;
}

mapi::ULONG OpenSession(const std::string& profileName, mapi::LHANDLE& handle) {
    auto session = std::make_unique<Session>();
    session->profileName = profileName;
    if (const mapi::ULONG r = ReadProfile(profileName, session->profile); r != mapi::SUCCESS_SUCCESS) {
        Report("no usable profile \"" + profileName + "\" (run tervano setup --maildir)");
        return r;
    }
    if (!session->index.Build(session->profile.maildir)) {
        Report(session->profile.maildir + ": no Maildir there (new/ and cur/ cannot be read)");
        return mapi::MAPI_E_LOGON_FAILURE;
    }
    if (!session->profile.addressBook.empty()) {
        std::ifstream in(session->profile.addressBook, std::ios::binary);
        std::string text(kMaxAddressBook, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        if (!in.eof() && !text.empty()) Report(session->profile.addressBook + ": only its first 4 MiB are read");
        session->addressBook.Load(text);
    }
    Tables& t = State();
    handle = t.nextHandle++;
    t.sessions.emplace(handle, std::move(session));
    return mapi::SUCCESS_SUCCESS;
}

Session* FindSession(mapi::LHANDLE handle) {
    auto it = State().sessions.find(handle);
    return it == State().sessions.end() ? nullptr : it->second.get();
}

bool CloseSession(mapi::LHANDLE handle) {
    auto it = State().sessions.find(handle);
    if (it == State().sessions.end()) return false;
    // Files still handed out stay with the caller; the folder goes only when they are gone.
    if (!it->second->privateFolder.empty()) ::rmdir(it->second->privateFolder.c_str());
    State().sessions.erase(it);
    return true;
}

void* HandOut(std::unique_ptr<MessageBlock> block) {
    void* address = &block->message;
    State().blocks.emplace(address, std::move(block));
    return address;
}

void* HandOut(std::unique_ptr<RecipientBlock> block) {
    void* address = &block->recipient;
    State().blocks.emplace(address, std::move(block));
    return address;
}

bool Release(void* address) { return State().blocks.erase(address) != 0; }

}  // namespace maildir
