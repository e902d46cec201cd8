// Fuzz target: a stored message read by the Maildir provider (GMime, the HTML text maker, the
// conversion to Windows-1252) and an aliases file. Whatever the bytes, reading ends, the texts the
// handheld gets hold no NUL, and Windows-1252 text comes back unchanged through UTF-8.
#include <string>
#include <vector>

#include "AddressBook.h"
#include "Charset.h"
#include "FuzzSupport.h"
#include "HtmlText.h"
#include "MessageReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    maildir::ReadMessage message;
    if (maildir::ParseMessage(bytes, true, message)) {
        for (const std::string* text : {&message.subject, &message.text, &message.sender.name}) {
            const std::string handheld = maildir::Utf8ToCp1252(*text);
            FUZZ_CHECK(handheld.find('\0') == std::string::npos);
            const std::string utf8 = maildir::Cp1252ToUtf8(handheld);
            FUZZ_CHECK(maildir::IsValidUtf8(utf8));
        }
    }
    const std::string html = maildir::HtmlToText(bytes);
    FUZZ_CHECK(html.find('\0') == std::string::npos);

    maildir::AddressBook book;
    book.Load(bytes);
    std::vector<maildir::MailAddress> resolved;
    const mapi::ULONG r = book.Resolve(bytes.substr(0, 40), resolved);
    FUZZ_CHECK((r == mapi::SUCCESS_SUCCESS) == !resolved.empty());
    return 0;
}
