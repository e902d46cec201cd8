// A mail exchange test's world: the memo HotSync of the sync tests (in-memory handheld with Inbox,
// Outbox and Sent categories, desktop file in a temporary prefix), Tervano Mail installed there with
// the shipped string file and the test's settings, and the scripted Simple MAPI provider installed
// as MAPI32.DLL. The time zone is pinned and the library-wide mail state starts afresh.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../mapi/ScriptedMapi.h"
#include "../sync/SyncFixture.h"
#include "AppInfoBuilder.h"
#include "MailSetup.h"
#include "mail/MailSettings.h"
#include "session/Conduit.h"
#include "win/Time.h"

namespace exchange_test {

inline constexpr uint8_t kInbox = 1;
inline constexpr uint8_t kOutbox = 2;
inline constexpr uint8_t kSent = 3;

inline std::string ShippedStringFile() {
    std::ifstream in(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExchangeFixture : public sync_test::SyncFixture {
protected:
    ExchangeFixture() : zone_("UTC0"), provider(prefix.Root()) {
        Mail() = MailState{};
        Db().appInfo = tervano::test::BuildAppInfo(
            {{0, 0, "Unfiled"}, {kInbox, 1, "Inbox"}, {kOutbox, 2, "Outbox"}, {kSent, 3, "Sent"}});
        Settings("SendMail=0\r\n");
    }
    ~ExchangeFixture() override { Mail() = MailState{}; }
    // A first slow sync brings the handheld's categories to the desktop, so both sides start in step.
    void SetUp() override { StartInStep({}); }

    // Section mail10 of the settings file (CR LF lines); the shipped string file beside it.
    void Settings(const std::string& mail10Lines) {
        tervano::test::InstallTervanoMail(prefix, mail10Lines, ShippedStringFile());
    }
    std::string SettingsFileText() const {
        std::ifstream in(prefix.DriveC() / "Apps" / "Mail" / "tervano.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The value of a key of section mail10 ("" when absent).
    std::string StoredSetting(const std::string& key) const {
        std::istringstream lines(SettingsFileText());
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        }
        return "";
    }

    // A fast HotSync through the conduit's entry point.
    int32_t HotSync() {
        HotSyncProperties p = sync_test::MemoProperties(0);
        return ConduitOpen(sync_test::QuietProgress, p);
    }

    // Scripts the provider's messages and runs a fast HotSync with a fresh log and call record; the
    // memo sync must succeed whatever the mail exchange met.
    void HotSyncWith(std::vector<scripted_mapi::Message> messages) {
        provider.messages = std::move(messages);
        provider.Write();
        provider.ClearCalls();
        log.Clear();
        ASSERT_EQ(HotSync(), 0);
        EXPECT_EQ(CompletionKind(), 20);
    }

    // The handheld's records of a category, texts without their NUL, in handheld order.
    std::vector<std::string> HandheldTextsIn(uint8_t category) {
        std::vector<std::string> texts;
        for (const auto& r : Db().records) {
            if (r.category == category) texts.push_back(r.data.substr(0, r.data.find('\0')));
        }
        return texts;
    }
    std::vector<std::string> InboxMemos() { return HandheldTextsIn(kInbox); }

    win::ScopedTimeZone zone_;
    scripted_mapi::Provider provider;
};

}  // namespace exchange_test
