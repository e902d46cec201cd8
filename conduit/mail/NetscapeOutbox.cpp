// Writing outgoing memos into Netscape's outgoing folder: the stored message, its safe append, and
// the send pass that wraps the outbox pass.
#include "mail/NetscapeOutbox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "mail/Outbox.h"
#include "win/FileStream.h"
#include "win/Files.h"
#include "win/Time.h"

namespace {

// The outgoing folder while SendNetscapeMail (or a test's scope) holds it open, and its path.
win::FileStream outboxFile;
std::string outboxPath;
// Raised by one for every message composed while the library is loaded.
uint32_t messageCounter = 0;

std::string FormatTime(const std::tm& tm, const char* format) {
    char buffer[128];
    return std::string(buffer, win::FormatTime(buffer, sizeof buffer, format, tm));
}

// A line as stored: ">" before "From " at its start and after any lone LF inside it.
std::string QuoteFromLines(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    for (size_t i = 0; i < line.size(); ++i) {
        if ((i == 0 || line[i - 1] == '\n') && line.substr(i, 5) == "From ") out += '>';
        out += line[i];
    }
    return out;
}

// A header value up to its first line break. Header fields are one line each: a value that holds a
// CR or LF (a hand-edited registry value, say) would otherwise end the header or add lines to it, and
// what follows the break is no part of the name, address or path the field is meant to carry.
std::string_view HeaderValue(std::string_view value) { return value.substr(0, value.find_first_of("\r\n")); }
std::optional<std::string_view> HeaderValue(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return HeaderValue(std::string_view(*value));
}

// Builds a text that never passes its bound.
class BoundedText {
public:
    explicit BoundedText(size_t bound) : bound_(bound) {}
    void Add(std::string_view s) { text_.append(s.substr(0, bound_ - std::min(bound_, text_.size()))); }
    // A line as it is, then its line end: the separator line, and lines quoted already.
    void RawLine(std::string_view s) {
        Add(s);
        Add("\r\n");
    }
    // Any other line: quoted, so that no text of a memo or of the registry can start a message.
    void Line(std::string_view s) { RawLine(QuoteFromLines(s)); }
    bool Fits(size_t n) const { return text_.size() + n <= bound_; }
    std::string& Text() { return text_; }

private:
    size_t bound_;
    std::string text_;
};

// The end of the next wrapped line of body from pos: its length, and how many characters after it
// (a CR or blank, and a LF after it) are passed over.
struct WrappedLine {
    size_t length;
    size_t skipped;
};
WrappedLine NextLine(std::string_view body, size_t pos) {
    const size_t n = std::min(kNetscapeWrapColumn, body.size() - pos);
    const std::string_view window = body.substr(pos, n);
    auto droppingAt = [&](size_t end) {
        size_t skipped = 1;
        if (pos + end + 1 < body.size() && body[pos + end + 1] == '\n') ++skipped;
        return WrappedLine{end, skipped};
    };
    if (const size_t cr = window.find('\r'); cr != std::string_view::npos) return droppingAt(cr);
    // A line that ends within the 80 characters is not cut.
    if (pos + n == body.size()) return {n, 0};
    if (body[pos + n] == '\r') return droppingAt(n);
    if (const size_t blank = window.rfind(' '); blank != std::string_view::npos) return droppingAt(blank);
    return {n, 0};
}

}  // namespace

NetscapeIdentity ReadNetscapeIdentity() {
    NetscapeIdentity id;
    auto read = [](const char* subKey, const char* value) -> std::optional<std::string> {
        std::string text;
        if (!ReadNetscapeSetting(subKey, value, text)) return std::nullopt;
        return text;
    };
    id.defaultFcc = read("Mail", "Default Fcc");
    id.userAddr = read("User", "User_Addr");
    id.userName = read("User", "User_Name");
    id.replyTo = read("User", "Reply_To");
    id.organization = read("User", "User_Organization");
    return id;
}

std::string NetscapeFccPath(std::string_view defaultFcc) {
    std::string path = "/";
    for (char c : defaultFcc) path += c == '\\' ? '/' : c == ':' ? '|' : c;
    return path;
}

