// The marks of the Simple MAPI messages taken at or after the stored LastSyncTime, and the time to
// store held back for a message that could not be written.
#include "mail/ReceiveMarks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "mail/MailSettings.h"
#include "win/FileStream.h"
#include "win/Profile.h"

namespace {

struct PassState {
    std::time_t lastSyncTime = 0;  // LastSyncTime as read at the start of the exchange
    bool marksValid = false;       // the stored marks belong to that LastSyncTime
    std::vector<ReceiveMark> stored;
    std::vector<ReceiveMark> taken;
    std::optional<std::time_t> notWritten;  // the earliest time of a message not written
};

PassState& Pass() {
    static PassState pass;
    return pass;
}

class Fnv1a {
public:
    void Add(std::string_view bytes) {
        for (const char c : bytes) {
            hash_ ^= static_cast<uint8_t>(c);
            hash_ *= 0x100000001B3ull;
        }
    }
    // A field and its end, so that "ab" + "c" and "a" + "bc" differ.
    void AddField(const char* text) {
        if (text != nullptr) Add(text);
        Add(std::string_view("\0", 1));
    }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

bool SameMarks(std::vector<ReceiveMark> a, std::vector<ReceiveMark> b) {
    auto order = [](const ReceiveMark& x, const ReceiveMark& y) {
        return x.time != y.time ? x.time < y.time : x.fingerprint < y.fingerprint;
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    return a == b;
}

// 16 lower-case hex digits as a number; nothing for any other text.
std::optional<uint64_t> ParseFingerprint(std::string_view digits) {
    if (digits.size() != 16 || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return {};
    uint64_t value = 0;
    for (const char c : digits) value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

}  // namespace

std::string FingerprintText(uint64_t fingerprint) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
    return text;
}

uint64_t TextFingerprint(std::string_view text) {
    Fnv1a hash;
    hash.Add(text);
    return hash.Value();
}

uint64_t MessageFingerprint(const mapi::MapiMessage& message) {
    Fnv1a hash;
    hash.AddField(message.lpszDateReceived);
    hash.AddField(message.lpOriginator != nullptr ? message.lpOriginator->lpszName : nullptr);
    hash.AddField(message.lpOriginator != nullptr ? message.lpOriginator->lpszAddress : nullptr);
    hash.AddField(message.lpszSubject);
    if (message.lpszNoteText != nullptr) {
        hash.AddField(message.lpszNoteText);
    } else if (message.nFileCount > 0 && message.lpFiles != nullptr && message.lpFiles[0].lpszPathName != nullptr) {
        win::FileStream file;
        if (file.Open(message.lpFiles[0].lpszPathName, win::FileMode::ReadBinary)) {
            char chunk[4096];
            for (size_t n = file.Read(chunk, sizeof chunk); n > 0; n = file.Read(chunk, sizeof chunk)) {
                hash.Add(std::string_view(chunk, n));
            }
        }
        // Ended as the text field is: a message read once as text and once as a file (after a
        // failed read) must keep one fingerprint, or the same minute's marks take it twice.
        hash.AddField(nullptr);
    }
    return hash.Value();
}

std::string FormatReceiveMarks(std::string_view lastSyncTimeText, const std::vector<ReceiveMark>& marks) {
    std::string text(lastSyncTimeText);
    for (const ReceiveMark& mark : marks) {
        text.append(";").append(FormatSyncTime(mark.time)).append("=").append(FingerprintText(mark.fingerprint));
    }
    return text;
}

bool ParseReceiveMarks(std::string_view text, std::string_view lastSyncTimeText, std::vector<ReceiveMark>& marks) {
    marks.clear();
    size_t end = text.find(';');
    if (text.substr(0, end) != lastSyncTimeText) return false;
    while (end != std::string_view::npos) {
        const size_t start = end + 1;
        end = text.find(';', start);
        const std::string_view item = text.substr(start, end == std::string_view::npos ? end : end - start);
        const size_t equals = item.find('=');
        const std::optional<uint64_t> fingerprint =
            equals == std::string_view::npos ? std::nullopt : ParseFingerprint(item.substr(equals + 1));
        if (!fingerprint) {
            marks.clear();
            return false;
        }
        marks.push_back({ParseSyncTime(item.substr(0, equals)), *fingerprint});
    }
    return true;
}

RefusedMessages::RefusedMessages(const char* key) {
    const std::string& file = Mail().SettingsFilePath;
    if (file.empty()) return;
    std::string buffer(kMaxRefusedMessages * 17 + 1, '\0');
    buffer.resize(win::GetPrivateProfileString(kSettingsSection, key, "", buffer.data(), buffer.size(), file.c_str()));
    for (size_t start = 0; start < buffer.size();) {
        const size_t end = std::min(buffer.find(';', start), buffer.size());
        const std::optional<uint64_t> value = ParseFingerprint(std::string_view(buffer).substr(start, end - start));
        if (value) list_.push_back(*value);
        start = end + 1;
    }
}

bool RefusedMessages::Contains(uint64_t fingerprint) const {
    return std::find(list_.begin(), list_.end(), fingerprint) != list_.end();
}

void RefusedMessages::Add(uint64_t fingerprint) {
    if (Contains(fingerprint)) return;
    list_.insert(list_.begin(), fingerprint);
    if (list_.size() > kMaxRefusedMessages) list_.resize(kMaxRefusedMessages);
    changed_ = true;
}

void RefusedMessages::Remove(uint64_t fingerprint) {
    const auto at = std::find(list_.begin(), list_.end(), fingerprint);
    if (at == list_.end()) return;
    list_.erase(at);
    changed_ = true;
}

std::optional<std::string> RefusedMessages::ToStore() const {
    if (!changed_) return {};
    std::string text;
    for (const uint64_t fingerprint : list_) text.append(text.empty() ? "" : ";").append(FingerprintText(fingerprint));
    return text;
}

void BeginMapiReceive() {
    PassState& pass = Pass();
    pass = PassState{};
    const MailState& state = Mail();
    pass.lastSyncTime = ParseSyncTime(state.settings.LastSyncTime);
    std::string buffer(kMarksBufferSize, '\0');
    const size_t n = win::GetPrivateProfileString(kSettingsSection, kReceiveMarksKey, "", buffer.data(),
                                                  buffer.size(), state.SettingsFilePath.c_str());
    buffer.resize(std::min(n, buffer.size() - 1));
    pass.marksValid = ParseReceiveMarks(buffer, state.settings.LastSyncTime, pass.stored);
}

bool AlreadyTaken(std::time_t time, uint64_t fingerprint) {
    const PassState& pass = Pass();
    if (!pass.marksValid) return time <= pass.lastSyncTime;
    if (time < pass.lastSyncTime) return true;
    return std::find(pass.stored.begin(), pass.stored.end(), ReceiveMark{time, fingerprint}) != pass.stored.end();
}

void NoteTaken(std::time_t time, uint64_t fingerprint) { Pass().taken.push_back({time, fingerprint}); }

void NoteNotWritten(std::time_t time) {
    PassState& pass = Pass();
    if (!pass.notWritten || time < *pass.notWritten) pass.notWritten = time;
}

void EndMapiReceive() {
    PassState& pass = Pass();
    MailState& state = Mail();
    std::vector<ReceiveMark> all = pass.marksValid ? pass.stored : std::vector<ReceiveMark>{};
    all.insert(all.end(), pass.taken.begin(), pass.taken.end());
    auto marksFrom = [&](std::time_t from) {
        std::vector<ReceiveMark> kept;
        for (const ReceiveMark& mark : all) {
            if (mark.time >= from && std::find(kept.begin(), kept.end(), mark) == kept.end()) kept.push_back(mark);
        }
        return kept;
    };

    std::time_t store = state.NewestMapiTime;
    if (pass.notWritten) store = std::max(pass.lastSyncTime, std::min(store, *pass.notWritten));
    std::vector<ReceiveMark> marks = marksFrom(store);
    if (marks.size() > kMaxReceiveMarks) {
        // Too many to hold back for: the time passes the message that was not written.
        store = state.NewestMapiTime;
        marks = marksFrom(store);
        if (marks.size() > kMaxReceiveMarks) marks.resize(kMaxReceiveMarks);
    }

    state.NewestMapiTime = store;
    state.NewestMapiTimeRaised = store > pass.lastSyncTime;
    // Marks that would turn the plain rule into the marked one may only start with a new time: the
    // messages of the old LastSyncTime's minute were taken by an exchange that kept no marks.
    if (state.NewestMapiTimeRaised || (pass.marksValid && !SameMarks(marks, pass.stored))) {
        const std::string timeText =
            state.NewestMapiTimeRaised ? FormatSyncTime(state.NewestMapiTime) : state.settings.LastSyncTime;
        state.MapiMarksToStore = FormatReceiveMarks(timeText, marks);
    }
}
