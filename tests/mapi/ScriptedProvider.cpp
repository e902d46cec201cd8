// A Simple MAPI provider for tests: the twelve entry points over messages a test scripts in a text
// file, with a fault plan, recording every call. Built as a shared object and installed into a test
// prefix as MAPI32.DLL.
//
// Files, in the folder that holds the loaded library:
//   scripted-mapi.txt   the script, read afresh at every MAPILogon (ScriptedMapi.h writes it)
//   scripted-mapi.log   one line appended per call: "<entry point> flags=0x<hex> <details> -> <code>"
//   scripted-mapi.read  ids of messages marked read by a read without MAPI_PEEK, one a line
//   mapi-text-<n>.txt   the text of a message read as a file (the caller deletes it)
// Call numbers of the fault plan count from the loading of the library.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mapi/SimpleMapi.h"

namespace fs = std::filesystem;
using namespace mapi;

namespace {

struct Recipient {
    ULONG recipClass = MAPI_TO;
    std::string name;
};

struct Message {
    std::string id;
    std::string subject;
    bool hasSubject = false;
    bool hasSender = false;
    std::string senderName;
    bool hasAddress = false;
    std::string address;
    std::vector<Recipient> recipients;
    bool hasDate = false;
    std::string date;
    bool unread = true;
    bool hasText = true;
    std::string text;
    bool textOnlyAsFile = false;
    std::vector<std::string> attachments;  // contents of attached files
};

struct Fault {
    std::string entryPoint;
    long n = 0;
    ULONG code = 0;
};

struct Script {
    std::vector<Message> messages;
    std::vector<Fault> faults;
    bool unreadFindFails = false;
    ULONG unreadFindCode = MAPI_E_FAILURE;
    bool readNeedsFile = false;
};

// A message handed out by MAPIReadMail, with the storage its pointers point into.
struct ReadMessage {
    MapiMessage message{};
    MapiRecipDesc originator{};
    std::vector<MapiRecipDesc> recipients;
    std::vector<MapiFileDesc> files;
    std::vector<std::unique_ptr<std::string>> texts;
    char* Keep(const std::string& text) {
        texts.push_back(std::make_unique<std::string>(text));
        return texts.back()->data();
    }
};

struct Provider {
    Script script;
    std::map<std::string, long> calls;
    std::map<const void*, std::unique_ptr<ReadMessage>> handedOut;
    int fileCounter = 0;
};

Provider& State() {
    static Provider provider;
    return provider;
}

fs::path Folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&Folder), &info) == 0 || info.dli_fname == nullptr) return ".";
    return fs::path(info.dli_fname).parent_path();
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

Script ReadScript() {
    Script script;
    std::ifstream in(Folder() / "scripted-mapi.txt", std::ios::binary);
    std::string line;
    Message* message = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : Unescape(line.substr(equals + 1));
        if (key == "message") {
            script.messages.emplace_back();
            message = &script.messages.back();
            message->id = value;
        } else if (key == "fault") {
            std::istringstream words(value);
            Fault fault;
            words >> fault.entryPoint >> fault.n >> fault.code;
            script.faults.push_back(fault);
        } else if (key == "unread-find-fails") {
            script.unreadFindFails = true;
            if (!value.empty()) script.unreadFindCode = static_cast<ULONG>(std::stoul(value));
        } else if (key == "read-needs-file") {
            script.readNeedsFile = true;
        } else if (message == nullptr) {
            continue;
        } else if (key == "subject") {
            message->hasSubject = true;
            message->subject = value;
        } else if (key == "from") {
            message->hasSender = true;
            message->senderName = value;
        } else if (key == "address") {
            message->hasAddress = true;
            message->address = value;
        } else if (key == "to" || key == "cc" || key == "bcc") {
            message->recipients.push_back({key == "to" ? MAPI_TO : key == "cc" ? MAPI_CC : MAPI_BCC, value});
        } else if (key == "recip") {  // recip=<class> <name>
            const size_t blank = value.find(' ');
            message->recipients.push_back({static_cast<ULONG>(std::stoul(value.substr(0, blank))),
                                           blank == std::string::npos ? "" : value.substr(blank + 1)});
        } else if (key == "date") {
            message->hasDate = true;
            message->date = value;
        } else if (key == "unread") {
            message->unread = value != "0";
        } else if (key == "text") {
            message->hasText = true;
            message->text = value;
        } else if (key == "notext") {
            message->hasText = false;
        } else if (key == "text-only-as-file") {
            message->textOnlyAsFile = true;
        } else if (key == "attach") {
            message->attachments.push_back(value);
        }
    }
    std::ifstream read(Folder() / "scripted-mapi.read", std::ios::binary);
    std::set<std::string> readIds;
    while (std::getline(read, line)) readIds.insert(line);
    for (Message& m : script.messages) {
        if (readIds.count(m.id) != 0) m.unread = false;
    }
    return script;
}

