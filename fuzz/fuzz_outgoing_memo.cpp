// Fuzz target: the outgoing memo parser, which reads whatever the handheld user wrote in the outgoing
// category. Any text, with the shipped keywords or keywords from the input (empty ones included),
// keeps every text inside its buffer, holds at most ten recipients that the mail system's view
// shows, answers 0 only with recipients, and parses the same after any other memo.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "mail/OutgoingMemo.h"

namespace {

bool EndsInBuffer(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

struct Snapshot {
    int32_t result;
    std::string subject, body, recipients;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Parse(OutgoingMessage& m, const std::string& text, const MailTexts& texts) {
    Snapshot s{ParseOutgoingMemo(m, text, texts), m.subject, m.body, ""};
    for (int i = 0; i < m.recipientCount; ++i) s.recipients += std::to_string(m.recipients[i].recipClass) + m.recipients[i].name + ";";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    MailTexts texts;
    std::string* keywords[] = {&texts.ToKeyword,   &texts.CcKeyword,      &texts.BccKeyword, &texts.SubjectKeyword,
                               &texts.DateKeyword, &texts.SkippedKeyword, &texts.FromKeyword};
    if (in.Bool()) {
        for (std::string* k : keywords) *k = in.Text(8);
    } else {
        const char* shipped[] = {"To:", "Cc:", "Bcc:", "Subject:", "Date:", "X-Mailer:", "From:"};
        for (size_t i = 0; i < 7; ++i) *keywords[i] = shipped[i];
    }
    const std::string text = in.Rest();

    static OutgoingMessage m;  // 20 KB: kept off the stack
    const Snapshot first = Parse(m, text, texts);
    FUZZ_CHECK(first.result == 0 || first.result == -1);
    FUZZ_CHECK(EndsInBuffer(m.subject, sizeof m.subject));
    FUZZ_CHECK(EndsInBuffer(m.body, sizeof m.body));
    FUZZ_CHECK(m.recipientCount >= 0 && m.recipientCount <= kMaxOutgoingRecipients);
    FUZZ_CHECK(m.mapiMessage.nRecipCount == static_cast<mapi::ULONG>(m.recipientCount));
    FUZZ_CHECK(m.mapiMessage.lpRecips == m.mapiRecipients && m.mapiMessage.lpszSubject == m.subject &&
               m.mapiMessage.lpszNoteText == m.body);
    for (int i = 0; i < m.recipientCount; ++i) {
        FUZZ_CHECK(EndsInBuffer(m.recipients[i].name, sizeof m.recipients[i].name));
        FUZZ_CHECK(m.recipients[i].name[0] != '\0');
        FUZZ_CHECK(m.recipients[i].recipClass >= 1 && m.recipients[i].recipClass <= 3);
        FUZZ_CHECK(m.mapiRecipients[i].ulRecipClass == m.recipients[i].recipClass);
        FUZZ_CHECK(m.mapiRecipients[i].lpszName == m.recipients[i].name);
    }
    if (first.result == 0) FUZZ_CHECK(m.recipientCount > 0 && !m.recipientsOverflowed);
    if (first.result == -1)
        FUZZ_CHECK(m.recipientCount == 0 || m.recipientCount == kMaxOutgoingRecipients || m.recipientsOverflowed);
    // The body is the text's end, cut only at its buffer.
    const std::string memo = text.substr(0, text.find('\0'));  // a NUL ends the memo
    if (first.body.size() < kOutgoingBodySize - 1 && !first.body.empty())
        FUZZ_CHECK(memo.size() >= first.body.size() && memo.compare(memo.size() - first.body.size(), std::string::npos, first.body) == 0);

    // Nothing of another memo shows through.
    Parse(m, "Subject: other\r\nTo: " + std::string(300, 'x') + ";b;c\r\n\r\n" + std::string(20000, 'y'), texts);
    FUZZ_CHECK(Parse(m, text, texts) == first);
    return 0;
}
