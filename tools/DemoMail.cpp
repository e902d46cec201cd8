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

}  // namespace

std::string DemoSection(const std::string& title) {
    constexpr size_t kWidth = 66;  // with the leading line end
    std::string line = "\n=== ";
    line.append(title).append(" ");
    line.append(line.size() < kWidth ? kWidth - line.size() : 3, '=');
    return line.append("\n");
}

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
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        fs::copy_file(it->path(), root / "Mail" / "new" / it->path().filename(), ec);
        if (ec) return it->path().string() + ": cannot be copied: " + ec.message();
    }
    if (ec) return source.string() + ": the bundled messages cannot be read: " + ec.message();
    return {};
}

void ShowDemoMail(const fs::path& root, const fs::path& device) {
    std::cout << DemoSection("Mail that arrived (Inbox memos)");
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
    std::cout << DemoSection("The message that left (maildir: transport)");
    std::error_code ec;
    for (fs::directory_iterator it(root / "Outgoing" / "new", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) std::cout << "  " << line << "\n";
    }
    if (ec) std::cout << "  (none: " << ec.message() << ")\n";
}

}  // namespace tools