void Record(const std::string& entryPoint, FLAGS flags, const std::string& details, ULONG code) {
    std::ofstream log(Folder() / "scripted-mapi.log", std::ios::binary | std::ios::app);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", flags);
    log << entryPoint << " flags=" << hex << (details.empty() ? "" : " " + details) << " -> " << code << "\n";
}

// Counts the call; the planned code for it, or 0.
ULONG Planned(const std::string& entryPoint) {
    Provider& p = State();
    const long n = ++p.calls[entryPoint];
    for (const Fault& fault : p.script.faults) {
        if (fault.entryPoint == entryPoint && fault.n == n) return fault.code;
    }
    return 0;
}

std::string WriteTextFile(const std::string& text) {
    Provider& p = State();
    const fs::path path = Folder() / ("mapi-text-" + std::to_string(++p.fileCounter) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    // Named in the Windows form of a host path (drive Z: is the host's root).
    std::string windows = "Z:" + path.string();
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

// The rest of a message handed to MAPISendMail, on one line: " recips=<class>:<name>,..." (each
// name with "+address" when it has one), " date=", " msgflags=0x<hex>", " files=<n>", " text=" with
// CR, LF and backslash escaped as \r, \n and \\.
std::string SentMessageDetails(const MapiMessage& message) {
    std::string out = " recips=";
    for (ULONG i = 0; i < message.nRecipCount && message.lpRecips != nullptr; ++i) {
        const MapiRecipDesc& r = message.lpRecips[i];
        if (i != 0) out += ',';
        out.append(std::to_string(r.ulRecipClass)).append(":").append(r.lpszName != nullptr ? r.lpszName : "");
        if (r.lpszAddress != nullptr) out += std::string("+") + r.lpszAddress;
    }
    out += std::string(" date=") + (message.lpszDateReceived != nullptr ? message.lpszDateReceived : "(null)");
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", message.flFlags);
    out += std::string(" msgflags=") + hex + " files=" + std::to_string(message.nFileCount) + " text=";
    for (const char* c = message.lpszNoteText; c != nullptr && *c != '\0'; ++c) {
        if (*c == '\r') out += "\\r";
        else if (*c == '\n') out += "\\n";
        else if (*c == '\\') out += "\\\\";
        else out += *c;
    }
    return out;
}

}  // namespace

#define SCRIPTED_EXPORT extern "C" __attribute__((visibility("default")))

SCRIPTED_EXPORT ULONG MAPILogon(ULONG_PTR, LPSTR profile, LPSTR password, FLAGS flags, ULONG, LPLHANDLE session) {
    State().script = ReadScript();
    ULONG code = Planned("MAPILogon");
    if (code == 0 && session == nullptr) code = MAPI_E_FAILURE;
    if (code == 0) *session = 0x5E55;
    Record("MAPILogon", flags,
           std::string("profile=") + (profile != nullptr ? profile : "(null)") +
               " password=" + (password != nullptr ? password : "(null)"),
           code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS flags, ULONG) {
    const ULONG code = Planned("MAPILogoff");
    Record("MAPILogoff", flags, "session=" + std::to_string(session), code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPISendMail(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG) {
    const ULONG code = Planned("MAPISendMail");
    std::string details = "subject=";
    if (message != nullptr && message->lpszSubject != nullptr) details += message->lpszSubject;
    if (message != nullptr) details += SentMessageDetails(*message);
    Record("MAPISendMail", flags, details, code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPISendDocuments(ULONG_PTR, LPSTR, LPSTR, LPSTR, ULONG) {
    Record("MAPISendDocuments", 0, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}

SCRIPTED_EXPORT ULONG MAPIFindNext(LHANDLE, ULONG_PTR, LPSTR, LPSTR seed, FLAGS flags, ULONG, LPSTR found) {
    Provider& p = State();
    ULONG code = Planned("MAPIFindNext");
    const std::string seedId = seed != nullptr ? seed : "";
    if (code == 0 && (flags & MAPI_UNREAD_ONLY) != 0 && p.script.unreadFindFails) code = p.script.unreadFindCode;
    std::string id;
    if (code == 0) {
        code = MAPI_E_NO_MESSAGES;
        bool afterSeed = seedId.empty();
        for (const Message& m : p.script.messages) {
            if (!afterSeed) {
                afterSeed = m.id == seedId;
                continue;
            }
            if ((flags & MAPI_UNREAD_ONLY) != 0 && !m.unread) continue;
            const size_t limit = (flags & MAPI_LONG_MSGID) != 0 ? kLongMessageIdLength : kShortMessageIdLength;
            if (m.id.size() > limit) {
                code = MAPI_E_FAILURE;
                break;
            }
            id = m.id;
            code = 0;
            break;
        }
    }
    if (code == 0 && found != nullptr) std::memcpy(found, id.c_str(), id.size() + 1);
    Record("MAPIFindNext", flags, "seed=" + seedId + " found=" + id, code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPIReadMail(LHANDLE, ULONG_PTR, LPSTR messageId, FLAGS flags, ULONG, lpMapiMessage* out) {
    Provider& p = State();
    ULONG code = Planned("MAPIReadMail");
    const std::string id = messageId != nullptr ? messageId : "";
    if (code == 0 && p.script.readNeedsFile && (flags & MAPI_BODY_AS_FILE) == 0) code = MAPI_E_FAILURE;
    Message* message = nullptr;
    for (Message& m : p.script.messages) {
        if (m.id == id) message = &m;
    }
    if (code == 0 && (message == nullptr || out == nullptr)) code = MAPI_E_INVALID_MESSAGE;
    if (code == 0) {
        auto read = std::make_unique<ReadMessage>();
        MapiMessage& mm = read->message;
        mm.lpszSubject = message->hasSubject ? read->Keep(message->subject) : nullptr;
        mm.lpszDateReceived = message->hasDate ? read->Keep(message->date) : nullptr;
        mm.flFlags = message->unread ? MAPI_UNREAD : 0;
        if (message->hasSender) {
            read->originator.ulRecipClass = MAPI_ORIG;
            read->originator.lpszName = read->Keep(message->senderName);
            read->originator.lpszAddress = message->hasAddress ? read->Keep(message->address) : nullptr;
            mm.lpOriginator = &read->originator;
        }
        for (const Recipient& r : message->recipients) {
            MapiRecipDesc desc{};
            desc.ulRecipClass = r.recipClass;
            desc.lpszName = read->Keep(r.name);
            read->recipients.push_back(desc);
        }
        mm.nRecipCount = static_cast<ULONG>(read->recipients.size());
        mm.lpRecips = read->recipients.empty() ? nullptr : read->recipients.data();
        const bool asFile = message->hasText && (message->textOnlyAsFile || (flags & MAPI_BODY_AS_FILE) != 0);
        if (message->hasText && !asFile) mm.lpszNoteText = read->Keep(message->text);
        auto addFile = [&](const std::string& content) {
            MapiFileDesc file{};
            file.nPosition = static_cast<ULONG>(-1);
            file.lpszPathName = read->Keep(WriteTextFile(content));
            read->files.push_back(file);
        };
        if (asFile) addFile(message->text);
        if ((flags & MAPI_SUPPRESS_ATTACH) == 0) {
            for (const std::string& content : message->attachments) addFile(content);
        }
        mm.nFileCount = static_cast<ULONG>(read->files.size());
        mm.lpFiles = read->files.empty() ? nullptr : read->files.data();
        if ((flags & MAPI_PEEK) == 0 && message->unread) {
            message->unread = false;
            std::ofstream(Folder() / "scripted-mapi.read", std::ios::binary | std::ios::app) << id << "\n";
        }
        *out = &read->message;
        p.handedOut[&read->message] = std::move(read);
    }
    Record("MAPIReadMail", flags, "id=" + id, code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPISaveMail(LHANDLE, ULONG_PTR, lpMapiMessage, FLAGS flags, ULONG, LPSTR) {
    Record("MAPISaveMail", flags, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}

SCRIPTED_EXPORT ULONG MAPIDeleteMail(LHANDLE, ULONG_PTR, LPSTR, FLAGS flags, ULONG) {
    Record("MAPIDeleteMail", flags, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}

SCRIPTED_EXPORT ULONG MAPIFreeBuffer(LPVOID pv) {
    Provider& p = State();
    const bool known = p.handedOut.erase(pv) != 0;
    const ULONG code = known ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
    Record("MAPIFreeBuffer", 0, known ? "known" : "unknown", code);
    return code;
}

SCRIPTED_EXPORT ULONG MAPIAddress(LHANDLE, ULONG_PTR, LPSTR, ULONG, LPSTR, ULONG, lpMapiRecipDesc, FLAGS flags, ULONG,
                                  LPULONG, lpMapiRecipDesc*) {
    Record("MAPIAddress", flags, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}

SCRIPTED_EXPORT ULONG MAPIDetails(LHANDLE, ULONG_PTR, lpMapiRecipDesc, FLAGS flags, ULONG) {
    Record("MAPIDetails", flags, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}

// A build that lacks the last entry point stands for a provider the conduit must refuse.
#ifndef SCRIPTED_MAPI_WITHOUT_RESOLVE_NAME
SCRIPTED_EXPORT ULONG MAPIResolveName(LHANDLE, ULONG_PTR, LPSTR, FLAGS flags, ULONG, lpMapiRecipDesc*) {
    Record("MAPIResolveName", flags, "", MAPI_E_NOT_SUPPORTED);
    return MAPI_E_NOT_SUPPORTED;
}
#endif

// The exported typedefs are the declared ones: a change of either side fails the build here.
static_assert(std::is_same_v<decltype(&MAPILogon), LPMAPILOGON>);
static_assert(std::is_same_v<decltype(&MAPIReadMail), LPMAPIREADMAIL>);
static_assert(std::is_same_v<decltype(&MAPIFindNext), LPMAPIFINDNEXT>);
static_assert(std::is_same_v<decltype(&MAPIFreeBuffer), LPMAPIFREEBUFFER>);
static_assert(std::is_same_v<decltype(&MAPIAddress), LPMAPIADDRESS>);
