// Reading a stored message with GMime into a neutral form: subject, sender, recipients, the text
// and the attachments, all text in UTF-8. Parsers take bytes, never file names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace maildir {

enum class RecipientClass { Original = 0, To = 1, Cc = 2, Bcc = 3 };

struct MailAddress {
    std::string name;     // the display name, decoded; the address when the message gives none
    std::string address;  // the bare address (local@domain)
};

struct MailRecipient {
    RecipientClass recipClass = RecipientClass::To;
    MailAddress who;
};

struct MailAttachment {
    std::string fileName;  // as the message names it; shown only, never used as a path
    std::string bytes;     // decoded content
};

struct ReadMessage {
    std::string subject;
    bool hasSender = false;
    MailAddress sender;
    std::vector<MailRecipient> recipients;
    bool hasText = false;     // a text part (or an HTML part made readable) was found
    std::string text;         // UTF-8, LF line ends
    std::vector<MailAttachment> attachments;
};

struct ReadLimits {
    size_t maxBytes = 16u << 20;       // only this much of a message is parsed; the rest is ignored
    size_t maxHeaderLine = 64u << 10;  // a longer line of the message header is cut there
    size_t maxHeader = 1u << 20;       // header lines past this many bytes are dropped
    int maxDepth = 32;                 // MIME parts nested deeper are not looked into
};

// Parses the bytes of a stored message. false only when they are no message: empty, or not starting
// with a header field (binary bytes, a blank line, plain text); a damaged or truncated message gives what could be read. Attachments are
// collected only when withAttachments is set.
bool ParseMessage(std::string_view bytes, bool withAttachments, ReadMessage& out, const ReadLimits& limits = {});

// Starts GMime once for the process (safe to call from several threads and many times).
void EnsureGMime();

}  // namespace maildir
