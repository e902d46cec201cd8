// The twelve Simple MAPI entry points of MAPI32.DLL over a Maildir. Each takes the provider's lock,
// checks its arguments, and answers with a published result code; nothing is thrown past here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "Charset.h"
#include "Composer.h"
#include "MessageReader.h"
#include "Process.h"
#include "Session.h"
#include "Transport.h"
#include "win/Paths.h"
#include "win/Time.h"

using namespace mapi;

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace maildir {
namespace {

constexpr size_t kMaxMessageFile = 16u << 20;  // more of a stored message than this is not read
constexpr ULONG kMaxRecipients = 1000;
constexpr size_t kMaxAttachment = 64u << 20;

// Runs an entry point's body, turning an escaped exception into a code.
template <typename Body>
ULONG Guarded(Body body) {
    try {
        std::lock_guard<std::mutex> lock(ProviderLock());
        return body();
    } catch (const std::bad_alloc&) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

// The logon dialog: the profile name asked for on the controlling terminal. Enter takes the default
// profile; the end of input cancels. Without a terminal there is nobody to ask.
enum class Prompt { NoTerminal, Cancelled, Answered };
Prompt AskProfileName(std::string& name) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return Prompt::NoTerminal;
    const std::optional<std::string> fallback = DefaultProfileName();
    const std::string question = "Mail profile" + (fallback ? " [" + *fallback + "]" : std::string()) + ": ";
    if (::write(tty, question.data(), question.size()) < 0) {
        ::close(tty);
        return Prompt::NoTerminal;
    }
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(tty, &c, 1)) == 1 && c != '\n' && line.size() < 256) line += c;
    ::close(tty);
    if (n <= 0 && line.empty()) return Prompt::Cancelled;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    name = line.empty() ? fallback.value_or("") : line;
    return name.empty() ? Prompt::Cancelled : Prompt::Answered;
}

bool OrdinaryMessageType(const char* type) {
    return type == nullptr || *type == '\0' || std::strcmp(type, "IPM") == 0 || std::strcmp(type, "IPM.Note") == 0;
}

std::string ToHandheld(const std::string& utf8) { return Utf8ToCp1252(utf8); }

// Text for a Simple MAPI caller: Windows-1252 with CR LF line ends.
std::string ToNoteText(const std::string& utf8) { return CanonicalLineEnds(Utf8ToCp1252(utf8)); }

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts bytes into a new private file; its path is kept in the block. nullptr when it fails.
char* PrivateFile(Session& session, MessageBlock& block, const char* stem, const std::string& bytes) {
    std::filesystem::path path;
    int fd = -1;
    if (!session.NewPrivateFile(stem, path, fd)) return nullptr;
    const bool written = WriteAll(fd, bytes);
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return nullptr;
    }
    return block.Keep(path.string());
}

// Reads at most limit bytes from an open file; closes it.
bool ReadAndClose(int fd, size_t limit, std::string& out) {
    out.clear();
    char buffer[65536];
    bool ok = true;
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    const int readError = errno;  // for the caller's message, whatever close does to it
    ::close(fd);
    errno = readError;
    return ok;
}

// Reads a file the caller names (an attachment to send), at most limit bytes of it.
bool ReadFileBytes(const std::filesystem::path& path, size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ReadAndClose(fd, limit, out);
}

// Reads and parses the stored message of an entry. A link is not followed and a FIFO or device
// never opened for reading in earnest (no blocking open, only regular files are read): a file in
// the Maildir that points elsewhere must neither hang the HotSync nor carry outside files to the
// handheld. false with the reason when the entry is no message that can be read.
bool LoadMessage(Session& session, IndexEntry& entry, bool withAttachments, ReadMessage& out, std::string& reason) {
    const std::optional<std::filesystem::path> path = session.index.Locate(entry);
    if (!path) {
        reason = "it is gone";
        return false;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == ELOOP ? "a link, not a message file" : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    std::string bytes;
    // One byte more than is parsed, so that the reader can tell the message was cut.
    if (!ReadAndClose(fd, kMaxMessageFile + 1, bytes)) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!ParseMessage(bytes, withAttachments, out)) {
        reason = bytes.empty() ? "an empty file" : "no message header";
        return false;
    }
    return true;
}

