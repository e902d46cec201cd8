// Reading Netscape mail folders: the browser's registry values, the summary file, the header lines,
// Date values and senders of stored messages, and the memo header of an incoming stored message.
#include "mail/NetscapeFolder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "mail/IncomingMemo.h"
#include "mail/MailSettings.h"
#include "mail/SafeFormat.h"
#include "win/FileStream.h"
#include "win/Registry.h"
#include "win/Time.h"

namespace {

struct KeyCloser {
    void operator()(win::RegistryKeyHandle* key) const { win::RegCloseKey(key); }
};
using ScopedKey = std::unique_ptr<win::RegistryKeyHandle, KeyCloser>;

uint32_t BigEndian32(std::string_view bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

uint16_t BigEndian16(std::string_view bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at + i])); };
    return static_cast<uint16_t>((b(0) << 8) | b(1));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text begins with word, case ignored over the word's length (an empty word always does).
bool BeginsWithNoCase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (Lower(text[i]) != Lower(word[i])) return false;
    }
    return true;
}

// Walks a text of tokens separated by single blanks.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}
    std::string_view Next() {
        if (pos_ > text_.size()) return {};
        const size_t blank = text_.find(' ', pos_);
        const size_t end = blank == std::string_view::npos ? text_.size() : blank;
        std::string_view token = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return token;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

int32_t ReadNetscapeSetting(const char* subKey, const char* valueName, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return kNetscapeSettingMissing;
    buffer[0] = '\0';
    const std::string keyPath = std::string(kNetscapeKeyPrefix) + (subKey != nullptr ? subKey : "");
    win::HKEY raw = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, keyPath.c_str(), 0, win::KEY_READ, &raw) != win::ERROR_SUCCESS) {
        return kNetscapeSettingMissing;
    }
    ScopedKey key(raw);
    // One byte more than the read may fill stays zero, so a value stored without its zero still ends.
    std::string value(size + 1, '\0');
    win::DWORD got = static_cast<win::DWORD>(std::min<size_t>(size, UINT32_MAX));
    win::DWORD type = 0;
    if (win::RegQueryValueEx(key.get(), valueName, nullptr, &type, reinterpret_cast<win::BYTE*>(value.data()),
                             &got) != win::ERROR_SUCCESS) {
        return kNetscapeSettingMissing;
    }
    const size_t length = ::strnlen(value.data(), size - 1);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    return 0;
}

bool ReadNetscapeSetting(const char* subKey, const char* valueName, std::string& value) {
    char buffer[kNetscapeSettingBufferSize];
    if (ReadNetscapeSetting(subKey, valueName, buffer, sizeof buffer) != 0) {
        value.clear();
        return false;
    }
    value = buffer;
    return true;
}

int32_t ParseFolderSummary(std::string_view bytes, FolderSummary& summary) {
    summary = FolderSummary{};
    constexpr size_t kHeaderEnd = kSummarySignatureSize + kSummaryHeaderSize;
    if (bytes.size() < kHeaderEnd) return 12;
    const std::string_view header = bytes.substr(kSummarySignatureSize, kSummaryHeaderSize);
    if (BigEndian32(header, 0) != kSummaryVersion) return 12;
    const uint32_t entryCount = BigEndian32(header, 16);
    const uint16_t stringCount = BigEndian16(header, 32);

    size_t pos = kHeaderEnd;
    for (uint32_t i = 0; i < stringCount; ++i) {
        // Each string must end inside the window that starts with it.
        const std::string_view window = bytes.substr(pos, kSummaryStringWindow);
        const size_t nul = window.find('\0');
        if (nul == std::string_view::npos) return 12;
        pos += nul + 1;
    }

    FolderSummary read;
    read.stringCount = stringCount;
    read.entries.reserve(std::min<size_t>(entryCount, (bytes.size() - pos) / kSummaryEntrySize));
    for (uint32_t i = 0; i < entryCount; ++i) {
        if (bytes.size() - pos < kSummaryEntrySize) return 12;
        const std::string_view entry = bytes.substr(pos, kSummaryEntrySize);
        pos += kSummaryEntrySize;
        const size_t tail = 2u * BigEndian16(entry, 28);
        if (bytes.size() - pos < tail) return 12;
        pos += tail;
        read.entries.push_back({BigEndian32(entry, 10), BigEndian32(entry, 14), BigEndian32(entry, 18)});
    }
    summary = std::move(read);
    return 0;
}

int32_t ReadFolderSummary(const char* summaryPath, FolderSummary& summary) {
    summary = FolderSummary{};
    try {
        win::FileStream file;
        uint64_t size = 0;
        if (!file.Open(summaryPath, win::FileMode::ReadBinary) || !file.Size(size)) return 12;
        if (size > SIZE_MAX / 2) return 13;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return 12;
        return ParseFolderSummary(bytes, summary);
    } catch (const std::bad_alloc&) {
        summary = FolderSummary{};
        return 13;
    }
}

