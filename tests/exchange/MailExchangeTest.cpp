// The mail exchange driver with the scripted provider: what runs for which settings, the logon
// flags, a cancelled logon, failures and their results, logoff whatever happens, and the log of a
// whole exchange.
#include "../mail/NetscapeFixture.h"
#include "ExchangeFixture.h"
#include "MemoSessionSupport.h"
#include "mail/MailExchange.h"
#include "mail/MailPasses.h"
#include "mail/SimpleMapiLoader.h"
#include "synckit/SyncMgr.h"

namespace {

using exchange_test::ExchangeFixture;
using scripted_mapi::Message;

class MailExchangeTest : public ExchangeFixture {
protected:
    // One exchange run straight on a session whose database is open and categories read; its result.
    int32_t Exchange(bool openDatabase = true) {
        tervano::test::OpenMemoMonitor session(sync_test::MemoProperties(0));
        if (openDatabase) {
            session.Open();
            EXPECT_EQ(session.ReadHandheldCategories(), 0);
        }
        handheld.ClearCalls();
        const int32_t result = RunMailExchange(session);
        exchangeCalls = handheld.Calls();
        if (openDatabase) SyncCloseDB(session.DatabaseHandle());
        return result;
    }
    std::vector<synckit::RecordedCall> exchangeCalls;  // the Sync Manager calls of the last Exchange
    // The entry points called, in order, without their details.
    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const std::string& call : provider.Calls()) names.push_back(call.substr(0, call.find(' ')));
        return names;
    }
};

TEST_F(MailExchangeTest, NeitherSendingNorReceivingTouchesNothing) {
    Settings("SendMail=0\r\nReceiveMail=0\r\n");
    provider.messages = {Message("m1")};
    provider.Write();
    const std::string before = SettingsFileText();
    EXPECT_EQ(Exchange(), 0);
    EXPECT_TRUE(provider.Calls().empty());
    EXPECT_TRUE(exchangeCalls.empty());
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(SettingsFileText(), before);
}

TEST_F(MailExchangeTest, LogonFlagsFollowTheProfileAndDownloadSettings) {
    const struct {
        const char* settings;
        const char* flags;
    } cases[] = {
        {"", "0x40"},
        {"UseDefaultProfile=0\r\nForceDownload=1\r\n", "0x1003"},
        {"UseDefaultProfile=0\r\n", "0x3"},
        {"ForceDownload=1\r\n", "0x1040"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Settings(std::string("SendMail=0\r\n") + c.settings);
        provider.ClearCalls();
        EXPECT_EQ(Exchange(), 0);
        const std::vector<std::string> logons = provider.CallsOf("MAPILogon");
        ASSERT_EQ(logons.size(), 1u);
        EXPECT_EQ(logons[0], std::string("MAPILogon flags=") + c.flags + " profile=(null) password=(null) -> 0");
    }
}

// Receive, then logoff; with nothing waiting the provider answers the first find with 16, which
// ends the pass quietly.
TEST_F(MailExchangeTest, ReceivingOnlyLogsOnReceivesAndLogsOffInThatOrder) {
    Settings("SendMail=0\r\nReceiveMail=1\r\n");
    EXPECT_EQ(Exchange(), 0);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"MAPILogon", "MAPIFindNext", "MAPILogoff"}));
    EXPECT_EQ(provider.CallsOf("MAPIFindNext")[0], "MAPIFindNext flags=0x4000 seed= found= -> 16");
    EXPECT_EQ(provider.CallsOf("MAPILogoff")[0], "MAPILogoff flags=0x0 session=24149 -> 0");
    EXPECT_TRUE(log.Entries().empty());
}

// Cancelling the logon dialog: nothing received, nothing sent, no time written, even where the
// settings file holds none yet.
TEST_F(MailExchangeTest, CancelledLogonDoesNothingAndWritesNoTime) {
    Settings("SendMail=1\r\n");
    provider.faults = {"MAPILogon 1 1"};
    provider.messages = {Message("m1")};
    provider.Write();
    const std::string before = SettingsFileText();
    EXPECT_EQ(Exchange(), 0);
    EXPECT_EQ(CallNames(), std::vector<std::string>{"MAPILogon"});
    EXPECT_EQ(SettingsFileText(), before);
    EXPECT_TRUE(exchangeCalls.empty());
    EXPECT_TRUE(log.Entries().empty());
}

// A read that fails ends the receive pass with its code: the outbox is not processed, the session is
// still logged off, and the time of the message taken before the failure is stored.
TEST_F(MailExchangeTest, FailedReceiveStillLogsOffAndStoresTheRaisedTime) {
    Settings("SendMail=1\r\n");
    provider.messages = {Message("m1", "2026/12/01 09:30"),
                         Message("m2", "2026/12/01 09:40")};
    provider.faults = {"MAPIReadMail 2 17"};
    provider.Write();
    EXPECT_EQ(Exchange(), 17);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"MAPILogon", "MAPIFindNext", "MAPIReadMail", "MAPIFreeBuffer",
                                                     "MAPIFindNext", "MAPIReadMail", "MAPILogoff"}));
    EXPECT_EQ(StoredSetting("LastSyncTime"), "2026/12/01 09:30");
    EXPECT_EQ(InboxMemos().size(), 1u);
    const std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts, std::vector<std::string>{
                         "Tervano Mail: A message is not valid or no longer exists. (MAPI error 17)"});
}

