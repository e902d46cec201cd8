// Composing the memos of one Simple MAPI message and writing them into the incoming category.
#include "mail/IncomingMemo.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mail/MailSettings.h"
#include "mail/SafeFormat.h"
#include "win/FileStream.h"

namespace {

std::string_view TextOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Where a message's body comes from, read slice by slice.
class BodySource {
public:
    explicit BodySource(const mapi::MapiMessage& message) {
        if (message.lpszNoteText != nullptr) {
            text_ = message.lpszNoteText;
            length_ = std::strlen(text_);
        } else if (message.nFileCount > 0 && message.lpFiles != nullptr &&
                   message.lpFiles[0].lpszPathName != nullptr &&
                   file_.Open(message.lpFiles[0].lpszPathName, win::FileMode::ReadBinary) && file_.Size(length_)) {
            fromFile_ = true;
        }
        if (file_.IsOpen() && !fromFile_) file_.Close();  // opened, but its size is unknown
    }

    uint64_t Length() const { return length_; }
    // The bytes of the body taken so far.
    uint64_t Consumed() const { return offset_; }
    bool HasBody() const { return text_ != nullptr || fromFile_; }

    // Appends the next slice of at most room characters (through AppendLimited).
    void AppendNext(std::string& memo, size_t room) {
        if (text_ != nullptr) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(room, length_ - offset_));
            AppendLimited(memo, std::string_view(text_ + offset_, take));
            offset_ += take;
        } else if (fromFile_) {
            std::string slice(room, '\0');
            slice.resize(file_.Read(slice.data(), room));
            offset_ += slice.size();
            AppendLimited(memo, slice);
        }
    }

private:
    const char* text_ = nullptr;
    uint64_t length_ = 0;
    uint64_t offset_ = 0;
    win::FileStream file_;  // closed with the source
    bool fromFile_ = false;
};

// Copies the memo text into the record buffer: without carriage returns, up to its first NUL, cut
// to the buffer less one byte, the NUL stored.
void FillRecord(RawRecord& record, std::string_view memo) {
    size_t length = 0;
    const size_t room = record.bufferSize > 0 ? record.bufferSize - 1u : 0;
    for (const char c : memo) {
        if (c == '\0' || length == room) break;
        if (c != '\r') record.buffer[length++] = static_cast<uint8_t>(c);
    }
    if (record.bufferSize > 0) record.buffer[length] = 0;
    record.recordId = 0;
    record.recordIndex = 0;
    record.attributes = 0;
    record.category = static_cast<int16_t>(Mail().InboxCategoryIndex);
    record.dataSize = static_cast<uint32_t>(length + 1);
}

// The keyword of a recipient class; null for a class without one.
const std::string* KeywordOfClass(mapi::ULONG recipClass) {
    const MailTexts& t = Mail().texts;
    switch (recipClass) {
        case mapi::MAPI_TO: return &t.ToKeyword;
        case mapi::MAPI_CC: return &t.CcKeyword;
        case mapi::MAPI_BCC: return &t.BccKeyword;
        default: return nullptr;
    }
}

}  // namespace

std::string LeftOnDesktopLine(uint64_t bytesLeft) {
    const uint64_t kilobytes = (bytesLeft + 1023) / 1024;
    const auto shown = static_cast<int32_t>(std::min<uint64_t>(kilobytes, INT32_MAX));
    return mail::SafeFormat(
        ReadStringFileText("Mail", std::to_string(kMailLeftOnDesktop).c_str(), kMessageTextBufferSize), {shown});
}

void AppendLimited(std::string& memo, std::string_view text) {
    const int64_t room = static_cast<int64_t>(Mail().MemoLimit) - static_cast<int64_t>(memo.size()) - 1;
    if (room <= 0) return;
    memo.append(text.substr(0, static_cast<size_t>(room)));
}

