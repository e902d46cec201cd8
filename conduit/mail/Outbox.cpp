// The outbox pass: walk the handheld's memos, send those of the outgoing category, then delete them
// or move them into the sent category.
#include "mail/Outbox.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/ReceiveMarks.h"
#include "mail/SimpleMapiLoader.h"
#include "mail/TextMemo.h"
#include "memo/MemoConverter.h"
#include "session/PassSupport.h"
#include "synckit/Category.h"
#include "synckit/SyncMgr.h"
#include "win/Profile.h"

namespace {

// A record buffer on the session's database: 0 or AllocRecordBuffer's code. It holds max(4480,
// MemoLimit) bytes, so that the memos the exchange writes under the large limit are read whole and
// end neither the walk nor the delete or move of a sent memo.
int32_t Prepare(MailRecordBuffer& buffer, uint8_t dbHandle) {
    buffer.Record().dbHandle = dbHandle;
    return AllocRecordBuffer(buffer.Record(), MemoRecordBufferSize(Mail().MemoLimit));
}

// The records the walk reads, in handheld order. Over a link every read is a round trip, so only
// the records of the outgoing categories are read, with the handheld's read of the next record in
// a category. The handheld keeps one read position per open database: with several outgoing
// categories each one's records are listed in turn (their indices and ids), the position reset
// between them, and then read by id in the order of their indices, so that the walk meets them in
// the order a walk by index would. A handheld without reads by category has every record read by
// index.
class OutboxRecords {
public:
    OutboxRecords(CSyncMonitor& session, std::vector<int16_t> categories)
        : session_(session), categories_(std::move(categories)) {}

    // The next record into raw: 0, or the code that ends the walk (16387 when none remain). A
    // record too large for raw's buffer (kSyncErrTooSmall) is not passed over: the same call with
    // a larger buffer reads it.
    int32_t Next(RawRecord& raw) {
        if (!byIndex_) {
            const int32_t read = NextByCategory(raw);
            if (!byIndex_) return read;
        }
        return NextByIndex(raw);
    }

private:
    struct Listed {
        uint16_t index;
        uint32_t id;
    };

    template <typename Position>
    static int32_t Advance(int32_t read, Position& next) {
        if (read != kSyncErrTooSmall) ++next;
        return read;
    }

    int32_t NextByIndex(RawRecord& raw) {
        if (nextIndex_ > 0xFFFF) return kSyncErrNotFound;  // past the highest index a read can name
        raw.recordIndex = static_cast<uint16_t>(nextIndex_);
        return Advance(SyncReadRecordByIndex(raw), nextIndex_);
    }

    int32_t NextByCategory(RawRecord& raw) {
        if (categories_.size() == 1) return ReadInCategory(raw, categories_.front());
        if (!listingDone_) {
            listingDone_ = true;
            if (const int32_t listed = ListRecords(raw.dbHandle); listed != kSyncErrNotFound) return listed;
        }
        if (nextListed_ >= listed_.size()) return kSyncErrNotFound;
        raw.recordId = listed_[nextListed_].id;
        return Advance(SyncReadRecordById(raw), nextListed_);
    }

    // A read by category. The first one answered as unknown turns the walk to reads by index. A
    // handheld that never ends a category is not followed further than a database can hold records
    // (the index is 16 bits wide), with one end per category.
    int32_t ReadInCategory(RawRecord& raw, int16_t category) {
        if (++categoryReads_ > kMaxCategoryReads) return kSyncErrNotFound;
        raw.category = category;
        const int32_t read = SyncReadNextRecInCategory(raw);
        if (read == kSyncErrUnsupported && !readByCategory_) {
            byIndex_ = true;
            return read;
        }
        readByCategory_ = true;
        session_.NoteRecordIndexMoved();
        return read;
    }