// Each failure before the receive pass is the exchange's result and is logged; nothing is received
// and no time is stored. (A library loaded once stays loaded, so no case replaces a loaded one.)
TEST_F(MailExchangeTest, FailuresBeforeTheReceivePassAreTheResultAndLogged) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool openDatabase;
        int32_t result;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"no program directory", [&] { win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, tervano::test::kMailAppPathsKey); },
         true, -1, {"Configuration error 20"}},
        {"no MAPI32.DLL", [&] { std::filesystem::remove(provider.Folder() / "MAPI32.DLL"); }, true, 2,
         {"Tervano Mail: The MAPI mail system could not be loaded, so no",
          "mail was exchanged. Check that Microsoft Exchange or Eudora Pro",
          "is set up as your MAPI mail program. (Mail error 8)"}},
        {"logon refused", [&] { provider.faults = {"MAPILogon 1 3"}, provider.Write(); }, true, 3,
         {"Tervano Mail: Logging on to the mail system failed. Check your",
          "mail profile and password. (MAPI error 3)"}},
        {"database not open", [] {}, false, 4100,
         {"Tervano Mail: The memo database on the Pilot is not open, so no",
          "mail was exchanged. HotSync again. (Mail error 7)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings("SendMail=1\r\n");
        if (!std::filesystem::exists(provider.Folder() / "MAPI32.DLL")) {
            std::filesystem::copy_file(SCRIPTED_MAPI_PATH, provider.Folder() / "MAPI32.DLL");
        }
        provider.faults.clear();
        provider.Write();
        provider.ClearCalls();
        log.Clear();
        c.arrange();
        EXPECT_EQ(Exchange(c.openDatabase), c.result);
        EXPECT_EQ(LogTexts(), c.logged);
        EXPECT_EQ(StoredSetting("LastSyncTime"), "");
        EXPECT_TRUE(provider.CallsOf("MAPIFindNext").empty());
        EXPECT_TRUE(provider.CallsOf("MAPILogoff").empty());
        if (c.result != 3) {
            EXPECT_TRUE(provider.CallsOf("MAPILogon").empty());
        }
    }
}

// A provider without all twelve entry points is refused like one that cannot be loaded; the entry
// points of an earlier good load stay as they were.
TEST_F(MailExchangeTest, ProviderLackingAnEntryPointIsNotUsed) {
    std::filesystem::remove(provider.Folder() / "MAPI32.DLL");
    std::filesystem::copy_file(SCRIPTED_MAPI_INCOMPLETE_PATH, provider.Folder() / "MAPI32.DLL");
    const SimpleMapiEntryPoints before = SimpleMapi();
    EXPECT_EQ(LoadSimpleMapi(), 4);
    EXPECT_EQ(SimpleMapi().Logon, before.Logon);
    EXPECT_EQ(SimpleMapi().ResolveName, before.ResolveName);

    EXPECT_EQ(Exchange(), 2);
    EXPECT_TRUE(provider.Calls().empty());
    EXPECT_EQ(LogTexts().back(), "is set up as your MAPI mail program. (Mail error 8)");
}

// Without the category named InboxName the receive pass ends with 5 before asking for a message;
// the session is still logged off and nothing is stored.
TEST_F(MailExchangeTest, MissingIncomingCategoryEndsTheExchangeWithFive) {
    Settings("SendMail=1\r\nInboxName=Post\r\n");
    provider.messages = {Message("m1")};
    provider.Write();
    EXPECT_EQ(Exchange(), 5);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"MAPILogon", "MAPILogoff"}));
    EXPECT_EQ(StoredSetting("LastSyncTime"), "");
}

// In Netscape mode the driver runs the folder passes, receive before send: without Netscape's mail
// directory each reports Mail 12, and a failed receive leaves the sending undone.
TEST_F(MailExchangeTest, NetscapeModeRunsTheFolderPasses) {
    const std::vector<std::string> mail12 = {
        "Tervano Mail: A Netscape mail folder could not be found or read.",
        "Check that Netscape Mail is set up and that the folder named in", "Tervano Mail exists. (Mail error 12)"};
    const char* const settings[] = {"NetscapeMail=1\r\nSendMail=0\r\n", "NetscapeMail=1\r\nReceiveMail=0\r\n",
                                    "NetscapeMail=1\r\n"};
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        Settings(s);
        log.Clear();
        EXPECT_EQ(Exchange(), 12);
        EXPECT_EQ(LogTexts(), mail12);
    }
}

// The settings file cannot be written (its lock cannot be taken): in either mode the message taken
// stays on the handheld, no time is stored, and the user is told once that the messages of this
// HotSync may come again; the result says so too.
TEST_F(MailExchangeTest, UnwritableSettingsFileIsReportedOnce) {
    mailtest::SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
    mailtest::NetscapeFolderBuilder folder;
    folder.Add(mailtest::StoredMessage{});
    folder.WriteTo(prefix.DriveC() / "Mail", "Inbox");
    provider.messages = {Message("m1", "2026/12/01 09:30").Subject("Hello")};
    provider.Write();
    const std::filesystem::path lock = prefix.DriveC() / "Apps/Mail/tervano.ini.lock";
    const struct {
        const char* settings;
        const char* timeKey;
    } cases[] = {{"SendMail=0\r\n", "LastSyncTime"}, {"SendMail=0\r\nNetscapeMail=1\r\n", "LastNetscapeSyncTime"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Settings(c.settings);
        Db().records.clear();
        log.Clear();
        std::filesystem::create_directory(lock);
        EXPECT_EQ(Exchange(), 16);
        std::filesystem::remove(lock);
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                                  "Tervano Mail: The settings file tervano.ini could not be written,",
                                  "so the messages received in this HotSync may arrive again next",
                                  "time. Check that the file can be changed. (Mail error 16)"}));
        EXPECT_EQ(StoredSetting(c.timeKey), "");
        ASSERT_FALSE(InboxMemos().empty());
        EXPECT_EQ(InboxMemos()[0].substr(0, 6), "Hello\n");
    }
}

}  // namespace
