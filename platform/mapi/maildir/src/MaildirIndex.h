// The messages of a Maildir (new/ and cur/) in delivery order, built once per logon, and the walk
// over them that the find-next call makes: O(log N) per step, stable while mail comes and goes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace maildir {

// A Maildir file name split into its unique part and its flags ("<unique>:2,<flags>").
struct MaildirName {
    std::string unique;
    std::string flags;  // the letters after ":2,", sorted; empty when the name has none
};
MaildirName SplitMaildirName(std::string_view fileName);
// "<unique>:2,<flags>" with the flags sorted and without repeats.
std::string JoinMaildirName(const std::string& unique, std::string flags);
// The delivery time a Maildir name starts with (seconds since 1970), when it starts with digits.
std::optional<std::time_t> DeliveryTimeOfName(std::string_view unique);

struct IndexEntry {
    std::time_t delivered = 0;  // the walk's key, with the unique name
    std::string unique;
    std::string flags;
    bool inCur = false;  // in cur/ (else new/)
    bool passedOver = false;  // found to be no message file this logon; never offered again


    bool Seen() const { return flags.find('S') != std::string::npos; }
    // Trashed and draft messages are never offered.
    bool Hidden() const { return flags.find('T') != std::string::npos || flags.find('D') != std::string::npos; }
};

class MaildirIndex {
public:
    // Reads the names in <root>/new and <root>/cur (one directory read each). A file whose name
    // has no delivery time takes its modification time. Names starting with '.' and folders are
    // skipped; links, FIFOs and the like stay, to be passed over (and named) when they are opened.
    // false when neither folder can be read (no Maildir there).
    bool Build(const std::filesystem::path& root);

    enum class FindResult { Found, NoMore, UnknownSeed };
    // The first offered entry after the seed (an empty seed: from the start), skipping seen
    // messages when unreadOnly and entries passed over. The seed is a unique name or a short identifier this index gave.
    FindResult FindNext(std::string_view seed, bool unreadOnly, const IndexEntry** found) const;

    // The entry of a unique name or a short identifier; null when the index has none.
    const IndexEntry* Lookup(std::string_view id) const;
    IndexEntry* Lookup(std::string_view id);

    // The short identifier of an entry (for callers that did not ask for long ones): "#<position>".
    std::string ShortId(const IndexEntry& entry) const;

    // The entry's file, where the index last knew it; when another program has moved it meanwhile
    // (a flag change, new/ to cur/), it is looked up by its unique name in cur/ and new/ again.
    std::optional<std::filesystem::path> Locate(IndexEntry& entry) const;

    const std::filesystem::path& Root() const { return root_; }
    size_t Size() const { return entries_.size(); }

private:
    std::optional<size_t> PositionOf(std::string_view id) const;

    std::filesystem::path root_;
    std::vector<IndexEntry> entries_;  // sorted by (delivered, unique)
    std::unordered_map<std::string, size_t> byUnique_;
};

}  // namespace maildir