    // The indices and ids of every outgoing category's records, sorted by index: 16387 when all
    // were listed (or the handheld turned out to lack reads by category: nothing listed), else the
    // code of the read that failed. The records are read whole into a buffer of the largest size a record can have,
    // which none outgrows; one yield per record read, as in the walk.
    int32_t ListRecords(uint8_t dbHandle) {
        RawRecord raw{};
        raw.dbHandle = dbHandle;
        std::vector<uint8_t> buffer(kLargestRecord);
        raw.buffer = buffer.data();
        raw.bufferSize = kLargestRecord;
        for (const int16_t category : categories_) {
            if (readByCategory_) {
                if (const int32_t reset = SyncResetRecordIndex(dbHandle); reset != 0) return reset;
            }
            for (;;) {
                SyncYieldCycles(1);
                const int32_t read = ReadInCategory(raw, category);
                if (byIndex_) return kSyncErrNotFound;
                if (read == kSyncErrNotFound) break;
                if (read != 0) return read;
                listed_.push_back({raw.recordIndex, raw.recordId});
            }
        }
        std::sort(listed_.begin(), listed_.end(), [](const Listed& a, const Listed& b) { return a.index < b.index; });
        return kSyncErrNotFound;
    }

    static constexpr uint16_t kLargestRecord = 0xFFFF;
    static constexpr uint32_t kMaxCategoryReads = 0x10000 + kCategoryCount;
    CSyncMonitor& session_;
    const std::vector<int16_t> categories_;
    bool byIndex_ = false;
    bool readByCategory_ = false;  // a read by category was answered
    uint32_t categoryReads_ = 0;
    uint32_t nextIndex_ = 0;
    bool listingDone_ = false;
    std::vector<Listed> listed_;
    size_t nextListed_ = 0;
};

}  // namespace

OutboxPass::OutboxPass(CSyncMonitor& session, OutboxSendStep send) : session_(session), send_(std::move(send)) {}

bool OutboxPass::IsOutgoingCategory(int32_t categoryIndex) const {
    CCategoryMgr* categories = session_.HandheldCategories();
    CCategory* category = nullptr;
    // An index the handheld list does not hold has no name, so it is not the outgoing category; the
    // walk goes on to the memos after it.
    if (categories == nullptr || categories->FindIndex(categoryIndex, category) != CAT_OK || category == nullptr)
        return false;
    const MailSettings& settings = Mail().settings;
    const std::string& name = category->GetName();
    // Memos moved into a sent category whose name begins with the outgoing one ("Outbox" and "Outbox
    // sent") would be sent again at every exchange. Only then is that category passed over: without
    // moving it is a category like any other, and a sent category named as the outgoing one would
    // leave nothing to send.
    if (settings.MoveSentMailToSent && settings.SentName != settings.OutboxName && name == settings.SentName) {
        return false;
    }
    return name.compare(0, settings.OutboxName.size(), settings.OutboxName) == 0;
}

std::vector<int16_t> OutboxPass::OutgoingCategories() const {
    std::vector<int16_t> outgoing;
    for (int16_t index = 0; index < kCategoryCount; ++index) {
        if (IsOutgoingCategory(index)) outgoing.push_back(index);
    }
    return outgoing;
}

int32_t OutboxPass::WalkOutgoingMemos(RawRecord& raw, CMemoRecord& scratch) {
    CRecordConverter* converter = session_.Converter();
    const MailSettings& settings = Mail().settings;
    OutboxRecords records(session_, OutgoingCategories());
    for (;;) {
        SyncYieldCycles(1);
        // A record longer than the buffer (another handheld program's memo) is read whole into a
        // grown buffer, so that it holds back none of the outgoing memos after it.
        const auto next = [&records](RawRecord& record) { return records.Next(record); };
        if (const int32_t read = syncpass::ReadWholeRecord(raw, next); read != 0) return read;
        if (converter == nullptr) return kErrToDesktopRecord;
        if (const int32_t converted = converter->FromRawRecord(scratch, raw); converted != 0) return converted;
        if (scratch.IsDeleted() || scratch.IsArchived()) continue;

        int32_t category = 0;
        if (const int32_t got = scratch.GetCategoryId(category); got != 0) return got;
        if (!IsOutgoingCategory(category)) continue;

        if (SendOutboxMemo(scratch) != 0) continue;  // the memo stays for the next exchange
        // A memo that was not a message is never deleted: its text would be lost unsent. It leaves the
        // outgoing category only by a move.
        int32_t kind = 0;
        if (settings.DeleteSentMessages && !lastRefused_) {
            kind = kSentMemoDelete;
        } else if (moveSent_) {
            kind = kSentMemoMove;
        }
        if (kind != 0) {
            if (const int32_t queued = QueueSentMemoAction(raw.recordId, kind); queued != 0) return queued;
        }
    }
}