// An entry that is no message is passed over from now on. It is named once: when it is first met
// in new/ it is moved into cur/ (as a mail program does with what it has looked at), and one met in
// cur/ is passed over silently, so no later HotSync names it again or stops at it.
void PassOver(Session& session, IndexEntry& entry, const std::string& reason) {
    entry.passedOver = true;
    if (entry.inCur) return;
    const std::filesystem::path where = session.index.Root() / "new" / entry.unique;
    const std::filesystem::path to = session.index.Root() / "cur" / JoinMaildirName(entry.unique, "");
    if (::rename(where.c_str(), to.c_str()) == 0) {
        entry.inCur = true;
        entry.flags.clear();
    }
    Report(where.string() + ": passed over, " + reason);
}

ULONG MarkFlag(Session& session, IndexEntry& entry, char flag) {
    const std::optional<std::filesystem::path> from = session.index.Locate(entry);
    if (!from) return MAPI_E_INVALID_MESSAGE;
    std::string flags = entry.flags + flag;
    const std::filesystem::path to = session.index.Root() / "cur" / JoinMaildirName(entry.unique, flags);
    if (*from == to) return SUCCESS_SUCCESS;
    if (::rename(from->c_str(), to.c_str()) != 0) {
        Report(from->string() + ": cannot be marked: " + std::strerror(errno));
        return MAPI_E_FAILURE;
    }
    entry.inCur = true;
    entry.flags = SplitMaildirName(to.filename().string()).flags;
    return SUCCESS_SUCCESS;
}

ULONG ReadMail(Session& session, const char* id, FLAGS flags, lpMapiMessage* out) {
    IndexEntry* entry = session.index.Lookup(id);
    if (entry == nullptr) return MAPI_E_INVALID_MESSAGE;
    const bool envelopeOnly = (flags & MAPI_ENVELOPE_ONLY) != 0;
    const bool attachments = !envelopeOnly && (flags & MAPI_SUPPRESS_ATTACH) == 0;
    ReadMessage loaded;
    const ReadMessage* message = &loaded;
    if (!attachments && session.offered && session.offered->unique == entry->unique) {
        message = &session.offered->parsed;
    } else if (std::string reason; !LoadMessage(session, *entry, attachments, loaded, reason)) {
        PassOver(session, *entry, reason);
        return MAPI_E_INVALID_MESSAGE;
    }
    const ReadMessage& parsed = *message;

    auto block = std::make_unique<MessageBlock>();
    MapiMessage& m = block->message;
    m.lpszSubject = block->Keep(ToHandheld(parsed.subject));
    m.lpszDateReceived = block->Keep(win::FormatLocalTime(entry->delivered, "%Y/%m/%d %H:%M"));
    m.flFlags = entry->Seen() ? 0 : MAPI_UNREAD;
    if (parsed.hasSender) {
        block->originator.ulRecipClass = MAPI_ORIG;
        block->originator.lpszName = block->Keep(ToHandheld(parsed.sender.name));
        block->originator.lpszAddress = block->Keep(ToHandheld(parsed.sender.address));
        m.lpOriginator = &block->originator;
    }
    block->recipients.reserve(parsed.recipients.size());
    for (const MailRecipient& r : parsed.recipients) {
        MapiRecipDesc d{};
        d.ulRecipClass = static_cast<ULONG>(r.recipClass);
        d.lpszName = block->Keep(ToHandheld(r.who.name));
        d.lpszAddress = block->Keep(ToHandheld(r.who.address));
        block->recipients.push_back(d);
    }
    m.nRecipCount = static_cast<ULONG>(block->recipients.size());
    m.lpRecips = block->recipients.empty() ? nullptr : block->recipients.data();

    if (!envelopeOnly && parsed.hasText) {
        if ((flags & MAPI_BODY_AS_FILE) != 0) {
            MapiFileDesc f{};
            f.nPosition = 0xFFFFFFFFu;
            f.lpszPathName = PrivateFile(session, *block, "text", ToNoteText(parsed.text));
            if (f.lpszPathName == nullptr) return MAPI_E_ATTACHMENT_WRITE_FAILURE;
            block->files.push_back(f);
        } else {
            m.lpszNoteText = block->Keep(ToNoteText(parsed.text));
        }
    }
    for (const MailAttachment& a : parsed.attachments) {
        MapiFileDesc f{};
        f.nPosition = 0xFFFFFFFFu;
        f.lpszFileName = block->Keep(ToHandheld(a.fileName));  // shown to the user, never a path
        f.lpszPathName = PrivateFile(session, *block, "attachment", a.bytes);
        if (f.lpszPathName == nullptr) {
            for (const MapiFileDesc& made : block->files) ::unlink(made.lpszPathName);
            return MAPI_E_ATTACHMENT_WRITE_FAILURE;
        }
        block->files.push_back(f);
    }
    m.nFileCount = static_cast<ULONG>(block->files.size());
    m.lpFiles = block->files.empty() ? nullptr : block->files.data();

    // Any read without peek marks the message seen, an envelope-only one too: that is how a caller
    // that peeked at the whole message marks it once it has taken it.
    if ((flags & MAPI_PEEK) == 0 && !entry->Seen()) MarkFlag(session, *entry, 'S');
    *out = static_cast<lpMapiMessage>(HandOut(std::move(block)));
    return SUCCESS_SUCCESS;
}