size_t ParseFolderHeaders(std::string_view text, FolderHeaders& headers) {
    headers = FolderHeaders{};
    const MailTexts& t = Mail().texts;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\r' || text[pos] == '\n') {
            // The empty line that ends the header.
            if (text[pos] == '\r') ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
            return pos;
        }
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        auto rest = [&line](const std::string& keyword, size_t length) {
            size_t from = keyword.size();
            while (from < line.size() && line[from] == ' ') ++from;
            return std::string(line.substr(from, length));
        };
        auto recipient = [&](const std::string& keyword, int recipientClass) {
            if (headers.recipients.size() < kFolderMaxRecipients) {
                headers.recipients.push_back({recipientClass, rest(keyword, kFolderRecipientLength)});
            }
        };
        if (BeginsWithNoCase(line, t.FromKeyword)) {
            headers.from = rest(t.FromKeyword, kFolderFromLength);
        } else if (BeginsWithNoCase(line, t.DateKeyword)) {
            headers.date = rest(t.DateKeyword, kFolderDateLength);
        } else if (BeginsWithNoCase(line, t.SubjectKeyword)) {
            headers.subject = rest(t.SubjectKeyword, kFolderSubjectLength);
        } else if (BeginsWithNoCase(line, t.ToKeyword)) {
            recipient(t.ToKeyword, 1);
        } else if (BeginsWithNoCase(line, t.CcKeyword)) {
            recipient(t.CcKeyword, 2);
        } else if (BeginsWithNoCase(line, t.BccKeyword)) {
            recipient(t.BccKeyword, 3);
        }
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return pos;
}

MonthNames ReadMonthNames() {
    MonthNames months;
    for (int i = 1; i <= 12; ++i) {
        months[i - 1] = ReadStringFileText("Months", std::to_string(i).c_str(), kStringsTextBufferSize);
    }
    return months;
}

int LookupMonth(std::string_view text, const MonthNames& months) {
    for (int i = 1; i <= 12; ++i) {
        if (BeginsWithNoCase(text, months[i - 1])) return i;
    }
    return 0;
}

FolderDateFields ParseFolderDateFields(std::string_view value, const MonthNames& months) {
    FolderDateFields f;
    Tokens tokens(value);
    tokens.Next();  // the weekday
    const std::string_view first = tokens.Next();
    if (!first.empty() && first[0] >= '0' && first[0] <= '9') {
        f.day = LeadingNumber(first);
        f.month = LookupMonth(tokens.Next(), months);
        f.year = LeadingNumber(tokens.Next());
        if (f.year < 1980) f.year += f.year <= 80 ? 2000 : 1900;
    } else {
        f.month = LookupMonth(first, months);
        f.day = LeadingNumber(tokens.Next());
        f.year = LeadingNumber(tokens.Next());
    }
    const std::string_view time = tokens.Next();
    f.hour = NumberField(time, 0, 2);
    f.minute = NumberField(time, 3, 2);
    f.second = NumberField(time, 6, 2);

    if (f.year < 1970) f.year = 1970;
    if (f.year > 2036) f.year = 2035;
    f.month = std::clamp(f.month, 1, 12);
    f.day = std::clamp(f.day, 1, 31);
    f.hour = std::clamp(f.hour, 0, 23);
    f.minute = std::clamp(f.minute, 0, 59);
    f.second = std::clamp(f.second, 0, 59);
    return f;
}

std::time_t ParseFolderDate(std::string_view value, const MonthNames& months) {
    const FolderDateFields f = ParseFolderDateFields(value, months);
    return win::MakeLocalTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string CleanSenderName(std::string_view from) {
    if (!from.empty() && from[0] == '<') {
        const std::string_view rest = from.substr(1);
        return "[smtp: " + std::string(rest.substr(0, rest.find('>'))) + "]";
    }
    if (!from.empty() && from[0] == '"') {
        const std::string_view rest = from.substr(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    std::string_view name = from.substr(0, from.find_first_of("<{(["));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

std::string CleanRecipientName(std::string_view value) {
    std::string name;
    for (char c : value) {
        if (c == '\'' || c == '"' || c == '>') continue;
        if (c == '<') {
            if (name.empty() || name[0] == ' ') continue;
            break;
        }
        name += c;
    }
    return name;
}

void BuildFolderMemoHeader(std::string& memo, int p, int n, const FolderHeaders& headers) {
    const MailState& state = Mail();
    const MailTexts& t = state.texts;
    auto add = [&](std::string_view text) { AppendLimited(memo, text); };

    if (state.settings.ShowSenderInHeadline && !headers.from.empty()) {
        add(CleanSenderName(headers.from));
        add(": ");
    }
    add(headers.subject.empty() ? t.NoSubjectText : headers.subject);
    if (n > 1) add(mail::SafeFormat(t.PartFormat, {p, n}));
    add("\n");

    add(t.FromKeyword);
    add(" ");
    add(headers.from.empty() ? t.UnknownSenderText : headers.from);
    add("\n");

    if (p == 1) {
        for (const FolderRecipient& r : headers.recipients) {
            add(r.recipientClass == 1 ? t.ToKeyword : r.recipientClass == 2 ? t.CcKeyword : t.BccKeyword);
            add(" ");
            add(CleanRecipientName(r.value));
            add("\n");
        }
    }
    if (!headers.date.empty()) {
        add(t.DateKeyword);
        add(" ");
        add(headers.date);
        add("\n");
    }
    add("\n");
}
