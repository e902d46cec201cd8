// Resolving a recipient given by name: an address stands as it is; a name is looked up in the
// profile's address book, a mutt-style aliases file ("alias KEY Name <addr>[, ...]").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MessageReader.h"
#include "mapi/SimpleMapi.h"

namespace maildir {

class AddressBook {
public:
    // Reads the aliases file's text. Lines other than "alias KEY LIST" (comments, other commands)
    // are passed over; a line ending in a backslash goes on on the next line.
    void Load(std::string_view text);

    // The addresses a name stands for: SUCCESS_SUCCESS with one or more (an alias may name a
    // list); MAPI_E_UNKNOWN_RECIPIENT when the name is neither an address nor known;
    // MAPI_E_AMBIGUOUS_RECIPIENT when it is the display name of several different addresses.
    // An alias key matches first (case ignored), then a display name (case ignored).
    mapi::ULONG Resolve(std::string_view name, std::vector<MailAddress>& out) const;

private:
    struct Alias {
        std::string key;
        std::vector<MailAddress> addresses;
    };
    std::vector<Alias> aliases_;
};

// An address given as text ("ann@example.com", "Ann <ann@example.com>", "SMTP:ann@example.com"):
// true with the mailbox when the text is exactly one address.
bool ParseAddress(std::string_view text, MailAddress& out);

}  // namespace maildir
