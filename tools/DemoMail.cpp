// The demo's mail: bundled messages into a Maildir, the profile, and the sections that show them.
#include "DemoMail.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "MaildirSetup.h"
#include "Memos.h"

namespace fs = std::filesystem;

namespace tools {

const char kDemoOutboxMemo[] =
    "Lunch on Friday?\n"
    "To: dana.fischer@example.com\n"
    "Cc: Marta Kowalska <marta.kowalska@example.pl>\n"
    "\n"
    "Dana, thanks for the figures. Lunch on Friday at the caf\xC3\xA9 by the station? 12:30.\n"
    "Pat";

namespace {

// The bundled messages: beside an installed command first, then the source tree.
fs::path DemoMailFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path installed = exe.parent_path() / ".." / "share" / "tervano" / "demo-mail";
    if (!ec && fs::is_directory(installed, ec)) return installed;
    return fs::path(TERVANO_SOURCE_DEMO_MAIL);
}

std::string Section(const std::string& title) { return "\n=== " + title + " " + std::string(60 - title.size(), '=') + "\n"; }

}  // namespace

std::string SetUpDemoMail(const fs::path& root) {
    maildir::Profile profile;
    profile.maildir = (root / "Mail").string();
    profile.name = "Pat Example";
    profile.address = "pat@example.org";
    profile.transport = "maildir:" + (root / "Outgoing").string();
    std::ostringstream quiet;
    if (std::string error = WriteMaildirProfile(profile, quiet); !error.empty()) return error;
    std::error_code ec;
    const fs::path source = DemoMailFolder();
    for (const fs::directory_entry& message : fs::directory_iterator(source, ec)) {
        fs::copy_file(message.path(), root / "Mail" / "new" / message.path().filename(), ec);
        if (ec) return message.path().string() + ": cannot be copied: " + ec.message();
    }
    if (ec) return source.string() + ": the bundled messages cannot be read: " + ec.message();
    return {};
}

void ShowDemoMail(const fs::path& root, const fs::path& device) {
    std::cout << Section("Mail that arrived (Inbox memos)");
    std::string error;
    std::unique_ptr<HandheldMemos> memos = HandheldMemos::Open(device, error);
    if (!memos) {
        std::cout << "  (" << error << ")\n";
    } else {
        for (const MemoView& memo : memos->Memos()) {
            if (memo.categoryName != "Inbox" || memo.deleted) continue;
            std::istringstream lines(memo.text);
            int shown = 0;
            for (std::string line; std::getline(lines, line);) {
                if (++shown > 9) {
                    std::cout << "  | ...\n";
                    break;
                }
                std::cout << "  | " << line << "\n";
            }
            std::cout << "\n";
        }
    }
    std::cout << Section("The message that left (maildir: transport)");
    std::error_code ec;
    for (const fs::directory_entry& sent : fs::directory_iterator(root / "Outgoing" / "new", ec)) {
        std::ifstream in(sent.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) std::cout << "  " << line << "\n";
    }
    if (ec) std::cout << "  (none: " << ec.message() << ")\n";
}

}  // namespace tools
