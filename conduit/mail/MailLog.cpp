// The mail exchange's log messages: string-file lookup, cutting of long texts into log entries,
// and the memo copy of long texts.
#include "mail/MailLog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mail/MailSettings.h"
#include "mail/SafeFormat.h"
#include "mail/TextMemo.h"
#include "synckit/HotSyncLog.h"

namespace {

bool logInProgress = false;

// Marks a LogMailText call as running for its whole extent.
class LogGuard {
public:
    LogGuard() { logInProgress = true; }
    ~LogGuard() { logInProgress = false; }
    LogGuard(const LogGuard&) = delete;
    LogGuard& operator=(const LogGuard&) = delete;
};

// The text with every integer conversion showing the value: a text of the string file that shows
// its code twice must not show a bare "%d" the second time.
std::string FormatWithValue(std::string_view format, int32_t value, size_t maxLength) {
    const auto conversions = static_cast<size_t>(std::count(format.begin(), format.end(), '%'));
    return mail::SafeFormat(format, std::vector<int32_t>(conversions, value), maxLength);
}

void AddEntry(std::string_view format, int32_t value) {
    const std::string text = FormatWithValue(format, value, mail::kSafeFormatMaxLength);
    LogAddEntry(text.c_str(), -1, 0);
}

}  // namespace

namespace mail {

std::vector<std::string_view> CutLogText(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t k = 0;
        bool cut = false;
        for (; start + k < text.size(); ++k) {
            const char c = text[start + k];
            if (c == '\n' || (c == ' ' && k > 60) || k > 90) {
                cut = true;
                break;
            }
        }
        pieces.push_back(text.substr(start, k));
        if (!cut) break;
        const char end = text[start + k];
        start += k + ((end == '\n' || end == ' ') ? 1 : 0);
    }
    return pieces;
}

}  // namespace mail

std::string MailMessageText(const char* section, int32_t& code) {
    if (code > 16384) code -= 16384;
    if (Mail().StringFilePath.empty()) return std::string(kMailLogPrefix) + kUnrecognizedMessageText;
    return kMailLogPrefix + ReadStringFileText(section, std::to_string(code).c_str(), kMessageTextBufferSize);
}

void LogMailMessage(const char* section, int32_t code, std::string_view name) {
    std::string text = MailMessageText(section, code) + "\n";
    for (const char c : name) text += c == '%' ? "%%" : std::string(1, c);  // the format shows it as it is
    LogMailText(text, code);
}

std::string MailMessageTextNaming(const char* section, int32_t& code, std::string_view name) {
    std::string text = MailMessageText(section, code);
    const size_t at = text.find("%s");
    if (at == std::string::npos) return text;
    std::string shown;
    for (const char c : name) {
        shown += c;
        if (c == '%') shown += '%';
    }
    return text.replace(at, 2, shown);
}

void LogMailMessage(const char* section, int32_t code) {
    const std::string text = MailMessageText(section, code);
    LogMailText(text, code);
}

void LogMailText(std::string_view format, int32_t value, MemoCopy copy) {
    if (logInProgress) return;
    LogGuard guard;
    if (format.size() < kLongLogTextLength) {
        AddEntry(format, value);
        return;
    }
    for (std::string_view piece : mail::CutLogText(format)) AddEntry(piece, value);
    if (copy == MemoCopy::Never) return;
    // The memo says what the log says: its code shown, never a bare conversion. It is cut where
    // the memo's record buffer would cut it.
    if (const MailMemoTarget* target = CurrentMailTarget()) {
        WriteTextMemo(*target, FormatWithValue(format, value, MemoRecordBufferSize(Mail().MemoLimit)));
    }
}
