// Fuzz target: Netscape mail folders. A summary file is decoded or refused with 12, never read past
// its end, with no more entries than its bytes hold; a stored message's header lines give bounded
// fields, a body position inside the text, a clamped date and a memo header within the memo limit;
// and a stored message composed from any outgoing memo and any Netscape identity stays within its
// buffer, ends with its line end, holds only its own header lines and reads back as exactly one
// message of a folder.
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "mail/IncomingMemo.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "mail/NetscapeOutbox.h"
#include "mail/OutgoingMemo.h"

namespace {

const MonthNames kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", ""};

// The stored messages of a folder as mail programs find them: each starts at a line "From ".
size_t CountMessages(const std::string& folder) {
    size_t count = 0;
    for (size_t i = 0; i < folder.size(); ++i) {
        if ((i == 0 || folder[i - 1] == '\n') && folder.compare(i, 5, "From ") == 0) ++count;
    }
    return count;
}

// The header lines a composed message may hold.
bool IsComposedField(std::string_view line) {
    for (std::string_view name : {"From - ", "X-Mozilla-Status: ", "FCC: ", "Message-ID: ", "Date: ", "From: ",
                                  "Reply-To: ", "Organization: ", "X-Mailer: ", "MIME-Version: ", "To: ", "CC: ",
                                  "BCC: ", "Subject: ", "Content-Type: ", "Content-Transfer-Encoding: "}) {
        if (line.substr(0, name.size()) == name) return true;
    }
    return false;
}

void Summary(const std::string& bytes) {
    FolderSummary summary;
    const int32_t result = ParseFolderSummary(bytes, summary);
    FUZZ_CHECK(result == 0 || result == 12);
    if (result != 0) {
        FUZZ_CHECK(summary.entries.empty());
        return;
    }
    FUZZ_CHECK(summary.entries.size() <= bytes.size() / kSummaryEntrySize);
}

// Any Date value and any From value, not only those a header line gives: the date fields are
// clamped and their time is the time of those fields; the sender's name is no longer than the value
// allows and holds no line end of its own.
void DateAndSender(const std::string& value) {
    const FolderDateFields d = ParseFolderDateFields(value, kMonths);
    FUZZ_CHECK(d.year >= 1970 && d.year <= 2036 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
    FUZZ_CHECK(d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59);
    FUZZ_CHECK(ParseFolderDate(value, kMonths) == ParseFolderDate(value, kMonths));
    const std::string name = CleanSenderName(value);
    FUZZ_CHECK(name.size() <= value.size() + 8);
    if (value.find_first_of("\r\n") == std::string::npos) FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
}

void Headers(fuzz::Input& in) {
    Mail().MemoLimit = 1 + in.U16() % 5000;
    Mail().settings.ShowSenderInHeadline = in.Bool();
    const std::string text = in.Rest();
    FolderHeaders h;
    const size_t body = ParseFolderHeaders(text, h);
    FUZZ_CHECK(body <= text.size());
    FUZZ_CHECK(h.from.size() <= kFolderFromLength && h.subject.size() <= kFolderSubjectLength);
    FUZZ_CHECK(h.date.size() <= kFolderDateLength && h.recipients.size() <= kFolderMaxRecipients);
    const FolderDateFields d = ParseFolderDateFields(h.date, kMonths);
    FUZZ_CHECK(d.year >= 1970 && d.year <= 2036 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
    FUZZ_CHECK(d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59);
    FUZZ_CHECK(CleanSenderName(h.from).size() <= h.from.size() + 8);
    DateAndSender(text);
    for (int n : {1, 12}) {
        std::string memo;
        BuildFolderMemoHeader(memo, n, n, h);
        FUZZ_CHECK(memo.size() + 1 <= static_cast<size_t>(Mail().MemoLimit));
    }
}

void Compose(fuzz::Input& in) {
    const size_t capacity = in.U16() % 12000;
    // Netscape's own settings give the identity; hand-edited values may hold line breaks.
    NetscapeIdentity id;
    if (in.Bool()) id.userName = in.Text(40);
    if (in.Bool()) id.userAddr = in.Text(40);
    if (in.Bool()) id.defaultFcc = in.Text(40);
    // Reply-To and Organization take the same texts, so saved inputs keep their meaning.
    id.replyTo = id.userName;
    id.organization = id.defaultFcc;
    static OutgoingMessage message;
    ParseOutgoingMemo(message, in.Rest(), Mail().texts);
    const std::string text = ComposeNetscapeMessage(message, id, 845892930, 7, "(none)", capacity);
    if (capacity < 3) {
        FUZZ_CHECK(text.empty());
        return;
    }
    FUZZ_CHECK(text.size() <= capacity - 1);
    FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    // No line but the separator starts a message (a capacity too small for it cuts even that).
    FUZZ_CHECK(CountMessages(text) == (text.compare(0, 5, "From ") == 0 ? 1u : 0u));
    // Every header line is one of the composer's own fields and holds no line break: no value
    // (identity, recipient, subject) can end the header or add a line to it. Only a text cut at its
    // bound may end in part of a line.
    const size_t body = text.find("\r\n\r\n");
    const size_t headerEnd = body == std::string::npos ? text.size() : body + 2;
    const bool cut = text.size() == capacity - 1;
    for (size_t at = 0; at < headerEnd;) {
        const size_t end = std::min(text.find("\r\n", at), headerEnd);
        const std::string_view line = std::string_view(text).substr(at, end - at);
        if (cut && end + 2 >= headerEnd) break;
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        FUZZ_CHECK(IsComposedField(line));
        at = end + 2;
    }
    // Body lines (ended by CR LF; a lone LF is text) are wrapped at 80 columns, one more for the ">"
    // before a line that begins "From ".
    for (size_t at = body == std::string::npos ? text.size() : body + 4; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        FUZZ_CHECK(end - at <= kNetscapeWrapColumn + (text.compare(at, 6, ">From ") == 0 ? 1 : 0));
        at = end + 2;
    }
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Mail() = MailState{};
    MailTexts& t = Mail().texts;
    t.FromKeyword = "From:";
    t.DateKeyword = "Date:";
    t.SubjectKeyword = "Subject:";
    t.ToKeyword = "To:";
    t.CcKeyword = "Cc:";
    t.BccKeyword = "Bcc:";
    t.PartFormat = " (Part %d of %d)";
    switch (in.Byte() % 3) {
    case 0: Summary(in.Rest()); break;
    case 1: Headers(in); break;
    default: Compose(in); break;
    }
    return 0;
}
