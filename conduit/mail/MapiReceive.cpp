// The Simple MAPI receive pass: the provider's waiting messages, chosen by the settings, become
// memos of the incoming category.
#include <cstring>
#include <vector>

#include "mail/IncomingMemo.h"
#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/ReceiveMarks.h"
#include "mail/SimpleMapiLoader.h"
#include "synckit/SyncMgr.h"
#include "win/Files.h"

namespace {

constexpr int32_t kMailNoInboxCategory = 5;
constexpr int32_t kMailNoRecordBuffer = 10;
// Room for a long message identifier (up to 512 characters) and its NUL.
constexpr size_t kMessageIdBufferSize = 528;

// Removes the memos written for a message whose later memo could not be written, so that the
// message, taken again at the next HotSync, arrives whole and once. A removal that fails leaves
// the memo; the desktop follows each one removed.
void RemovePartialMessage(CSyncMonitor& session, const std::vector<uint32_t>& ids) {
    for (const uint32_t id : ids) {
        RawRecord record{};
        record.dbHandle = session.DatabaseHandle();
        record.recordId = id;
        if (SyncDeleteRec(record) == 0) session.FollowDeletedHandheldRecord(id);
    }
}

// Marks a taken message read when the settings ask for it (not under the unread fallback, whose
// reads always peek): an envelope-only read without peek. Its failure leaves the message unread.
void MarkRead(mapi::LHANDLE mapiSession, char* messageId, bool unreadFallback) {
    if (!Mail().settings.MarkReceivedMessagesAsRead || unreadFallback) return;
    mapi::lpMapiMessage envelope = nullptr;
    const mapi::ULONG code = SimpleMapi().ReadMail(mapiSession, 0, messageId,
                                                   mapi::MAPI_ENVELOPE_ONLY | mapi::MAPI_SUPPRESS_ATTACH, 0, &envelope);
    if (code == 0 && envelope != nullptr) SimpleMapi().FreeBuffer(envelope);
}

}  // namespace

int32_t ReceiveMapiMail(CSyncMonitor& session, mapi::LHANDLE mapiSession) {
    MailState& state = Mail();
    const MailSettings& settings = state.settings;
    const SimpleMapiEntryPoints& mapi = SimpleMapi();

    CCategory* inbox = nullptr;
    CCategoryMgr* categories = session.HandheldCategories();
    if (settings.InboxName.empty() || categories == nullptr || categories->FindName(settings.InboxName, inbox) != CAT_OK ||
        inbox == nullptr) {
        LogMailMessage("Mail", kMailNoInboxCategory);
        return kMailNoInboxCategory;
    }
    state.InboxCategoryIndex = inbox->GetIndex();

    // Every memo text of the configured limit fits the record buffer.
    MailRecordBuffer buffer;
    RawRecord& record = buffer.Record();
    if (AllocRecordBuffer(record, MemoRecordBufferSize(state.MemoLimit)) != 0) {
        LogMailMessage("Mail", kMailNoRecordBuffer);
        return kMailNoRecordBuffer;
    }
    record.dbHandle = session.DatabaseHandle();
    const MailMemoTarget target = MemoTargetOf(session);

    mapi::FLAGS findFlags = mapi::MAPI_LONG_MSGID | (settings.ReceiveOnlyUnreadMessages ? mapi::MAPI_UNREAD_ONLY : 0);
    // Every read peeks. With MarkReceivedMessagesAsRead a message is marked read by a second,
    // envelope-only read once its memos are written: marked by the first read, a message whose memos
    // the handheld then refused would be passed over as read for ever under ReceiveOnlyUnreadMessages.
    mapi::FLAGS readFlags = mapi::MAPI_SUPPRESS_ATTACH | mapi::MAPI_PEEK;
    bool unreadFallback = false;
    char seed[kMessageIdBufferSize] = {};
    char found[kMessageIdBufferSize] = {};
    char messageType[] = "";
    int32_t taken = 0;
    int32_t result = 0;

    BeginMapiReceive();
    while (result == 0) {
        SyncYieldCycles(1);
        found[0] = '\0';
        mapi::ULONG code = mapi.FindNext(mapiSession, 0, messageType, seed, findFlags, 0, found);
        // A provider that cannot tell unread messages apart: every message is read, with peek so that
        // none is marked read by being looked at, and the pass picks the unread ones itself.
        if (code == mapi::MAPI_E_FAILURE && settings.ReceiveOnlyUnreadMessages && (findFlags & mapi::MAPI_UNREAD_ONLY) != 0) {
            findFlags = 0;
            readFlags |= mapi::MAPI_PEEK;
            code = mapi.FindNext(mapiSession, 0, messageType, seed, findFlags, 0, found);
            if (code == 0) unreadFallback = true;
        }
        if (code != 0) {
            if (code != mapi::MAPI_E_NO_MESSAGES) LogMailMessage("Mapi", static_cast<int32_t>(code));
            break;
        }
        found[sizeof found - 1] = '\0';

        mapi::lpMapiMessage message = nullptr;
        code = mapi.ReadMail(mapiSession, 0, found, readFlags, 0, &message);
        if (code == mapi::MAPI_E_FAILURE && (readFlags & mapi::MAPI_BODY_AS_FILE) == 0) {
            readFlags |= mapi::MAPI_BODY_AS_FILE | mapi::MAPI_SUPPRESS_ATTACH;
            message = nullptr;
            code = mapi.ReadMail(mapiSession, 0, found, readFlags, 0, &message);
        }
        std::memcpy(seed, found, sizeof seed);
        if (code != 0 || message == nullptr) {
            if (code == 0) code = mapi::MAPI_E_FAILURE;  // success without a message is no success
            LogMailMessage("Mapi", static_cast<int32_t>(code));
            result = static_cast<int32_t>(code);
            break;
        }

        const std::time_t date = ParseSyncTime(message->lpszDateReceived != nullptr ? message->lpszDateReceived : "");
        const uint64_t fingerprint = MessageFingerprint(*message);
        if (!settings.OnlyReceiveNewMessages || !AlreadyTaken(date, fingerprint)) {
            if (date > state.NewestMapiTime) {
                state.NewestMapiTime = date;
                state.NewestMapiTimeRaised = true;
            }
            if (!(unreadFallback && settings.ReceiveOnlyUnreadMessages && (message->flFlags & mapi::MAPI_UNREAD) == 0)) {
                std::vector<uint32_t> written;
                const int32_t wrote = WriteMessageMemos(target, *message, record, &written);
                if (wrote == 0 || wrote == kMailHeaderTooLong) MarkRead(mapiSession, found, unreadFallback);
                if (wrote == 0) {
                    ++taken;
                    NoteTaken(date, fingerprint);
                } else {
                    LogMailMessage("HotSync", wrote);
                    result = wrote;
                    if (wrote == kMailHeaderTooLong) {
                        NoteTaken(date, fingerprint);  // it can never be written: not tried again
                    } else {
                        NoteNotWritten(date);
                        RemovePartialMessage(session, written);
                    }
                }
            }
        }

        if (message->nFileCount > 0 && message->lpFiles != nullptr && message->lpFiles[0].lpszPathName != nullptr) {
            win::DeleteFile(message->lpFiles[0].lpszPathName);
        }
        mapi.FreeBuffer(message);
        if (taken >= settings.MaxMessagesToReceive) break;
    }
    EndMapiReceive();
    return result;
}
