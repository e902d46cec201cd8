// Reading an outgoing memo: header lines of recipients and subject, then the body.
#include "mail/OutgoingMemo.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Copies text into a buffer of size bytes, cut to size - 1 characters, NUL-terminated.
void CopyCut(char* buffer, size_t size, std::string_view text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Position of the line's CR, or the end of the text.
size_t LineEnd(std::string_view text, size_t pos) {
    const size_t cr = text.find('\r', pos);
    return cr == std::string_view::npos ? text.size() : cr;
}

// Position after the CR at pos (if there is one) and one LF after it.
size_t SkipLineEnd(std::string_view text, size_t pos) {
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return pos;
}

size_t SkipColonsAndBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ':' || text[pos] == ' ')) ++pos;
    return pos;
}

bool StartsWithKeyword(std::string_view text, size_t pos, const std::string& keyword) {
    return text.size() - pos >= keyword.size() &&
           strncasecmp(text.data() + pos, keyword.data(), keyword.size()) == 0;
}

enum class LineKind { To, Cc, Bcc, Subject, Skipped, Other };

// The keyword the line starts with, in the order the keywords are tried; its length in keywordLength.
LineKind KindOf(std::string_view text, size_t pos, const MailTexts& texts, size_t& keywordLength) {
    const struct {
        const std::string& keyword;
        LineKind kind;
    } keywords[] = {
        {texts.ToKeyword, LineKind::To},           {texts.CcKeyword, LineKind::Cc},
        {texts.BccKeyword, LineKind::Bcc},         {texts.SubjectKeyword, LineKind::Subject},
        {texts.DateKeyword, LineKind::Skipped},    {texts.SkippedKeyword, LineKind::Skipped},
        {texts.FromKeyword, LineKind::Skipped},
    };
    for (const auto& k : keywords) {
        if (StartsWithKeyword(text, pos, k.keyword)) {
            keywordLength = k.keyword.size();
            return k.kind;
        }
    }
    keywordLength = 0;
    return LineKind::Other;
}

// Takes the subject from pos to the line's end (after a run of colons and blanks); the position
// after the line.
size_t TakeSubject(OutgoingMessage& message, std::string_view text, size_t pos) {
    pos = SkipColonsAndBlanks(text, pos);
    const size_t end = LineEnd(text, pos);
    CopyCut(message.subject, sizeof message.subject, text.substr(pos, end - pos));
    return SkipLineEnd(text, end);
}

}  // namespace

OutgoingMessage::OutgoingMessage() {
    std::memcpy(dateReceived, kOutgoingDateReceived, sizeof dateReceived);
    mapiMessage.lpszSubject = subject;
    mapiMessage.lpszNoteText = body;
    mapiMessage.lpszDateReceived = dateReceived;
    mapiMessage.flFlags = mapi::MAPI_UNREAD;
    mapiMessage.lpOriginator = &mapiOriginator;
    mapiMessage.lpRecips = mapiRecipients;
    for (int i = 0; i < kMaxOutgoingRecipients; ++i) mapiRecipients[i].lpszName = recipients[i].name;
}

void OutgoingMessage::Reset() {
    subject[0] = '\0';
    std::memset(body, 0, sizeof body);
    for (OutgoingRecipient& r : recipients) {
        r.recipClass = 0;
        r.name[0] = '\0';
    }
    recipientCount = 0;
    recipientsOverflowed = false;
    mapiMessage.nRecipCount = 0;
}

size_t ParseRecipientList(OutgoingMessage& message, std::string_view line, uint32_t recipClass) {
    size_t pos = 0;
    while (pos < line.size() && line[pos] != '\r') {
        pos = SkipColonsAndBlanks(line, pos);
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ';' && line[pos] != '\r') ++pos;
        if (pos > start) {
            if (message.recipientCount < kMaxOutgoingRecipients) {
                OutgoingRecipient& r = message.recipients[message.recipientCount];
                r.recipClass = recipClass;
                CopyCut(r.name, sizeof r.name, line.substr(start, pos - start));
                message.mapiRecipients[message.recipientCount].ulRecipClass = recipClass;
                message.mapiMessage.nRecipCount = static_cast<mapi::ULONG>(++message.recipientCount);
            } else {
                message.recipientsOverflowed = true;
            }
        }
        if (pos < line.size() && line[pos] == ';') ++pos;
    }
    return SkipLineEnd(line, pos);
}

int32_t ParseOutgoingMemo(OutgoingMessage& message, std::string_view text, const MailTexts& texts) {
    message.Reset();
    // A memo text ends at its NUL, as the handheld stores it.
    text = text.substr(0, text.find('\0'));
    size_t pos = 0;
    for (int lineNumber = 1; pos < text.size(); ++lineNumber) {
        size_t keywordLength = 0;
        const LineKind kind = KindOf(text, pos, texts, keywordLength);
        if (kind == LineKind::To || kind == LineKind::Cc || kind == LineKind::Bcc) {
            if (message.recipientCount >= kMaxOutgoingRecipients) return -1;
            const uint32_t recipClass = kind == LineKind::To ? kRecipTo : kind == LineKind::Cc ? kRecipCc : kRecipBcc;
            pos += keywordLength;
            pos += ParseRecipientList(message, text.substr(pos), recipClass);
            if (message.recipientsOverflowed) return -1;
        } else if (kind == LineKind::Subject) {
            pos = TakeSubject(message, text, pos + keywordLength);
        } else if (kind == LineKind::Skipped) {
            pos = SkipLineEnd(text, LineEnd(text, pos));
        } else if (text[pos] == '\r') {
            pos = SkipLineEnd(text, pos);
            break;
        } else if (text[pos] == ' ' || lineNumber > 1) {
            break;
        } else {
            pos = TakeSubject(message, text, pos);
        }
    }
    CopyCut(message.body, sizeof message.body, text.substr(pos));
    return message.recipientCount == 0 ? -1 : 0;
}

int32_t ParseOutgoingMemo(OutgoingMessage& message, std::string_view text) {
    return ParseOutgoingMemo(message, text, Mail().texts);
}
