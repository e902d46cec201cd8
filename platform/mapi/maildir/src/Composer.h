// Composing an outgoing message with GMime: an RFC 5322 message with CR LF line ends, and the
// envelope (sender and every recipient, blind copies included) that a transport hands on.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "MessageReader.h"

namespace maildir {

struct OutgoingMessage {
    MailAddress from;
    std::vector<MailRecipient> recipients;  // resolved: every one has an address
    std::string subject;                    // UTF-8
    std::string text;                       // UTF-8, any line ends
    std::vector<MailAttachment> attachments;
    std::time_t date = 0;
};

struct Envelope {
    std::string from;                     // bare address (local@domain)
    std::vector<std::string> recipients;  // bare address (local@domain)s, To, Cc and Bcc
};

struct ComposedMessage {
    std::string bytes;  // CR LF line ends throughout, no lone CR or LF anywhere
    Envelope envelope;
};

// Control characters (CR and LF above all) in names, addresses and the subject become blanks, so
// that no text of the memo can start a header line of its own; Bcc recipients appear only in the
// envelope. A name or the subject is written as RFC 2047 base64 words in UTF-8 when it is not
// ASCII, holds "=?" or has a word too long for a line, and folded only between whole characters
// (so it reads back exactly); the text gets the transfer encoding that fits it, and no line of the
// message holds only "." (which would end it for a sendmail command run without -i). false (with
// error) when GMime cannot make it.
bool ComposeMessage(const OutgoingMessage& message, ComposedMessage& out, std::string& error);

// Every line end made CR LF: a bare LF or a lone CR becomes CR LF, so that nothing can end the
// SMTP data early or hide a second message in it.
std::string CanonicalLineEnds(const std::string& text);
// CR LF made LF, for a Maildir file and for a sendmail command, which take local line ends.
std::string LocalLineEnds(const std::string& text);

}  // namespace maildir
