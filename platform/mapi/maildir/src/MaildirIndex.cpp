// The Maildir index: one directory read of new/ and cur/ per logon, sorted by delivery.
#include "MaildirIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace maildir {
namespace fs = std::filesystem;

MaildirName SplitMaildirName(std::string_view fileName) {
    MaildirName name;
    const size_t info = fileName.rfind(":2,");
    if (info == std::string_view::npos) {
        name.unique = fileName;
        return name;
    }
    name.unique = fileName.substr(0, info);
    std::string flags(fileName.substr(info + 3));
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    name.flags = flags;
    return name;
}

std::string JoinMaildirName(const std::string& unique, std::string flags) {
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    return unique + ":2," + flags;
}

std::optional<std::time_t> DeliveryTimeOfName(std::string_view unique) {
    size_t digits = 0;
    while (digits < unique.size() && unique[digits] >= '0' && unique[digits] <= '9') ++digits;
    if (digits == 0 || digits > 12) return std::nullopt;  // 12 digits reach far past any real date
    long long value = 0;
    std::from_chars(unique.data(), unique.data() + digits, value);
    return static_cast<std::time_t>(value);
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Reads the names of one Maildir subfolder into entries. false when it cannot be opened.
bool ReadFolder(const fs::path& folder, bool inCur, std::vector<IndexEntry>& entries) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type == DT_DIR) continue;
        MaildirName name = SplitMaildirName(e->d_name);
        IndexEntry entry;
        entry.unique = std::move(name.unique);
        entry.flags = inCur ? std::move(name.flags) : std::string();  // new/ holds no flags yet
        entry.inCur = inCur;
        if (const std::optional<std::time_t> t = DeliveryTimeOfName(entry.unique)) {
            entry.delivered = *t;
        } else {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            entry.delivered = st.st_mtime;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

bool Before(const IndexEntry& a, const IndexEntry& b) {
    return a.delivered != b.delivered ? a.delivered < b.delivered : a.unique < b.unique;
}

}  // namespace

bool MaildirIndex::Build(const fs::path& root) {
    root_ = root;
    entries_.clear();
    byUnique_.clear();
    const bool readNew = ReadFolder(root / "new", false, entries_);
    const bool readCur = ReadFolder(root / "cur", true, entries_);
    if (!readNew && !readCur) return false;
    std::sort(entries_.begin(), entries_.end(), Before);
    // A name met twice (moved from new/ to cur/ between the two reads) keeps its cur/ entry.
    std::vector<IndexEntry> unique;
    unique.reserve(entries_.size());
    std::unordered_map<std::string, size_t> seen;
    for (IndexEntry& entry : entries_) {
        auto [it, inserted] = seen.emplace(entry.unique, unique.size());
        if (inserted) {
            unique.push_back(std::move(entry));
        } else if (entry.inCur) {
            unique[it->second] = std::move(entry);
        }
    }
    entries_ = std::move(unique);
    byUnique_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) byUnique_.emplace(entries_[i].unique, i);
    return true;
}

std::optional<size_t> MaildirIndex::PositionOf(std::string_view id) const {
    if (auto it = byUnique_.find(std::string(id)); it != byUnique_.end()) return it->second;
    if (id.size() >= 2 && id[0] == '#') {
        size_t position = 0;
        const auto [end, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), position);
        if (ec == std::errc() && end == id.data() + id.size() && position < entries_.size()) return position;
    }
    return std::nullopt;
}

MaildirIndex::FindResult MaildirIndex::FindNext(std::string_view seed, bool unreadOnly, const IndexEntry** found) const {
    size_t next = 0;
    if (!seed.empty()) {
        const std::optional<size_t> position = PositionOf(seed);
        if (!position) return FindResult::UnknownSeed;
        next = *position + 1;
    }
    for (; next < entries_.size(); ++next) {
        const IndexEntry& entry = entries_[next];
        if (entry.Hidden() || entry.passedOver || (unreadOnly && entry.Seen())) continue;
        *found = &entry;
        return FindResult::Found;
    }
    return FindResult::NoMore;
}

const IndexEntry* MaildirIndex::Lookup(std::string_view id) const {
    const std::optional<size_t> position = PositionOf(id);
    return position ? &entries_[*position] : nullptr;
}

IndexEntry* MaildirIndex::Lookup(std::string_view id) {
    const std::optional<size_t> position = PositionOf(id);
    return position ? &entries_[*position] : nullptr;
}

std::string MaildirIndex::ShortId(const IndexEntry& entry) const {
    return std::string("#").append(std::to_string(&entry - entries_.data()));
}

std::optional<fs::path> MaildirIndex::Locate(IndexEntry& entry) const {
    const auto pathOf = [&](const IndexEntry& e) {
        return e.inCur ? root_ / "cur" / JoinMaildirName(e.unique, e.flags) : root_ / "new" / e.unique;
    };
    std::error_code ec;
    fs::path path = pathOf(entry);
    if (fs::is_regular_file(path, ec)) return path;
    // Moved by another program since the index was built: find it by its unique name again.
    for (const bool inCur : {true, false}) {
        for (fs::directory_iterator it(root_ / (inCur ? "cur" : "new"), ec), end; !ec && it != end; it.increment(ec)) {
            const MaildirName name = SplitMaildirName(it->path().filename().string());
            if (name.unique != entry.unique) continue;
            entry.inCur = inCur;
            entry.flags = inCur ? name.flags : std::string();
            return it->path();
        }
    }
    return std::nullopt;
}

}  // namespace maildir
