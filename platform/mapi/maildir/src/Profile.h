// The provider's profiles in the registry: where the Maildir is, who the user is, how mail leaves
// and how new mail is fetched. No password is ever kept here (SMTP takes it from ~/.netrc or a
// password command).
//
//   HKEY_CURRENT_USER\Software\Tervano\Maildir Provider          "DefaultProfile"="Default"
//   HKEY_CURRENT_USER\Software\Tervano\Maildir Provider\Profiles\<name>
//     "Maildir"          host path of the Maildir that is read (new/, cur/)
//     "SentFolder"       host path of the Maildir that keeps sent copies; "" = <Maildir>/.Sent
//     "Name", "Address"  the user's own name and address (the From of sent mail)
//     "Transport"        smtp://… | smtps://… | maildir:PATH | a sendmail-compatible command
//     "SmtpUser", "PasswordCommand", "RequireTls" (DWORD 0/1), "CaFile" (certificate authorities
//                        for the server's certificate; "" = the system's)
//     "FetchCommand"     run at every logon ("mbsync -a"); "" = none
//     "FetchTimeout", "SendTimeout"   seconds (DWORD); 0 or missing = 120
//     "AddressBook"      a mutt-style aliases file; "" = none
#pragma once

#include <optional>
#include <string>

#include "mapi/SimpleMapi.h"

namespace maildir {

inline constexpr char kProviderKey[] = "Software\\Tervano\\Maildir Provider";
inline constexpr char kProfilesKey[] = "Software\\Tervano\\Maildir Provider\\Profiles";

struct Profile {
    std::string maildir;
    std::string sentFolder;
    std::string name;
    std::string address;
    std::string transport;
    std::string smtpUser;
    std::string passwordCommand;
    bool requireTls = false;
    std::string caFile;
    std::string fetchCommand;
    int fetchTimeout = 120;
    int sendTimeout = 120;
    std::string addressBook;

    // The sent folder to use: SentFolder, or <Maildir>/.Sent when it is empty.
    std::string SentFolderPath() const;
};

// The name in "DefaultProfile"; nullopt when none is set (or the registry cannot be read).
std::optional<std::string> DefaultProfileName();

// Reads a profile. SUCCESS_SUCCESS; MAPI_E_LOGON_FAILURE when there is no such profile or it
// names no Maildir; MAPI_E_FAILURE when the registry cannot be read.
mapi::ULONG ReadProfile(const std::string& profileName, Profile& out);

// Writes a profile (every value) and, when makeDefault, names it the default. "" or what failed.
std::string WriteProfile(const std::string& profileName, const Profile& profile, bool makeDefault);

}  // namespace maildir
