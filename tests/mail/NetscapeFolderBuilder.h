// Builds Netscape mail folders for tests: stored messages with their summary flags become a folder
// file and its summary file; and an independent split of a folder into its stored messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace mailtest {

// One stored message given by its header lines and body (lines joined with CR LF).
struct StoredMessage {
    std::string from = "Ann Smith <ann@example.com>";
    std::string date = "Mon, 21 Oct 96 10:15:30 -0500";
    std::string subject = "Hello";
    std::vector<std::string> otherLines = {"To: Bob <bob@example.com>"};  // after From, Date, Subject
    std::string body = "Hi Bob.\r\n";
    uint32_t flags = 0;  // 0x1 read, 0x4 flagged, 0x8 deleted

    // The whole stored text: separator line, header lines (an empty field gives no line), empty line,
    // body.
    std::string Text() const {
        std::string text = "From - Mon Oct 21 10:15:30 1996\r\n";
        if (!from.empty()) text += "From: " + from + "\r\n";
        if (!date.empty()) text += "Date: " + date + "\r\n";
        if (!subject.empty()) text += "Subject: " + subject + "\r\n";
        for (const std::string& line : otherLines) text += line + "\r\n";
        return text + "\r\n" + body;
    }
};

class NetscapeFolderBuilder {
public:
    // A message given by its parts.
    NetscapeFolderBuilder& Add(const StoredMessage& message) { return AddText(message.Text(), message.flags); }
    // A message given by its whole stored text; tailValues 16-bit values follow its summary entry.
    NetscapeFolderBuilder& AddText(const std::string& text, uint32_t flags = 0, uint16_t tailValues = 0) {
        entries_.push_back({static_cast<uint32_t>(folder_.size()), static_cast<uint32_t>(text.size()), flags,
                            tailValues});
        folder_ += text;
        return *this;
    }
    // A summary entry that names any place, whatever the folder holds there.
    NetscapeFolderBuilder& AddEntry(uint32_t offset, uint32_t length, uint32_t flags = 0) {
        entries_.push_back({offset, length, flags, 0});
        return *this;
    }
    // Strings of the summary's string table (passed over by the reader).
    NetscapeFolderBuilder& Strings(std::vector<std::string> strings) {
        strings_ = std::move(strings);
        return *this;
    }

    const std::string& Folder() const { return folder_; }

    std::string Summary(uint32_t version = 4) const {
        std::string s(25, 'S');  // signature: not checked by the reader
        std::string header;
        Put32(header, version);
        Put32(header, 0);
        Put32(header, 0);
        Put32(header, 0);
        Put32(header, static_cast<uint32_t>(entries_.size()));
        Put32(header, 0);
        Put32(header, 0);
        Put32(header, static_cast<uint32_t>(folder_.size()));
        Put16(header, static_cast<uint16_t>(strings_.size()));
        s += header;
        for (const std::string& text : strings_) s += text + '\0';
        for (const Entry& e : entries_) {
            std::string entry(10, '\0');
            Put32(entry, e.flags);
            Put32(entry, e.offset);
            Put32(entry, e.length);
            entry += std::string(6, '\0');
            Put16(entry, e.tailValues);
            s += entry;
            for (uint16_t i = 0; i < e.tailValues; ++i) Put16(s, i);
        }
        return s;
    }

    // Writes <dir>/<name> and <dir>/<name>.snm.
    void WriteTo(const std::filesystem::path& dir, const std::string& name) const {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << folder_;
        std::ofstream(dir / (name + ".snm"), std::ios::binary) << Summary();
    }

    static void Put32(std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
    }
    static void Put16(std::string& s, uint16_t v) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xff);
    }

private:
    struct Entry {
        uint32_t offset;
        uint32_t length;
        uint32_t flags;
        uint16_t tailValues;
    };
    std::string folder_;
    std::vector<std::string> strings_ = {"Inbox"};
    std::vector<Entry> entries_;
};

// The stored messages of a folder, found the way mail programs find them: each begins with a line
// that starts with "From " (at the folder's start or after a LF). Knows nothing of summary files.
inline std::vector<std::string> SplitFolder(std::string_view folder) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < folder.size(); ++i) {
        if ((i == 0 || folder[i - 1] == '\n') && folder.substr(i, 5) == "From ") starts.push_back(i);
    }
    std::vector<std::string> messages;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : folder.size();
        messages.emplace_back(folder.substr(starts[k], end - starts[k]));
    }
    return messages;
}

}  // namespace mailtest
