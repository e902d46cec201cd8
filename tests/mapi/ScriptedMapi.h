// The test side of the scripted Simple MAPI provider: installs the built provider into a prefix as
// MAPI32.DLL, writes its script (messages and fault plan) and reads back the calls it recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scripted_mapi {

// One message of the provider's store, in the order find-next walks them.
struct Message {
    std::string id;
    std::optional<std::string> subject = "Hello";
    std::optional<std::string> from = "Ann Smith";     // none: the message has no originator
    std::optional<std::string> address;                 // none: the originator has no address
    std::vector<std::pair<std::string, std::string>> recipients;  // {"to"|"cc"|"bcc"|"<class>", name}
    std::optional<std::string> date = "2026/12/01 09:30";
    bool unread = true;
    std::optional<std::string> text = "Hi there.";     // none: no text at all
    bool textOnlyAsFile = false;                        // the text comes only as the first file
    std::vector<std::string> attachments;               // contents of attached files

    explicit Message(std::string messageId = "", std::optional<std::string> received = "2026/12/01 09:30")
        : id(std::move(messageId)), date(std::move(received)) {}
    Message& Subject(std::optional<std::string> s) { subject = std::move(s); return *this; }
    Message& From(std::optional<std::string> name, std::optional<std::string> addr = std::nullopt) {
        from = std::move(name);
        address = std::move(addr);
        return *this;
    }
    Message& Text(std::optional<std::string> t) { text = std::move(t); return *this; }
    Message& To(std::string kind, std::string name) { recipients.emplace_back(std::move(kind), std::move(name)); return *this; }
    Message& Read() { unread = false; return *this; }
    Message& OnlyAsFile() { textOnlyAsFile = true; return *this; }
};

class Provider {
public:
    // Copies the built provider into <prefix>/drive_c/windows/system32 as MAPI32.DLL.
    explicit Provider(const std::filesystem::path& prefixRoot)
        : folder_(prefixRoot / "drive_c" / "windows" / "system32") {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(SCRIPTED_MAPI_PATH, folder_ / "MAPI32.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
        Write();
    }

    std::vector<Message> messages;
    std::vector<std::string> faults;  // "<entry point> <n> <code>": call n answers code
    std::optional<int> unreadFindFails;  // the unread-only find answers this code
    bool readNeedsFile = false;          // a read without text-as-file answers 2

    // Writes the script; the provider reads it at its next logon.
    void Write() const {
        std::ofstream out(folder_ / "scripted-mapi.txt", std::ios::binary | std::ios::trunc);
        for (const std::string& fault : faults) out << "fault=" << fault << "\n";
        if (unreadFindFails) out << "unread-find-fails=" << *unreadFindFails << "\n";
        if (readNeedsFile) out << "read-needs-file\n";
        for (const Message& m : messages) {
            out << "message=" << Escape(m.id) << "\n";
            if (m.subject) out << "subject=" << Escape(*m.subject) << "\n";
            if (m.from) out << "from=" << Escape(*m.from) << "\n";
            if (m.address) out << "address=" << Escape(*m.address) << "\n";
            for (const auto& [kind, name] : m.recipients) {
                if (kind == "to" || kind == "cc" || kind == "bcc") {
                    out << kind << "=" << Escape(name) << "\n";
                } else {
                    out << "recip=" << kind << " " << Escape(name) << "\n";
                }
            }
            if (m.date) out << "date=" << Escape(*m.date) << "\n";
            out << "unread=" << (m.unread ? 1 : 0) << "\n";
            if (m.text) {
                out << "text=" << Escape(*m.text) << "\n";
            } else {
                out << "notext\n";
            }
            if (m.textOnlyAsFile) out << "text-only-as-file\n";
            for (const std::string& a : m.attachments) out << "attach=" << Escape(a) << "\n";
        }
    }

    // The recorded calls, one "<entry point> flags=0x<hex> <details> -> <code>" each, in order.
    std::vector<std::string> Calls() const { return Lines(folder_ / "scripted-mapi.log"); }
    // The recorded calls of one entry point.
    std::vector<std::string> CallsOf(const std::string& entryPoint) const {
        std::vector<std::string> out;
        for (const std::string& call : Calls()) {
            if (call.rfind(entryPoint + " ", 0) == 0) out.push_back(call);
        }
        return out;
    }
    void ClearCalls() const { std::filesystem::remove(folder_ / "scripted-mapi.log"); }
    // Ids of the messages a read marked read.
    std::vector<std::string> ReadIds() const { return Lines(folder_ / "scripted-mapi.read"); }
    // Text files of messages read as files that are still there.
    std::vector<std::filesystem::path> TextFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("mapi-text-", 0) == 0) files.push_back(entry.path());
        }
        return files;
    }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    static std::string Escape(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        return out;
    }
    static std::vector<std::string> Lines(const std::filesystem::path& path) {
        std::vector<std::string> lines;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path folder_;
};

}  // namespace scripted_mapi