std::string ComposeNetscapeMessage(const OutgoingMessage& message, const NetscapeIdentity& identity,
                                   std::time_t now, uint32_t counter, std::string_view noSubjectText,
                                   size_t capacity) {
    constexpr std::string_view kLineEnd = "\r\n";
    if (capacity < kLineEnd.size() + 1) return {};
    // Room is kept for the final empty line, so the message always ends with a line end.
    BoundedText out(capacity - 1 - kLineEnd.size());
    std::tm tm{};
    win::LocalTime(now, tm);

    const auto fcc = HeaderValue(identity.defaultFcc);
    const auto userAddr = HeaderValue(identity.userAddr);
    const auto userName = HeaderValue(identity.userName);
    const auto replyTo = HeaderValue(identity.replyTo);
    const auto organization = HeaderValue(identity.organization);

    out.RawLine("From - " + FormatTime(tm, "%a %b %d %H:%M:%S %Y"));
    out.Line("X-Mozilla-Status: 0801");
    if (fcc) out.Line("FCC: " + NetscapeFccPath(*fcc));
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02u", counter % 100);
    std::string_view domain;
    if (userAddr) {
        if (const size_t at = userAddr->find('@'); at != std::string_view::npos) domain = userAddr->substr(at);
    }
    out.Line("Message-ID: <" + FormatTime(tm, "%Y%m%d%H%M%S") + digits + std::string(domain) + ">");
    // The zone is the local one at that time, daylight saving included, as +hhmm or -hhmm.
    out.Line("Date: " + FormatTime(tm, "%a, %d %b %Y %H:%M:%S %z"));
    if (userName) {
        out.Line("From: " + std::string(*userName) + (userAddr ? " <" + std::string(*userAddr) + ">" : ""));
    }
    if (replyTo && userAddr) out.Line("Reply-To: " + std::string(*replyTo));
    if (organization) out.Line("Organization: " + std::string(*organization));
    out.Line("X-Mailer: Mozilla 3.0Gold (Win 95; I)");
    out.Line("MIME-Version: 1.0");
    const int count = std::clamp(message.recipientCount, 0, kMaxOutgoingRecipients);
    for (int i = 0; i < count; ++i) {
        const OutgoingRecipient& r = message.recipients[i];
        const char* keyword = r.recipClass == kRecipCc ? "CC: " : r.recipClass == kRecipBcc ? "BCC: " : "To: ";
        out.Line(keyword + std::string(HeaderValue(std::string_view(r.name, ::strnlen(r.name, sizeof r.name)))));
    }
    const std::string_view subject =
        HeaderValue(std::string_view(message.subject, ::strnlen(message.subject, sizeof message.subject)));
    out.Line("Subject: " + std::string(subject.empty() ? noSubjectText : subject));
    out.Line("Content-Type: text/plain; charset=us-ascii");
    out.Line("Content-Transfer-Encoding: 7bit");
    out.Line("");

    const std::string_view body(message.body, ::strnlen(message.body, sizeof message.body));
    for (size_t pos = 0; pos < body.size();) {
        const WrappedLine line = NextLine(body, pos);
        const std::string stored = QuoteFromLines(body.substr(pos, line.length));
        if (!out.Fits(stored.size() + kLineEnd.size())) break;
        out.RawLine(stored);
        pos += line.length + line.skipped;
    }
    std::string text = std::move(out.Text());
    text += kLineEnd;
    return text;
}

int32_t BuildNetscapeMessage(const OutgoingMessage& message, char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return 13;
    try {
        const std::string composed = ComposeNetscapeMessage(message, ReadNetscapeIdentity(), win::Now(),
                                                            messageCounter++, Mail().texts.NoSubjectText, capacity);
        std::memcpy(text, composed.data(), composed.size());
        text[composed.size()] = '\0';
    } catch (const std::bad_alloc&) {
        return 13;
    }
    return 0;
}

int32_t AppendToNetscapeOutbox(const OutgoingMessage& message) {
    if (!outboxFile.IsOpen()) return 15;
    std::string text;
    try {
        text.assign(kNetscapeMessageCapacity, '\0');
    } catch (const std::bad_alloc&) {
        return 13;
    }
    if (const int32_t code = BuildNetscapeMessage(message, text.data(), text.size()); code != 0) return code;
    text.resize(std::strlen(text.c_str()));

    // The folder with the message added is written whole beside the folder and put in its place
    // (written beside the file a link leads to, and renamed): a HotSync that dies part way, or a disk
    // that fails, leaves the folder as it was or with the whole message, never with part of one. The
    // folder stays the user's own file: a link keeps leading to it, and its mode and owner are kept.
    uint64_t end = 0;
    if (!outboxFile.SeekEnd(&end) || !outboxFile.Seek(0)) return 15;
    std::string folder;
    try {
        folder.resize(static_cast<size_t>(end));
        folder.reserve(folder.size() + text.size() + 2);
    } catch (const std::bad_alloc&) {
        return 13;
    }
    if (end > 0 && outboxFile.Read(folder.data(), folder.size()) != folder.size()) return 15;
    // A folder whose last line has no line end would run it into this message's separator.
    if (end > 0 && folder.back() != '\n') folder += "\r\n";
    folder += text;

    const std::string newPath = outboxPath + ".new";
    bool written = false;
    {
        win::FileStream next;
        written = next.Open(newPath.c_str(), win::FileMode::ReadWriteCreate) && next.Truncate(0) &&
                  next.Write(folder.data(), folder.size()) && next.Flush();
    }
    const bool replaced = written && win::ReplaceFile(outboxPath.c_str(), newPath.c_str());
    win::DeleteFile(newPath.c_str());
    // The open folder is the replaced file now; the next append reads the new one.
    outboxFile.Close();
    outboxFile.Open(outboxPath.c_str(), win::FileMode::ReadWriteCreate);
    return replaced && outboxFile.IsOpen() ? 0 : 15;
}

NetscapeOutboxScope::NetscapeOutboxScope(const std::string& folderPath) {
    outboxPath = folderPath;
    if (!outboxFile.Open(folderPath.c_str(), win::FileMode::ReadWriteCreate)) {
        outboxFile.Open(folderPath.c_str(), win::FileMode::ReadWriteCreate);
    }
}

NetscapeOutboxScope::~NetscapeOutboxScope() { outboxFile.Close(); }

bool NetscapeOutboxScope::opened() const { return outboxFile.IsOpen(); }

bool NetscapeOutboxIsOpen() { return outboxFile.IsOpen(); }

int32_t SendNetscapeMail(CSyncMonitor& session) {
    std::string directory;
    if (!ReadNetscapeSetting("Mail", "Mail Directory", directory)) {
        LogMailMessage("Mail", 12);
        return 12;
    }
    const std::string folderPath = directory + "\\" + kNetscapeOutboxName;
    NetscapeOutboxScope outbox(folderPath);
    if (!outbox.opened()) {
        LogMailMessage("Mail", 15);
        return 15;
    }
    const int32_t result =
        ProcessOutbox(session, [](OutgoingMessage& message) { return AppendToNetscapeOutbox(message); });
    if (result == 0) {
        win::DeleteFile((folderPath + ".snm").c_str());
    } else {
        LogMailMessage("Mail", result);
    }
    return result;
}
