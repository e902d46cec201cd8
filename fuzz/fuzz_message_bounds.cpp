// Fuzz target: the bounds of reading a stored message. The input is a recipe, not the message: a
// head, a piece and a tail, the piece repeated up to 60,000 times, so that a few bytes make the
// messages of many parts, deep nesting, long headers and long texts that the bounds are for. Read
// with small bounds, whatever comes of it stays within them: the subject within the header (folded,
// it may take all of it; each byte at most three in UTF-8), the text within its room plus one line
// per attachment and the note, and no more attachments handed over or named than parts allowed.
#include <string>

#include "FuzzSupport.h"
#include "MessageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const size_t repeats = input.U16() % 60001;
    const std::string head = input.Text(200);
    const std::string piece = input.Text(80);
    const std::string tail = input.Rest();
    maildir::ReadLimits limits;
    limits.maxBytes = 256u << 10;
    limits.maxHeaderLine = 512;
    limits.maxHeader = 4096;
    limits.maxParts = 50;
    limits.maxText = 4096;
    std::string message = head;
    for (size_t i = 0; i < repeats && message.size() <= limits.maxBytes; ++i) message += piece;
    message += tail;

    // Read with the attachments handed over, and read with them named in the text instead: the
    // difference is what the reader named (the message's own text may say anything).
    maildir::ReadMessage handed;
    maildir::ReadMessage named;
    const bool read = maildir::ParseMessage(message, true, handed, limits);
    FUZZ_CHECK(read == maildir::ParseMessage(message, false, named, limits));
    if (!read) return 0;
    constexpr size_t kUtf8Growth = 3;  // a byte read as Windows-1252, or one that is no character, as UTF-8
    FUZZ_CHECK(named.subject.size() <= kUtf8Growth * limits.maxHeader);
    FUZZ_CHECK(handed.attachments.size() <= limits.maxParts);
    const std::string kLine = "[Attachment: ";
    const size_t lines = Count(named.text, kLine);
    FUZZ_CHECK(lines >= Count(handed.text, kLine));
    FUZZ_CHECK(lines - Count(handed.text, kLine) <= limits.maxParts);
    // Within the room for text, plus a line per attachment (a name from a part header and a size)
    // and the note.
    FUZZ_CHECK(handed.text.size() <= limits.maxText + 200);
    FUZZ_CHECK(named.text.size() <= limits.maxText + limits.maxParts * (kUtf8Growth * limits.maxHeader + 40) + 200);
    return 0;
}