int32_t OutboxPass::ProcessOutbox() {
    const MailSettings& settings = Mail().settings;
    queued_.clear();
    applied_.clear();
    sentCategoryIndex_ = kCategoryIndexUnknown;
    if (settings.OutboxName.empty()) return 0;

    moveSent_ = settings.MoveSentMailToSent;
    if (moveSent_) {
        CCategoryMgr* categories = session_.HandheldCategories();
        CCategory* sent = nullptr;
        if (categories == nullptr || settings.SentName.empty() ||
            categories->FindName(settings.SentName, sent) != CAT_OK || sent == nullptr) {
            LogMailMessage("Mail", kMailNoSentCategory);
            moveSent_ = false;
        } else {
            sentCategoryIndex_ = sent->GetIndex();
        }
    }

    CMemoTable* factory = session_.RecordFactoryTable();
    if (factory == nullptr) {
        LogMailMessage("Mail", kMailNoRecordBuffer);
        return kMailNoRecordBuffer;
    }
    CMemoRecord scratch(*factory, 0);
    MailRecordBuffer record;
    if (factory->CreateRecord(scratch) != 0 || Prepare(record, session_.DatabaseHandle()) != 0) {
        LogMailMessage("Mail", kMailNoRecordBuffer);
        return kMailNoRecordBuffer;
    }

    ReadReportedFailures();
    if (WalkOutgoingMemos(record.Record(), scratch) != kSyncErrNotFound) LogMailMessage("Mail", kMailWalkEndedEarly);
    StoreReportedFailures();
    FreeRecordBuffer(record.Record());
    return ApplySentMemoActions();
}

int32_t OutboxPass::SendOutboxMemo(CMemoRecord& memo) {
    lastRefused_ = false;
    std::string text;
    memo.GetMemo(text);
    if (ParseOutgoingMemo(message_, text) != 0) {
        LogMailMessage("Mail", kMailNoRecipient);
        lastRefused_ = true;
        return 0;
    }
    const int32_t result = send_(message_);
    if (result != 0) ReportFailedSend(text, result);
    return result;
}

void OutboxPass::ReportFailedSend(std::string_view memoText, int32_t code) {
    // Named, the memo is the user's to mend; the mail system's text says what went wrong.
    // Both sides viewed as they are: a conditional of the array and the string would make a
    // temporary string that the view outlives.
    const std::string_view subject = message_.subject[0] != '\0' ? std::string_view(message_.subject)
                                                                 : std::string_view(Mail().texts.NoSubjectText);
    int32_t failedCode = kMailSendFailed;
    std::string text = MailMessageTextNaming("Mail", failedCode, subject);
    int32_t mapiCode = code;
    text.append(" ").append(MailMessageText("Mapi", mapiCode).substr(std::string_view(kMailLogPrefix).size()));

    // The memo copy goes to the handheld once for the same failure of the same unchanged memo; the
    // log says it at every exchange.
    const std::string failure = FingerprintText(TextFingerprint(memoText)) + ":" + std::to_string(mapiCode);
    const bool known =
        std::find(reportedFailures_.begin(), reportedFailures_.end(), failure) != reportedFailures_.end();
    LogMailText(text, mapiCode, known ? MemoCopy::Never : MemoCopy::WhenLong);
    if (known) return;
    reportedFailures_.insert(reportedFailures_.begin(), failure);
    if (reportedFailures_.size() > kMaxReportedSendFailures) reportedFailures_.resize(kMaxReportedSendFailures);
    reportedFailuresChanged_ = true;
}

