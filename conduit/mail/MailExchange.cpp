// The mail exchange driver.
#include "mail/MailExchange.h"

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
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

}  // namespace

void StoreTimesAndMarks() {
    MailState& state = Mail();
    std::vector<std::pair<const char*, std::string>> values;
    struct Keys {
        const char* time;
        const char* marks;
        const char* refused;
    };
    auto add = [&values](const Keys& keys, std::time_t time, bool raised, const std::optional<std::string>& marks,
                         const std::optional<std::string>& refused) {
        std::string timeText = raised ? FormatSyncTime(time) : "";
        if (raised && timeText.empty()) return;  // a time that cannot be represented, nor what belongs to it
        if (raised) values.emplace_back(keys.time, std::move(timeText));
        if (marks) values.emplace_back(keys.marks, *marks);
        if (refused) values.emplace_back(keys.refused, *refused);
    };
    add({"LastSyncTime", kReceiveMarksKey, kRefusedMessagesKey}, state.NewestMapiTime, state.NewestMapiTimeRaised,
        state.MapiMarksToStore, state.MapiRefusedToStore);
    add({"LastNetscapeSyncTime", kNetscapeMarksKey, kRefusedNetscapeMessagesKey}, state.NewestNetscapeTime,
        state.NewestNetscapeTimeRaised, state.NetscapeMarksToStore, state.NetscapeRefusedToStore);
    if (values.empty()) return;
    std::vector<win::ProfileKey> keys;
    for (const auto& [key, value] : values) keys.push_back({key, value.c_str()});
    if (!win::WritePrivateProfileStrings(kSettingsSection, keys, state.SettingsFilePath.c_str())) {
        state.SettingsWriteFailed = true;
    }
}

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

    StoreTimesAndMarks();
    // The messages taken are on the handheld, but the next exchange would take them again: the user
    // is told, once, however many of the keys could not be written.
    if (state.SettingsWriteFailed) {
        LogMailMessage("Mail", kMailSettingsNotWritten);
        if (result == 0) result = kMailSettingsNotWritten;
    }
    return result;
}