// A caller's path to a file to attach: a Windows path goes through the prefix, a host path stands.
std::filesystem::path AttachmentPath(const char* path) {
    const std::string text = path;
    const bool windows = text.find('\\') != std::string::npos || (text.size() >= 2 && text[1] == ':');
    return windows ? win::HostPath(text) : std::filesystem::path(text);
}

ULONG CollectRecipients(const Session& session, const MapiMessage& message, OutgoingMessage& out) {
    if (message.nRecipCount == 0) return MAPI_E_INVALID_RECIPS;
    if (message.lpRecips == nullptr) return MAPI_E_FAILURE;
    if (message.nRecipCount > kMaxRecipients) return MAPI_E_TOO_MANY_RECIPIENTS;
    for (ULONG i = 0; i < message.nRecipCount; ++i) {
        const MapiRecipDesc& r = message.lpRecips[i];
        if (r.ulRecipClass < MAPI_TO || r.ulRecipClass > MAPI_BCC) return MAPI_E_BAD_RECIPTYPE;
        const auto recipClass = static_cast<RecipientClass>(r.ulRecipClass);
        const std::string name = r.lpszName != nullptr ? Cp1252ToUtf8(r.lpszName) : std::string();
        if (r.lpszAddress != nullptr && *r.lpszAddress != '\0') {
            MailAddress address;
            if (!ParseAddress(Cp1252ToUtf8(r.lpszAddress), address)) return MAPI_E_UNKNOWN_RECIPIENT;
            if (!name.empty()) address.name = name;
            out.recipients.push_back({recipClass, address});
            continue;
        }
        std::vector<MailAddress> resolved;
        if (const ULONG code = session.addressBook.Resolve(name, resolved); code != SUCCESS_SUCCESS) {
            // A handheld user who writes "a@x, b@y" means two recipients; the memo's lists are
            // separated by semicolons only, so this is one name that is no address.
            if (name.find(',') != std::string::npos && name.find('@') != std::string::npos)
                Report("the recipient \"" + name + "\" is several addresses separated by commas: separate "
                       "recipients with semicolons (;) on the memo's To:, Cc: and Bcc: lines");
            else
                Report("no address for the recipient \"" + name + "\"");
            return code;
        }
        for (MailAddress& a : resolved) out.recipients.push_back({recipClass, std::move(a)});
    }
    return SUCCESS_SUCCESS;
}

