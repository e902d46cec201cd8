// `tervano setup --maildir PATH --from "NAME <ADDR>" [--smtp URL | --sendmail CMD | --deliver-to
// maildir:PATH] [--fetch CMD]`: the provider's default profile in the registry.
#include "MaildirSetup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "AddressBook.h"
#include "Profile.h"
#include "Transport.h"
#include "win/Profile.h"

namespace fs = std::filesystem;

namespace tools {

const std::set<std::string> kMaildirValueOptions = {"maildir",  "from",      "smtp",       "sendmail",        "deliver-to",
                                                    "fetch",    "sent",      "aliases",    "smtp-user",       "password-command",
                                                    "smtp-ca"};
const std::set<std::string> kMaildirFlagOptions = {"require-tls"};

const char kMaildirSetupUsage[] =
    "\n"
    "Mail through the Maildir provider (MAPI32.DLL, installed into the prefix's system32):\n"
    "  tervano setup --maildir PATH --from \"NAME <ADDR>\"\n"
    "                [--smtp URL | --sendmail CMD | --deliver-to maildir:PATH] [--fetch CMD]\n"
    "                [--sent PATH] [--aliases FILE] [--smtp-user USER] [--password-command CMD]\n"
    "                [--require-tls] [--smtp-ca FILE]\n"
    "writes the default mail profile and turns Simple MAPI mail on in tervano.ini.\n"
    "  --maildir PATH       the Maildir that is read (made when missing)\n"
    "  --from \"NAME <ADDR>\" the sender of the mail that leaves\n"
    "  --smtp URL           smtp://host:587 or smtps://host:465 (user@ in the URL or --smtp-user;\n"
    "                       the password from ~/.netrc or --password-command, never stored)\n"
    "  --sendmail CMD       a sendmail-compatible command (\"msmtp\", \"/usr/sbin/sendmail\"), run with\n"
    "                       -i -- and the recipients (Bcc included) as arguments; without -t\n"
    "  --deliver-to maildir:PATH   into a Maildir folder (the default: PATH/.Outgoing)\n"
    "  --fetch CMD          run at every HotSync (\"mbsync -a\"); when it fails the HotSync goes on\n"
    "  --sent PATH          the Maildir for sent copies (default PATH/.Sent)\n"
    "  --aliases FILE       a mutt-style aliases file for recipients given by name\n"
    "  --require-tls        SMTP only with STARTTLS\n"
    "  --smtp-ca FILE       the certificate authorities the SMTP server's certificate is checked\n"
    "                       against (a self-signed server's own certificate, say)\n";

namespace {

constexpr char kSettingsFile[] = "C:\\Program Files\\Tervano Mail\\tervano.ini";

std::string AbsolutePath(const std::string& path) {
    if (path.rfind("~/", 0) == 0) {
        if (const char* home = std::getenv("HOME")) return (fs::path(home) / path.substr(2)).lexically_normal().string();
    }
    return fs::absolute(path).lexically_normal().string();
}

std::string MakeMaildir(const fs::path& root) {
    for (const char* sub : {"", "tmp", "new", "cur"}) {
        const fs::path dir = *sub == '\0' ? root : root / sub;
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir.string() + ": cannot be made: " + std::strerror(errno);
    }
    return {};
}

}  // namespace

bool HasMaildirOptions(const Args& args) {
    for (const std::string& name : kMaildirValueOptions)
        if (args.Option(name)) return true;
    for (const std::string& name : kMaildirFlagOptions)
        if (args.Has(name)) return true;
    return false;
}

std::optional<maildir::Profile> MaildirProfileFromArgs(const Args& args, std::string& error) {
    const auto fail = [&](std::string why) -> std::optional<maildir::Profile> {
        error = std::move(why);
        return std::nullopt;
    };
    const std::optional<std::string> maildir = args.Option("maildir");
    const std::optional<std::string> from = args.Option("from");
    if (!maildir || maildir->empty()) return fail("--maildir PATH is needed with the mail options");
    if (!from) return fail("--from \"NAME <ADDR>\" is needed with --maildir");
    maildir::MailAddress sender;
    if (!maildir::ParseAddress(*from, sender)) return fail("--from \"" + *from + "\" is not one address");
    int transports = 0;
    for (const char* name : {"smtp", "sendmail", "deliver-to"}) transports += args.Option(name) ? 1 : 0;
    if (transports > 1) return fail("give only one of --smtp, --sendmail and --deliver-to");

    maildir::Profile profile;
    profile.maildir = AbsolutePath(*maildir);
    profile.name = sender.name == sender.address ? std::string() : sender.name;
    profile.address = sender.address;
    if (const auto smtp = args.Option("smtp")) {
        if (smtp->rfind("smtp://", 0) != 0 && smtp->rfind("smtps://", 0) != 0)
            return fail("--smtp takes an smtp:// or smtps:// URL");
        profile.transport = *smtp;
    } else if (const auto command = args.Option("sendmail")) {
        if (command->empty()) return fail("--sendmail needs a command");
        bool readsHeader = false;
        maildir::WithoutRecipientsFromHeader(*command, readsHeader);
        if (readsHeader)
            return fail("--sendmail \"" + *command +
                        "\": leave out -t; the recipients, Bcc included, are given to the command as arguments");
        profile.transport = *command;
    } else if (const auto target = args.Option("deliver-to")) {
        if (target->rfind("maildir:", 0) != 0 || target->size() == 8) return fail("--deliver-to takes maildir:PATH");
        profile.transport = "maildir:" + AbsolutePath(target->substr(8));
    } else {
        profile.transport = "maildir:" + (fs::path(profile.maildir) / ".Outgoing").string();
    }
    if (args.Has("require-tls") && profile.transport.rfind("smtp://", 0) != 0)
        return fail("--require-tls is for an smtp:// URL");
    profile.requireTls = args.Has("require-tls");
    profile.fetchCommand = args.OptionOr("fetch", "");
    profile.sentFolder = args.Option("sent") ? AbsolutePath(*args.Option("sent")) : std::string();
    profile.addressBook = args.Option("aliases") ? AbsolutePath(*args.Option("aliases")) : std::string();
    profile.smtpUser = args.OptionOr("smtp-user", "");
    profile.passwordCommand = args.OptionOr("password-command", "");
    profile.caFile = args.Option("smtp-ca") ? AbsolutePath(*args.Option("smtp-ca")) : std::string();
    return profile;
}

std::string WriteMaildirProfile(const maildir::Profile& profile, std::ostream& out) {
    if (std::string error = MakeMaildir(profile.maildir); !error.empty()) return error;
    if (std::string error = maildir::WriteProfile("Default", profile, true); !error.empty()) return error;
    out << "  mail profile Default: Maildir " << profile.maildir << ", sending " << profile.transport
        << (profile.fetchCommand.empty() ? "" : ", fetching with " + profile.fetchCommand) << "\n";
    for (const auto& [key, value] : {std::pair{"NetscapeMail", "0"}, {"SendMail", "1"}, {"ReceiveMail", "1"}}) {
        if (!win::WritePrivateProfileString("mail10", key, value, kSettingsFile))
            return std::string("writing ") + key + " into tervano.ini failed";
    }
    out << "  settings file: Simple MAPI mail on (sending and receiving)\n";
    return {};
}

}  // namespace tools