void BuildMessageHeader(std::string& memo, const mapi::MapiMessage& message, int part, int parts) {
    const MailState& state = Mail();
    const MailTexts& t = state.texts;
    const mapi::MapiRecipDesc* originator = message.lpOriginator;

    if (state.settings.ShowSenderInHeadline && originator != nullptr) {
        AppendLimited(memo, TextOf(originator->lpszName));
        AppendLimited(memo, ": ");
    }
    const std::string_view subject = TextOf(message.lpszSubject);
    AppendLimited(memo, subject.empty() ? std::string_view(t.NoSubjectText) : subject);
    if (parts > 1) AppendLimited(memo, mail::SafeFormat(t.PartFormat, {part, parts}));
    AppendLimited(memo, "\n");

    AppendLimited(memo, t.FromKeyword);
    AppendLimited(memo, " ");
    if (originator == nullptr) {
        AppendLimited(memo, t.UnknownSenderText);
    } else {
        AppendLimited(memo, TextOf(originator->lpszName));
        if (originator->lpszAddress != nullptr) {
            AppendLimited(memo, " [");
            AppendLimited(memo, originator->lpszAddress);
            AppendLimited(memo, "]");
        }
    }
    AppendLimited(memo, "\n");

    if (part == 1 && message.lpRecips != nullptr) {
        for (mapi::ULONG i = 0; i < message.nRecipCount; ++i) {
            const mapi::MapiRecipDesc& recipient = message.lpRecips[i];
            if (const std::string* keyword = KeywordOfClass(recipient.ulRecipClass)) AppendLimited(memo, *keyword);
            AppendLimited(memo, " ");
            std::string name(TextOf(recipient.lpszName));
            name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
            AppendLimited(memo, name);
            AppendLimited(memo, "\n");
            // The twelfth line ends the list, even when it was the last.
            if (i + 1 == kMaxRecipientLines) {
                AppendLimited(memo, t.ToKeyword);
                AppendLimited(memo, " ");
                AppendLimited(memo, t.MoreRecipientsText);
                AppendLimited(memo, "\n");
                break;
            }
        }
    }

    const std::string_view date = TextOf(message.lpszDateReceived);
    if (!date.empty()) {
        AppendLimited(memo, t.DateKeyword);
        AppendLimited(memo, " ");
        AppendLimited(memo, date);
        AppendLimited(memo, "\n");
    }
}

int32_t WriteMessageMemos(const MailMemoTarget& target, const mapi::MapiMessage& message, RawRecord& record,
                          std::vector<uint32_t>* writtenIds) {
    BodySource body(message);

    std::string memo;
    BuildMessageHeader(memo, message, 1, 10);
    const int64_t room = static_cast<int64_t>(Mail().MemoLimit) - static_cast<int64_t>(memo.size()) -
                         kPartHeadlineReserve;
    if (room <= 0) return kMailHeaderTooLong;

    const uint64_t length = body.Length();
    const uint64_t roomSize = static_cast<uint64_t>(room);
    const uint64_t needed = length < roomSize ? 1 : (length + roomSize - 1) / roomSize;
    const int parts = static_cast<int>(std::min<uint64_t>(needed, kMaxMemosPerMessage));
    const bool cutShort = needed > static_cast<uint64_t>(parts);
    // Room kept in the last memo for the line that says what was left out: the kilobytes it shows
    // are never more than those of the whole body.
    const uint64_t noteRoom = cutShort ? LeftOnDesktopLine(length).size() + 1 : 0;

    for (int part = 1; part <= parts; ++part) {
        memo.clear();
        BuildMessageHeader(memo, message, part, parts);
        AppendLimited(memo, "\n");
        if (cutShort && part == parts) {
            body.AppendNext(memo, static_cast<size_t>(roomSize > noteRoom ? roomSize - noteRoom : 0));
            AppendLimited(memo, "\n");
            AppendLimited(memo, LeftOnDesktopLine(length - body.Consumed()));
        } else if (body.HasBody()) {
            body.AppendNext(memo, static_cast<size_t>(room));
        } else {
            AppendLimited(memo, Mail().texts.NoTextText);
        }
        FillRecord(record, memo);
        if (const int32_t written = WriteIncomingRecord(target, record); written != 0) return written;
        const uint32_t id = record.recordId;  // a field of the packed record: copied, never referenced
        if (writtenIds != nullptr) writtenIds->push_back(id);
    }
    return 0;
}