ULONG SendMail(Session& session, const MapiMessage& message) {
    OutgoingMessage out;
    if (const ULONG r = CollectRecipients(session, message, out); r != SUCCESS_SUCCESS) return r;
    if (session.profile.address.empty()) {
        Report("the profile \"" + session.profileName + "\" has no own address to send from");
        return MAPI_E_FAILURE;
    }
    out.from = {session.profile.name, session.profile.address};
    out.subject = message.lpszSubject != nullptr ? Cp1252ToUtf8(message.lpszSubject) : std::string();
    out.text = message.lpszNoteText != nullptr ? Cp1252ToUtf8(message.lpszNoteText) : std::string();
    out.date = win::Now();
    if (message.nFileCount > 0 && message.lpFiles == nullptr) return MAPI_E_FAILURE;
    for (ULONG i = 0; i < message.nFileCount; ++i) {
        const MapiFileDesc& f = message.lpFiles[i];
        if (f.lpszPathName == nullptr) return MAPI_E_ATTACHMENT_NOT_FOUND;
        const std::filesystem::path path = AttachmentPath(f.lpszPathName);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return MAPI_E_ATTACHMENT_NOT_FOUND;
        MailAttachment a;
        if (!ReadFileBytes(path, kMaxAttachment + 1, a.bytes)) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
        if (a.bytes.size() > kMaxAttachment) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
        a.fileName = f.lpszFileName != nullptr && *f.lpszFileName != '\0' ? Cp1252ToUtf8(f.lpszFileName)
                                                                           : path.filename().string();
        out.attachments.push_back(std::move(a));
    }
    ComposedMessage composed;
    std::string error;
    if (!ComposeMessage(out, composed, error)) {
        Report(error);
        return MAPI_E_FAILURE;
    }
    TransportSettings transport;
    transport.destination = session.profile.transport;
    transport.user = session.profile.smtpUser;
    transport.passwordCommand = session.profile.passwordCommand;
    transport.requireTls = session.profile.requireTls;
    transport.caFile = session.profile.caFile;
    transport.timeoutSeconds = session.profile.sendTimeout;
    if (const ULONG r = Deliver(transport, composed, error); r != SUCCESS_SUCCESS) {
        Report("the message was not sent: " + error);
        return r;
    }
    // The message has left; a sent copy that cannot be kept must not make the caller send it again.
    if (WriteToMaildir(session.profile.SentFolderPath(), composed.bytes, "S", error) != SUCCESS_SUCCESS)
        Report("sent, but no copy was kept: " + error);
    return SUCCESS_SUCCESS;
}

// A session for a call made without one (handle 0): the default profile, for this call only.
class ImplicitSession {
public:
    explicit ImplicitSession(LHANDLE handle) {
        if (handle != 0) {
            session_ = FindSession(handle);
            result_ = session_ != nullptr ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
            return;
        }
        const std::optional<std::string> name = DefaultProfileName();
        result_ = name ? OpenSession(*name, own_) : MAPI_E_LOGON_FAILURE;
        if (result_ == SUCCESS_SUCCESS) session_ = FindSession(own_);
    }
    ~ImplicitSession() {
        if (own_ != 0) CloseSession(own_);
    }
    ImplicitSession(const ImplicitSession&) = delete;
    ImplicitSession& operator=(const ImplicitSession&) = delete;
    ULONG Result() const { return result_; }
    Session& Get() const { return *session_; }

private:
    LHANDLE own_ = 0;
    Session* session_ = nullptr;
    ULONG result_ = MAPI_E_FAILURE;
};

}  // namespace
}  // namespace maildir

using namespace maildir;

