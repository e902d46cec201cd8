// Fuzz target: the Maildir provider's composer fed hostile subjects and names (control characters,
// quotes, commas, angle brackets, encoded-word look-alikes, any Windows-1252 text the handheld may
// hold). The message it makes has only the header lines the composer writes, and read back it gives
// the same subject and the same To and Cc recipients (whitespace aside), Bcc only in the envelope.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Charset.h"
#include "Composer.h"
#include "FuzzSupport.h"
#include "MessageReader.h"

namespace {

// Control characters become blanks (as the composer promises), runs of blanks one, ends trimmed:
// folding and unfolding may change the blanks of a header, nothing else. The C1 controls (U+0080 to
// U+009F, what Windows-1252's unused bytes become) count as controls.
std::string Normalised(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            c = ' ';
            ++i;
        }
        const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A plain address the transport accepts: the fuzzer picks its letters.
std::string Address(fuzz::Input& in) {
    std::string local;
    for (const char c : in.Text(12)) local += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return (local.empty() ? "x" : local) + "@example.org";
}

// A text as the handheld holds it (no NUL: memo texts end at one), in UTF-8.
std::string HandheldText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return maildir::Cp1252ToUtf8(text);
}

// The header names the composer writes; anything else at the start of a header line was injected.
bool KnownHeaderLine(const std::string& line) {
    static const char* const kNames[] = {"From:", "To:", "Cc:", "Subject:", "Date:", "Message-Id:", "MIME-Version:",
                                         "Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:",
                                         "X-Mailer:"};
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return true;  // a folded line
    for (const char* name : kNames) {
        if (line.size() >= std::strlen(name) && strncasecmp(line.c_str(), name, std::strlen(name)) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    maildir::OutgoingMessage message;
    message.from = {HandheldText(in.Text(40)), Address(in)};
    message.date = 1796119200;
    const int count = 1 + in.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        maildir::MailRecipient r;
        r.recipClass = static_cast<maildir::RecipientClass>(1 + in.Byte() % 3);
        r.who = {HandheldText(in.Text(60)), Address(in)};
        message.recipients.push_back(r);
    }
    message.subject = HandheldText(in.Text(200));
    message.text = HandheldText(in.Rest());

    maildir::ComposedMessage composed;
    std::string error;
    if (!maildir::ComposeMessage(message, composed, error)) return 0;

    // Only the composer's own header lines, and no lone CR or LF.
    const size_t headerEnd = composed.bytes.find("\r\n\r\n");
    FUZZ_CHECK(headerEnd != std::string::npos);
    for (size_t at = 0; at < headerEnd + 2;) {
        const size_t end = composed.bytes.find("\r\n", at);
        FUZZ_CHECK(KnownHeaderLine(composed.bytes.substr(at, end - at)));
        at = end + 2;
    }
    for (size_t i = 0; i < composed.bytes.size(); ++i) {
        if (composed.bytes[i] == '\n') FUZZ_CHECK(i > 0 && composed.bytes[i - 1] == '\r');
        if (composed.bytes[i] == '\r') FUZZ_CHECK(i + 1 < composed.bytes.size() && composed.bytes[i + 1] == '\n');
    }
    FUZZ_CHECK(composed.envelope.recipients.size() == message.recipients.size());

    // Read back: the same subject and the same visible recipients, in order.
    maildir::ReadMessage read;
    FUZZ_CHECK(maildir::ParseMessage(composed.bytes, false, read));
    FUZZ_CHECK(Normalised(read.subject) == Normalised(message.subject));
    // The To line, then the Cc line, each in the order given.
    std::vector<maildir::MailRecipient> visible;
    for (const maildir::RecipientClass c : {maildir::RecipientClass::To, maildir::RecipientClass::Cc}) {
        for (const maildir::MailRecipient& r : message.recipients) {
            if (r.recipClass == c) visible.push_back(r);
        }
    }
    FUZZ_CHECK(read.recipients.size() == visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        FUZZ_CHECK(read.recipients[i].recipClass == visible[i].recipClass);
        FUZZ_CHECK(read.recipients[i].who.address == visible[i].who.address);
        const std::string name = Normalised(visible[i].who.name);
        FUZZ_CHECK(Normalised(read.recipients[i].who.name) == (name.empty() ? visible[i].who.address : name));
    }
    return 0;
}