void OutboxPass::ReadReportedFailures() {
    reportedFailures_.clear();
    reportedFailuresChanged_ = false;
    const std::string& file = Mail().SettingsFilePath;
    if (file.empty()) return;
    std::string buffer(kMaxReportedSendFailures * 32, '\0');
    buffer.resize(win::GetPrivateProfileString(kSettingsSection, kReportedSendFailuresKey, "", buffer.data(),
                                               buffer.size(), file.c_str()));
    for (size_t start = 0; start < buffer.size() && reportedFailures_.size() < kMaxReportedSendFailures;) {
        const size_t end = std::min(buffer.find(';', start), buffer.size());
        if (end > start) reportedFailures_.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
}

void OutboxPass::StoreReportedFailures() {
    const std::string& file = Mail().SettingsFilePath;
    if (!reportedFailuresChanged_ || file.empty()) return;
    std::string text;
    for (const std::string& failure : reportedFailures_) text.append(text.empty() ? "" : ";").append(failure);
    // Not stored: the memo copy of a failure may then come once more; nothing else is lost.
    win::WritePrivateProfileString(kSettingsSection, kReportedSendFailuresKey, text.c_str(), file.c_str());
}

int32_t OutboxPass::QueueSentMemoAction(uint32_t recordId, int32_t kind) {
    if (queued_.size() >= static_cast<size_t>(kMaxSentMemoActions)) {
        LogMailMessage("Mail", kMailTooManySent);
        return kMailTooManySent;
    }
    queued_.push_back({recordId, kind});
    return 0;
}

int32_t OutboxPass::ApplySentMemoActions() {
    MailRecordBuffer record;
    if (Prepare(record, session_.DatabaseHandle()) != 0) {
        LogMailMessage("Mail", kMailNoRecordBuffer);
        queued_.clear();
        return kMailNoRecordBuffer;
    }
    RawRecord& raw = record.Record();
    int32_t result = 0;
    for (const SentMemoAction& action : queued_) {
        if (action.kind != kSentMemoDelete && action.kind != kSentMemoMove) {
            LogMailMessage("Mail", kMailUnknownAction);
            break;
        }
        raw.recordId = action.recordId;
        result = syncpass::ReadWholeRecord(raw, SyncReadRecordById);  // a long sent memo too
        if (result == 0) {
            if (action.kind == kSentMemoDelete) {
                result = SyncDeleteRec(raw);
                if (result == 0) session_.FollowDeletedHandheldRecord(action.recordId);
            } else {
                raw.category = static_cast<int16_t>(sentCategoryIndex_);
                result = SyncWriteRec(raw);
                if (result == 0) session_.FollowRefiledHandheldRecord(raw);
            }
        }
        if (result != 0) break;
        applied_.push_back(action);
    }
    queued_.clear();
    if (result != 0) LogMailMessage("HotSync", result);
    return result;
}

OutboxSendStep MapiSendStep(LPMAPISENDMAIL sendMail, mapi::LHANDLE session) {
    return [sendMail, session](OutgoingMessage& message) {
        if (sendMail == nullptr) return static_cast<int32_t>(mapi::MAPI_E_FAILURE);  // Simple MAPI not loaded
        return static_cast<int32_t>(sendMail(session, 0, &message.mapiMessage, 0, 0));
    };
}

int32_t ProcessOutbox(CSyncMonitor& session, const OutboxSendStep& send) {
    OutboxPass pass(session, send);
    return pass.ProcessOutbox();
}

int32_t ProcessOutbox(CSyncMonitor& session, mapi::LHANDLE mapiSession) {
    return ProcessOutbox(session, MapiSendStep(SimpleMapi().SendMail, mapiSession));
}