MAPI_EXPORT ULONG MAPILogon(ULONG_PTR, LPSTR lpszProfileName, LPSTR, FLAGS flFlags, ULONG, LPLHANDLE lplhSession) {
    return Guarded([&]() -> ULONG {
        if (lplhSession == nullptr) return MAPI_E_FAILURE;
        *lplhSession = 0;
        std::string name = lpszProfileName != nullptr ? lpszProfileName : "";
        if (name.empty() && (flFlags & MAPI_USE_DEFAULT) != 0) name = DefaultProfileName().value_or("");
        if (name.empty()) {
            if ((flFlags & MAPI_LOGON_UI) == 0) return MAPI_E_LOGON_FAILURE;
            switch (AskProfileName(name)) {
                case Prompt::NoTerminal: return MAPI_E_LOGON_FAILURE;
                case Prompt::Cancelled: return MAPI_USER_ABORT;
                case Prompt::Answered: break;
            }
        }
        Profile profile;
        if (const ULONG r = ReadProfile(name, profile); r != SUCCESS_SUCCESS) {
            Report("no usable profile \"" + name + "\" (run tervano setup --maildir)");
            return r;
        }
        // New mail is fetched at every logon, forced or not; a fetch that fails (offline, the
        // command missing, out of time) must not keep back the mail already here or the mail to send.
        if (!profile.fetchCommand.empty()) {
            const CommandResult fetched = RunCommand(profile.fetchCommand, {}, profile.fetchTimeout, true);
            if (!fetched.Succeeded())
                Report("warning: the fetch command \"" + profile.fetchCommand + "\" " + fetched.Describe() +
                       "; the mail already in the Maildir is read");
        }
        return OpenSession(name, *lplhSession);
    });
}

MAPI_EXPORT ULONG MAPILogoff(LHANDLE lhSession, ULONG_PTR, FLAGS, ULONG) {
    return Guarded([&]() -> ULONG { return CloseSession(lhSession) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION; });
}

MAPI_EXPORT ULONG MAPISendMail(LHANDLE lhSession, ULONG_PTR, lpMapiMessage lpMessage, FLAGS flFlags, ULONG) {
    return Guarded([&]() -> ULONG {
        if (lpMessage == nullptr) return MAPI_E_FAILURE;
        if ((flFlags & MAPI_DIALOG) != 0) return MAPI_E_NOT_SUPPORTED;  // no compose window here
        ImplicitSession session(lhSession);
        if (session.Result() != SUCCESS_SUCCESS) return session.Result();
        return SendMail(session.Get(), *lpMessage);
    });
}

MAPI_EXPORT ULONG MAPISendDocuments(ULONG_PTR, LPSTR, LPSTR, LPSTR, ULONG) {
    return MAPI_E_NOT_SUPPORTED;  // it opens a compose window, which this provider has not
}

MAPI_EXPORT ULONG MAPIFindNext(LHANDLE lhSession, ULONG_PTR, LPSTR lpszMessageType, LPSTR lpszSeedMessageID,
                               FLAGS flFlags, ULONG, LPSTR lpszMessageID) {
    return Guarded([&]() -> ULONG {
        Session* session = FindSession(lhSession);
        if (session == nullptr) return MAPI_E_INVALID_SESSION;
        if (lpszMessageID == nullptr) return MAPI_E_FAILURE;
        if (!OrdinaryMessageType(lpszMessageType)) return MAPI_E_NO_MESSAGES;
        std::string seed = lpszSeedMessageID != nullptr ? lpszSeedMessageID : "";
        const IndexEntry* found = nullptr;
        // A file that is no message is passed over here, so that the caller's read never fails on
        // it and the mail after it still comes.
        session->offered.reset();
        while (true) {
            switch (session->index.FindNext(seed, (flFlags & MAPI_UNREAD_ONLY) != 0, &found)) {
                case MaildirIndex::FindResult::UnknownSeed: return MAPI_E_INVALID_MESSAGE;
                case MaildirIndex::FindResult::NoMore: return MAPI_E_NO_MESSAGES;
                case MaildirIndex::FindResult::Found: break;
            }
            IndexEntry& entry = *session->index.Lookup(found->unique);
            Session::Offered offered{entry.unique, {}};
            if (std::string reason; !LoadMessage(*session, entry, false, offered.parsed, reason)) {
                PassOver(*session, entry, reason);
                seed = entry.unique;
                continue;
            }
            session->offered = std::move(offered);
            break;
        }
        const bool longId = (flFlags & MAPI_LONG_MSGID) != 0 && found->unique.size() <= kLongMessageIdLength;
        const std::string id = longId ? found->unique : session->index.ShortId(*found);
        std::memcpy(lpszMessageID, id.c_str(), id.size() + 1);
        return SUCCESS_SUCCESS;
    });
}

