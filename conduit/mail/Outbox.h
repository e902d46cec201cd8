// The outbox pass: the memos of the handheld's outgoing category are read straight from the handheld,
// sent through a send step (the mail system's, or the append to a mail folder), and afterwards deleted
// or moved into the sent category.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/OutgoingMemo.h"
#include "mapi/SimpleMapi.h"
#include "session/SyncMonitor.h"
#include "synckit/Table.h"

// What happens to a sent memo once the walk is over.
inline constexpr int32_t kSentMemoDelete = 1;
inline constexpr int32_t kSentMemoMove = 2;  // into the sent category
inline constexpr int kMaxSentMemoActions = 100;

// The mail exchange's own result codes of the pass.
inline constexpr int32_t kMailNoRecipient = 1;        // a memo could not be read as a message
inline constexpr int32_t kMailTooManySent = 2;        // the action list is full
inline constexpr int32_t kMailUnknownAction = 3;
inline constexpr int32_t kMailNoSentCategory = 4;
inline constexpr int32_t kMailNoRecordBuffer = 10;    // no record buffer or scratch record
inline constexpr int32_t kMailWalkEndedEarly = 11;
inline constexpr int32_t kMailSendFailed = 21;       // an outgoing memo was not sent

// The key of section mail10 that keeps the failed sends already reported with a memo.
inline constexpr const char* kReportedSendFailuresKey = "ReportedSendFailures";
inline constexpr size_t kMaxReportedSendFailures = 100;

struct SentMemoAction {
    uint32_t recordId = 0;
    int32_t kind = 0;
    bool operator==(const SentMemoAction&) const = default;
};

// Hands one parsed message to the mail system: 0 when it was sent (or handed on for sending), else
// the failure code, which the pass logs in section Mapi and then in section HotSync. The message
// stays valid only for the call. The pass is always given one.
using OutboxSendStep = std::function<int32_t(OutgoingMessage&)>;

// The send step of the Simple MAPI exchange: MAPISendMail (session, no parent window, the message's
// mapiMessage, flags 0 so that no dialog is shown, 0) through the loaded entry point; without one
// (Simple MAPI not loaded) each message fails with MAPI_E_FAILURE.
OutboxSendStep MapiSendStep(LPMAPISENDMAIL sendMail, mapi::LHANDLE session);

// One run of the pass over a session whose handheld memo database is open and whose handheld
// categories are read. Uses Mail().settings (SendMail is the caller's business) and Mail().texts.
class OutboxPass {
public:
    OutboxPass(CSyncMonitor& session, OutboxSendStep send);

    // The whole pass. Walks the handheld records in handheld order, skipping deleted and archived ones
    // and those whose category's name does not begin with OutboxName (case-sensitive) or, when
    // MoveSentMailToSent is set and SentName differs from OutboxName, is SentName (a sent category
    // named like "Outbox sent" must not send its moved memos again); sends each
    // other one with SendOutboxMemo; queues the sent ones for deletion (DeleteSentMessages) or a
    // move into the category named SentName (MoveSentMailToSent, when the handheld has that category;
    // else Mail 4 is logged and nothing is moved), or leaves them in the outgoing category; and then
    // applies the queued actions. A memo whose send failed stays. Records longer than the record
    // buffer are read whole into a grown one.
    // Only the records of the outgoing categories are read, by category: one read per record and
    // one more at the end of the category; with several outgoing categories each record is listed
    // so and then read by id, in handheld order. A handheld that cannot read by category has every
    // record read by index, with the same sends, actions and log.
    // The walk ends at the handheld's no-more-records answer; any other end (a read or conversion
    // failure, a full action list) logs Mail 11, and the actions queued so far are still applied.
    // An empty OutboxName names no category: nothing is outgoing and the pass returns 0 at once,
    // without a Sync Manager call (it must not turn every memo into mail).
    // Returns ApplySentMemoActions' result, or 10 (Mail 10 logged) when the scratch record or the
    // record buffer cannot be had.
    int32_t ProcessOutbox();

    // Parses the memo's text into the message and hands it to the send step. A memo that is not a
    // message (no recipient, or more than ten) logs Mail 1, is not sent and answers 0: it leaves the
    // outgoing category like a sent memo, but is never deleted (see LastMemoRefused). A failing send
    // step's code is returned and logged as one text: Mail 21 with the memo's subject (NoSubjectText
    // when it has none) in place of its "%s", then the send's code's text of section Mapi. Its memo
    // copy is written once for the same failure of the same unchanged memo: the failures reported
    // are kept in the settings file's key ReportedSendFailures (the newest 100).
    int32_t SendOutboxMemo(CMemoRecord& memo);
    // True when the last SendOutboxMemo refused its memo as not a message.
    bool LastMemoRefused() const { return lastRefused_; }

    // 0, or 2 (Mail 2 logged) when 100 actions are held already.
    int32_t QueueSentMemoAction(uint32_t recordId, int32_t kind);
    // Applies the queued actions in order on the handheld: delete (read by id, delete), or move
    // (read by id, category set to the sent category, written back with its id, attributes and data).
    // Each change the handheld has taken is reported to the session (FollowDeletedHandheldRecord,
    // FollowRefiledHandheldRecord), so that the desktop table drops or re-files the memo's row in the
    // same sync: otherwise the count repair would copy the desktop back to the handheld and the
    // sent memo would return to the outgoing category, to be sent again.
    // An unknown kind logs Mail 3 and stops with 0. The first failing call stops the loop; its code is
    // logged in section HotSync and returned. The list is empty afterwards. 10 (Mail 10 logged) when
    // no record buffer can be had.
    int32_t ApplySentMemoActions();

    // The actions that were applied on the handheld in this pass, in order.
    const std::vector<SentMemoAction>& AppliedActions() const { return applied_; }
    // The handheld index of the sent category, kCategoryIndexUnknown unless moving is on and the
    // category was found.
    int32_t SentCategoryIndex() const { return sentCategoryIndex_; }

private:
    // Whether a handheld record of this category index belongs to the outgoing category.
    bool IsOutgoingCategory(int32_t categoryIndex) const;
    // The handheld category indices that are outgoing, ascending.
    std::vector<int16_t> OutgoingCategories() const;
    // The walk; its ending code (16387 when it ran to the end).
    int32_t WalkOutgoingMemos(RawRecord& raw, CMemoRecord& scratch);
    // Logs the failed send of the memo whose text is memoText (see SendOutboxMemo).
    void ReportFailedSend(std::string_view memoText, int32_t code);
    // Reads and stores the failures reported at earlier exchanges.
    void ReadReportedFailures();
    void StoreReportedFailures();

    CSyncMonitor& session_;
    OutboxSendStep send_;
    OutgoingMessage message_;
    std::vector<SentMemoAction> queued_;
    std::vector<SentMemoAction> applied_;
    int32_t sentCategoryIndex_ = kCategoryIndexUnknown;
    bool moveSent_ = false;
    bool lastRefused_ = false;
    // Failures reported with a memo copy: "<memo fingerprint>:<code>", the newest first.
    std::vector<std::string> reportedFailures_;
    bool reportedFailuresChanged_ = false;
};

// Runs one outbox pass over the session with the send step; see OutboxPass::ProcessOutbox. The
// Netscape exchange runs it with the append to Netscape's outgoing folder as the send step; the
// Simple MAPI exchange runs ProcessOutbox (session, mapiSession) of MailPasses.h, which sends through
// MAPISendMail.
int32_t ProcessOutbox(CSyncMonitor& session, const OutboxSendStep& send);
