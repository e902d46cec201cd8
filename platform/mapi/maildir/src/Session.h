// The provider's state behind the entry points: logon sessions by handle, each with its profile,
// the Maildir index built at logon, the address book and a private folder for the files it hands
// out; and the blocks handed to the caller until MAPIFreeBuffer gives them back.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AddressBook.h"
#include "MaildirIndex.h"
#include "MessageReader.h"
#include "Profile.h"
#include "mapi/SimpleMapi.h"

namespace maildir {

struct Session {
    std::string profileName;
    Profile profile;
    MaildirIndex index;
    AddressBook addressBook;
    std::filesystem::path privateFolder;  // made on first use, mode 0700; removed at logoff when empty
    // The message find-next offered last, read and parsed (without attachments) to make sure it is
    // one: the read that follows takes it from here, even when the file has gone meanwhile.
    struct Offered {
        std::string unique;
        ReadMessage parsed;
    };
    std::optional<Offered> offered;

    // A new empty file in the private folder (mkstemp, mode 0600), open on fd. false when none
    // could be made.
    bool NewPrivateFile(const char* stem, std::filesystem::path& path, int& fd);
};

// Every call of the provider holds this lock: the entry points may come from any thread.
std::mutex& ProviderLock();

// Opens a session for the profile (index built, address book read). SUCCESS_SUCCESS with the
// handle; MAPI_E_LOGON_FAILURE when the profile is missing or its Maildir cannot be read.
mapi::ULONG OpenSession(const std::string& profileName, mapi::LHANDLE& handle);
// The session of a handle, or null.
Session* FindSession(mapi::LHANDLE handle);
// Ends a session; false when the handle is none.
bool CloseSession(mapi::LHANDLE handle);

// A block handed to the caller: the structure at its start is what the caller sees; the strings
// and arrays it points into live in the same block.
struct Block {
    virtual ~Block() = default;
    std::deque<std::string> strings;
    char* Keep(std::string text) {
        strings.push_back(std::move(text));
        return strings.back().data();
    }
};
struct MessageBlock : Block {
    mapi::MapiMessage message{};
    mapi::MapiRecipDesc originator{};
    std::vector<mapi::MapiRecipDesc> recipients;
    std::vector<mapi::MapiFileDesc> files;
};
struct RecipientBlock : Block {
    mapi::MapiRecipDesc recipient{};
};

// Records a block; the caller gets the address of its structure.
void* HandOut(std::unique_ptr<MessageBlock> block);
void* HandOut(std::unique_ptr<RecipientBlock> block);
// Releases what HandOut gave for that address; false when the address is none of them.
bool Release(void* address);

// Tells the user: "MAPI32.DLL: <text>", as an entry of the HotSync log when the provider runs
// inside a sync host that keeps one (LogAddEntry found in the process and a log attached), else
// as a line on stderr.
void Report(const std::string& text);

}  // namespace maildir