MAPI_EXPORT ULONG MAPIReadMail(LHANDLE lhSession, ULONG_PTR, LPSTR lpszMessageID, FLAGS flFlags, ULONG,
                               lpMapiMessage* lppMessage) {
    return Guarded([&]() -> ULONG {
        Session* session = FindSession(lhSession);
        if (session == nullptr) return MAPI_E_INVALID_SESSION;
        if (lppMessage == nullptr) return MAPI_E_FAILURE;
        *lppMessage = nullptr;
        if (lpszMessageID == nullptr) return MAPI_E_INVALID_MESSAGE;
        return ReadMail(*session, lpszMessageID, flFlags, lppMessage);
    });
}

MAPI_EXPORT ULONG MAPISaveMail(LHANDLE, ULONG_PTR, lpMapiMessage, FLAGS, ULONG, LPSTR) {
    return MAPI_E_NOT_SUPPORTED;  // messages come into the Maildir only by delivery
}

MAPI_EXPORT ULONG MAPIDeleteMail(LHANDLE lhSession, ULONG_PTR, LPSTR lpszMessageID, FLAGS, ULONG) {
    return Guarded([&]() -> ULONG {
        Session* session = FindSession(lhSession);
        if (session == nullptr) return MAPI_E_INVALID_SESSION;
        IndexEntry* entry = lpszMessageID != nullptr ? session->index.Lookup(lpszMessageID) : nullptr;
        if (entry == nullptr) return MAPI_E_INVALID_MESSAGE;
        // Trashed, as mail programs sharing a Maildir mark a deletion; their expunge removes it.
        return MarkFlag(*session, *entry, 'T');
    });
}

MAPI_EXPORT ULONG MAPIFreeBuffer(LPVOID pv) {
    return Guarded([&]() -> ULONG { return pv == nullptr || Release(pv) ? SUCCESS_SUCCESS : MAPI_E_FAILURE; });
}

MAPI_EXPORT ULONG MAPIAddress(LHANDLE, ULONG_PTR, LPSTR, ULONG, LPSTR, ULONG, lpMapiRecipDesc, FLAGS, ULONG,
                              LPULONG lpnNewRecips, lpMapiRecipDesc* lppNewRecips) {
    if (lpnNewRecips != nullptr) *lpnNewRecips = 0;
    if (lppNewRecips != nullptr) *lppNewRecips = nullptr;
    return MAPI_E_NOT_SUPPORTED;  // the address book dialog; names are resolved by MAPIResolveName
}

MAPI_EXPORT ULONG MAPIDetails(LHANDLE, ULONG_PTR, lpMapiRecipDesc, FLAGS, ULONG) {
    return MAPI_E_NOT_SUPPORTED;  // a details dialog
}

MAPI_EXPORT ULONG MAPIResolveName(LHANDLE lhSession, ULONG_PTR, LPSTR lpszName, FLAGS flFlags, ULONG,
                                  lpMapiRecipDesc* lppRecip) {
    return Guarded([&]() -> ULONG {
        if (lppRecip == nullptr) return MAPI_E_FAILURE;
        *lppRecip = nullptr;
        if (lpszName == nullptr || *lpszName == '\0') return MAPI_E_UNKNOWN_RECIPIENT;
        if ((flFlags & MAPI_DIALOG) != 0) return MAPI_E_NOT_SUPPORTED;
        ImplicitSession session(lhSession);
        if (session.Result() != SUCCESS_SUCCESS) return session.Result();
        std::vector<MailAddress> resolved;
        if (const ULONG r = session.Get().addressBook.Resolve(Cp1252ToUtf8(lpszName), resolved); r != SUCCESS_SUCCESS)
            return r;
        if (resolved.size() != 1) return MAPI_E_AMBIGUOUS_RECIPIENT;  // a list is not one recipient
        auto block = std::make_unique<RecipientBlock>();
        block->recipient.ulRecipClass = MAPI_TO;
        block->recipient.lpszName = block->Keep(Utf8ToCp1252(resolved[0].name));
        block->recipient.lpszAddress = block->Keep(Utf8ToCp1252(resolved[0].address));
        *lppRecip = static_cast<lpMapiRecipDesc>(HandOut(std::move(block)));
        return SUCCESS_SUCCESS;
    });
}
