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
constexpr int32_t kMailNotMarkedRead = 22;
// Room for a long message identifier (up to 512 characters) and its NUL.
constexpr size_t kMessageIdBufferSize = 528;

// Reads a message into message (null unless the read succeeded), with peek or without. A provider
// that answers 2 gives the text only as a file: it is asked again with the text as a file, and so for
// the rest of the pass (readFlags keeps the text-as-file flag).
mapi::ULONG ReadMessage(mapi::LHANDLE mapiSession, char* messageId, mapi::FLAGS& readFlags, bool peek,
                        mapi::lpMapiMessage& message) {
    const SimpleMapiEntryPoints& mapi = SimpleMapi();
    auto read = [&] {
        message = nullptr;
        const mapi::FLAGS flags = peek ? readFlags : readFlags & ~mapi::MAPI_PEEK;
        mapi::ULONG code = mapi.ReadMail(mapiSession, 0, messageId, flags, 0, &message);
        if (code == 0 && message == nullptr) code = mapi::MAPI_E_FAILURE;  // success without a message is no success
        return code;
    };
    mapi::ULONG code = read();
    if (code == mapi::MAPI_E_FAILURE && (readFlags & mapi::MAPI_BODY_AS_FILE) == 0) {
        readFlags |= mapi::MAPI_BODY_AS_FILE | mapi::MAPI_SUPPRESS_ATTACH;
        code = read();
    }
    if (code != 0) message = nullptr;
    return code;
}

// Deletes the file that holds a message's text when it was read as a file (its first attachment; no
// other attachment is asked for) and releases the message.
void ReleaseMessage(mapi::lpMapiMessage message) {
    if (message->nFileCount > 0 && message->lpFiles != nullptr && message->lpFiles[0].lpszPathName != nullptr) {
        win::DeleteFile(message->lpFiles[0].lpszPathName);
    }
    SimpleMapi().FreeBuffer(message);
}

// Marks a taken message read: the message is read again as it was taken, without peek, which is
// what makes a provider mark it. Its failure leaves the message unread and answers the read's code.
mapi::ULONG MarkRead(mapi::LHANDLE mapiSession, char* messageId, mapi::FLAGS& readFlags) {
    mapi::lpMapiMessage message = nullptr;
    const mapi::ULONG code = ReadMessage(mapiSession, messageId, readFlags, false, message);
    if (code == 0) ReleaseMessage(message);
    return code;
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
    // Every read peeks. With MarkReceivedMessagesAsRead a message is marked read by a second read,
    // without peek, once its memos are written: marked by the first read, a message whose memos the
    // handheld then refused would be passed over as read for ever under ReceiveOnlyUnreadMessages.
    mapi::FLAGS readFlags = mapi::MAPI_SUPPRESS_ATTACH | mapi::MAPI_PEEK;
    bool unreadFallback = false;
    bool markFailureLogged = false;
    RefusedMessages refused(kRefusedMessagesKey);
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
        code = ReadMessage(mapiSession, found, readFlags, true, message);
        std::memcpy(seed, found, sizeof seed);
        if (code != 0) {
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
                if (wrote != 0) RemoveWrittenMemos(target, written);
                // Refused for lack of room at the last HotSync too: passed over, so that the mail
                // behind it arrives; it stays in the mail system.
                const bool passedOver = HandheldHasNoRoom(wrote) && refused.Contains(fingerprint);
                if (wrote == 0 || passedOver) refused.Remove(fingerprint);
                if (wrote == 0) {
                    ++taken;
                    NoteTaken(date, fingerprint);
                } else if (passedOver) {
                    LogMailMessage("HotSync", wrote);
                    const std::string_view subject = message->lpszSubject != nullptr && *message->lpszSubject != '\0'
                                                         ? std::string_view(message->lpszSubject)
                                                         : std::string_view(state.texts.NoSubjectText);
                    int32_t code = kMailPassedOver;
                    // The handheld has no room for the log's memo copy either.
                    LogMailText(MailMessageTextNaming("Mail", code, subject), code, MemoCopy::Never);
                    NoteTaken(date, fingerprint);
                } else {
                    LogMailMessage("HotSync", wrote);
                    result = wrote;
                    if (wrote == kMailHeaderTooLong) {
                        NoteTaken(date, fingerprint);  // it can never be written: not tried again
                    } else {
                        NoteNotWritten(date);
                        if (HandheldHasNoRoom(wrote)) refused.Add(fingerprint);
                    }
                }
                // Marked read when it is done with: written, or never to be tried again. Not under
                // the unread fallback, whose reads always peek.
                const bool done = wrote == 0 || wrote == kMailHeaderTooLong || passedOver;
                if (done && settings.MarkReceivedMessagesAsRead && !unreadFallback) {
                    const mapi::ULONG marked = MarkRead(mapiSession, found, readFlags);
                    if (marked != 0 && !markFailureLogged) {
                        // Once per pass: every later message would fail the same way.
                        int32_t failed = kMailNotMarkedRead;
                        LogMailText(MailMessageText("Mail", failed), static_cast<int32_t>(marked));
                        markFailureLogged = true;
                    }
                }
            }
        }

        ReleaseMessage(message);
        if (taken >= settings.MaxMessagesToReceive) break;
    }
    EndMapiReceive();
    state.MapiRefusedToStore = refused.ToStore();
    return result;
}
