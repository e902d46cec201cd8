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
    bool hasText = false;     // there is text: of text parts, HTML parts made readable, notes
    // UTF-8, LF line ends: every inline text part in order (of alternatives, one), each after an
    // empty line; then, when attachments are not collected, a line "[Attachment: NAME, SIZE]" for
    // each; then the note when something was left out.
    std::string text;
    std::vector<MailAttachment> attachments;
};

// What is read of a message. Whatever lies beyond the size, the parts or the text is left out,
// and the text ends with a note saying so.
struct ReadLimits {
    size_t maxBytes = 16u << 20;       // only this much of a message is parsed
    size_t maxHeaderLine = 64u << 10;  // a longer line of the message header is cut there
    size_t maxHeader = 256u << 10;     // header lines past this many bytes are dropped
    int maxDepth = 32;                 // MIME parts nested deeper are not looked into
    size_t maxParts = 1000;            // MIME parts (carried messages count) read
    size_t maxText = 1u << 20;         // bytes of text (UTF-8) read, all text parts together
};

// Parses the bytes of a stored message. false only when they are no message: empty, or not starting
// with a header field (binary bytes, a blank line, plain text); a damaged or truncated message gives what could be read. Attachments are
// collected only when withAttachments is set.
bool ParseMessage(std::string_view bytes, bool withAttachments, ReadMessage& out, const ReadLimits& limits = {});

// Starts GMime once for the process (safe to call from several threads and many times).
void EnsureGMime();

}  // namespace maildir
