// The mail exchange driver.
#include "mail/MailExchange.h"

#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/ReceiveMarks.h"
#include "mail/SimpleMapiLoader.h"
#include "mail/TextMemo.h"
#include "session/ResultCodes.h"
#include "win/Profile.h"

namespace {

constexpr int32_t kMailDatabaseNotOpen = 7;
constexpr int32_t kMailCannotLoadMapi = 8;
constexpr int32_t kMailSettingsNotWritten = 16;
constexpr int32_t kMapiNotLoadable = 2;

// Writes a raised time into its key of the settings file; a failed write is noted in the state.
void StoreTime(const char* key, std::time_t time, bool raised) {
    if (!raised) return;
    const std::string text = FormatSyncTime(time);
    if (!text.empty() &&
        !win::WritePrivateProfileString(kSettingsSection, key, text.c_str(), Mail().SettingsFilePath.c_str())) {
        Mail().SettingsWriteFailed = true;
    }
}

}  // namespace

int32_t RunMailExchange(CSyncMonitor& session) {
    MailSessionScope scope(session);
    if (ReadMailSettings() != 0) return -1;
    MailState& state = Mail();
    const MailSettings& settings = state.settings;
    if (!settings.SendMail && !settings.ReceiveMail) return 0;

    int32_t result = 0;
    if (session.RecordFactoryTable() == nullptr) {
        result = kErrRecordFactory;
        LogMailMessage("Mail", kMailDatabaseNotOpen);
    }

    if (settings.NetscapeMail) {
        if (settings.ReceiveMail && result == 0) result = ReceiveNetscapeMail(session);
        // A folder without its summary holds back no outgoing memo: the outgoing folder is a file of
        // its own. The first failure stays the result.
        if (settings.SendMail && (result == 0 || result == kMailSummaryUnreadable)) {
            const int32_t sent = SendNetscapeMail(session);
            if (result == 0) result = sent;
        }
    } else {
        if (result == 0 && LoadSimpleMapi() != 0) {
            result = kMapiNotLoadable;
            LogMailMessage("Mail", kMailCannotLoadMapi);
        }
        const mapi::FLAGS flags = (settings.UseDefaultProfile ? kLogonWithDefaultProfile : kLogonWithDialog) |
                                  (settings.ForceDownload ? kLogonForceDownload : 0);
        mapi::LHANDLE mapiSession = 0;
        bool loggedOn = false;
        if (result == 0) {
            const mapi::ULONG logon = SimpleMapi().Logon(0, nullptr, nullptr, flags, 0, &mapiSession);
            if (logon == mapi::MAPI_USER_ABORT) return 0;  // the user chose not to exchange mail now
            if (logon == 0) {
                loggedOn = true;
            } else {
                result = static_cast<int32_t>(logon);
                LogMailMessage("Mapi", result);
            }
        }
        if (settings.ReceiveMail && result == 0) result = ReceiveMapiMail(session, mapiSession);
        if (settings.SendMail && result == 0) result = ProcessOutbox(session, mapiSession);
        if (loggedOn) SimpleMapi().Logoff(mapiSession, 0, 0, 0);
    }

    StoreTime("LastSyncTime", state.NewestMapiTime, state.NewestMapiTimeRaised);
    StoreReceiveMarks();
    StoreTime("LastNetscapeSyncTime", state.NewestNetscapeTime, state.NewestNetscapeTimeRaised);
    // The messages taken are on the handheld, but the next exchange would take them again: the user
    // is told, once, however many of the keys could not be written.
    if (state.SettingsWriteFailed) {
        LogMailMessage("Mail", kMailSettingsNotWritten);
        if (result == 0) result = kMailSettingsNotWritten;
    }
    return result;
}
