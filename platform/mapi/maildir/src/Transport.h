// Handing a composed message on: to an SMTP server through libcurl, to a sendmail-compatible
// command, or into a Maildir folder; and keeping a copy in a Maildir. Each maps its own errors
// (curl codes, exit statuses, errno) to a Simple MAPI result code, here and nowhere else.
#pragma once

#include <filesystem>
#include <string>

#include "Composer.h"
#include "mapi/SimpleMapi.h"

namespace maildir {

struct TransportSettings {
    // "smtp://host[:port]", "smtps://host[:port]" (user name in the URL or in user), "maildir:PATH",
    // or a sendmail-compatible command line ("msmtp", "/usr/sbin/sendmail").
    std::string destination;
    std::string user;             // SMTP user name when the URL has none; empty: no authentication
    std::string passwordCommand;  // prints the SMTP password; empty: ~/.netrc (or netrcFile)
    std::string netrcFile;        // another netrc file than ~/.netrc
    bool requireTls = false;      // smtp://: STARTTLS must succeed, else nothing is sent
    std::string caFile;           // the certificate authorities a server's certificate is checked
                                  // against; empty: the system's
    int timeoutSeconds = 120;
};

// A sendmail-compatible command without the option that makes it read the recipients from the
// header (-t, alone or among -i and -v in one word): the recipients, Bcc included, are given as
// arguments, and some commands would ignore those beside -t (or lose the Bcc, which the message
// does not name). hadIt tells whether there was one to leave out.
std::string WithoutRecipientsFromHeader(const std::string& command, bool& hadIt);

// Whether an smtp:// transfer must have STARTTLS: when the profile asks for it, and whenever the
// transfer sends credentials (a user name in the URL or the profile, a password command, or an
// entry for the host in the netrc file) to a host other than this machine, so that a password never crosses the network in clear.
bool TlsRequired(const TransportSettings& settings);

// Delivers the message; a command gets every envelope recipient as an argument after "-i --".
// SUCCESS_SUCCESS, or: MAPI_E_LOGON_FAILURE (the server refused the
// credentials, or the password command failed), MAPI_E_NETWORK_FAILURE (no connection, TLS
// refused, timed out), MAPI_E_UNKNOWN_RECIPIENT (the server refused a recipient),
// MAPI_E_DISK_FULL, MAPI_E_FAILURE (anything else; a command's failing exit status). error says why.
mapi::ULONG Deliver(const TransportSettings& settings, const ComposedMessage& message, std::string& error);

// Writes the message into the Maildir at root the way a delivery agent does (tmp/, then a link
// into new/, or into cur/ with the flags when flags is not empty), making the Maildir's folders
// when missing (mode 0700). The file takes local line ends. SUCCESS_SUCCESS, MAPI_E_DISK_FULL or
// MAPI_E_FAILURE; the unique name given when uniqueName is not null.
mapi::ULONG WriteToMaildir(const std::filesystem::path& root, const std::string& bytes, const std::string& flags,
                           std::string& error, std::string* uniqueName = nullptr);

// A unique Maildir name: "<seconds>.M<microseconds>P<pid>Q<counter>.<host>".
std::string NewUniqueName();

}  // namespace maildir
