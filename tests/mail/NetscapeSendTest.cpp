// Sending into Netscape's outgoing folder over an open memo session: the outbox pass appends each
// outgoing memo, and the folder's summary file is removed only when the pass succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppInfoBuilder.h"
#include "MailFixture.h"
#include "MemoSessionSupport.h"
#include "NetscapeFolderBuilder.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "mail/NetscapeOutbox.h"
#include "win/FileStream.h"
#include "win/Registry.h"

namespace {

using session_test::MemoProperties;
using tervano::test::BuildAppInfo;

constexpr const char* kStrings =
    "[Mail]\r\n5=Mail %d\r\n12=Mail %d\r\n15=Mail %d\r\n21=Unsent %s:\r\n[Mapi]\r\n15=Mapi %d\r\n[HotSync]\r\n5=HotSync %d\r\n"
    "15=HotSync %d\r\n";

class NetscapeSendTest : public session_test::SessionFixture {
protected:
    NetscapeSendTest() {
        Mail() = MailState{};
        const std::filesystem::path dir = prefix.MakeDir("drive_c/Apps/Mail");
        std::ofstream(dir / "tervstr.ini", std::ios::binary) << kStrings;
        Mail().StringFilePath = "C:\\Apps\\Mail\\tervstr.ini";
        Mail().texts = mailtest::HeaderKeywords();
        Mail().settings.OutboxName = "Outbox";
        Mail().settings.DeleteSentMessages = true;
        Mail().settings.MoveSentMailToSent = false;
        Db().appInfo = BuildAppInfo({{0, 1, "Unfiled"}, {1, 2, "Outbox"}});
        mailDir_ = prefix.MakeDir("drive_c/Mail");
        SetMailDirectory("C:\\Mail");
        // Netscape's own summary of the folder, which it rebuilds when it is gone.
        std::ofstream(mailDir_ / "Outbox.snm", std::ios::binary) << mailtest::NetscapeFolderBuilder().Summary();
    }
    ~NetscapeSendTest() override { Mail() = MailState{}; }

    void SetMailDirectory(const std::string& value) {
        win::HKEY key = nullptr;
        ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, (std::string(kNetscapeKeyPrefix) + "Mail").c_str(), 0,
                                      nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  win::ERROR_SUCCESS);
        ASSERT_EQ(win::RegSetValueEx(key, "Mail Directory", 0, win::REG_SZ,
                                     reinterpret_cast<const win::BYTE*>(value.c_str()),
                                     static_cast<win::DWORD>(value.size() + 1)),
                  win::ERROR_SUCCESS);
        win::RegCloseKey(key);
    }
    synckit::HandheldDatabase& Db() { return *handheld.FindDatabase("MemoDB"); }
    void AddMemo(const std::string& text, uint8_t category = 1) {
        handheld.AddRecord(Db(), text + std::string(1, '\0'), 0, category);
    }
    int32_t Send() {
        tervano::test::OpenMemoMonitor session(MemoProperties(0));
        session.Open();
        EXPECT_EQ(session.ReadHandheldCategories(), 0);
        log.Clear();
        const int32_t result = SendNetscapeMail(session);
        EXPECT_FALSE(NetscapeOutboxIsOpen());
        SyncCloseDB(session.DatabaseHandle());
        return result;
    }
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : log.Entries()) texts.push_back(e.text);
        return texts;
    }
    std::vector<std::string> StoredMessages() {
        std::ifstream in(mailDir_ / "Outbox", std::ios::binary);
        return mailtest::SplitFolder(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    bool SummaryExists() const { return std::filesystem::exists(mailDir_ / "Outbox.snm"); }

    std::filesystem::path mailDir_;
};

TEST_F(NetscapeSendTest, AppendsTheOutgoingMemosAndRemovesTheSummary) {
    AddMemo("Lunch?\nTo: ann\n\nAt noon?");
    AddMemo("not outgoing", 0);
    AddMemo("To: bob; carl\nSubject: Report\n\nAttached.");
    EXPECT_EQ(Send(), 0);
    const std::vector<std::string> stored = StoredMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0].find("\r\nTo: ann\r\nSubject: Lunch?\r\n"), std::string::npos);
    EXPECT_NE(stored[0].find("\r\n\r\nAt noon?\r\n\r\n"), std::string::npos);
    EXPECT_NE(stored[1].find("\r\nTo: bob\r\nTo: carl\r\nSubject: Report\r\n"), std::string::npos);
    EXPECT_FALSE(SummaryExists());
    EXPECT_EQ(Db().records.size(), 1u);  // the sent memos were deleted
    EXPECT_EQ(LogTexts(), std::vector<std::string>{});
}

// A memo whose append fails stays in the outgoing category; the folder keeps only whole messages.
TEST_F(NetscapeSendTest, FailedAppendKeepsTheMemoAndTheFolderWhole) {
    AddMemo("To: ann\nSubject: first");
    AddMemo("To: bob\n\nsecond");
    win::ScopedFileFault fault({"\\Outbox.new", win::FileOp::Write, 1, 25});
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Tervano Mail: Unsent first: Mapi 15"}));
    ASSERT_EQ(StoredMessages().size(), 1u);
    EXPECT_NE(StoredMessages()[0].find("To: bob"), std::string::npos);
    ASSERT_EQ(Db().records.size(), 1u);
    EXPECT_EQ(Db().records[0].data, std::string("To: ann\nSubject: first") + '\0');
}

TEST_F(NetscapeSendTest, FailedPassKeepsTheSummary) {
    AddMemo("To: ann\n\nfirst");
    handheld.Faults().everyCallOf = {{synckit::SyncOp::DeleteRec, kSyncErrAlreadyOpen}};
    EXPECT_EQ(Send(), kSyncErrAlreadyOpen);
    EXPECT_EQ(StoredMessages().size(), 1u);  // appended before the delete failed
    EXPECT_TRUE(SummaryExists());
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Tervano Mail: HotSync 5", "Tervano Mail: Mail 5"}));
}

TEST_F(NetscapeSendTest, OpeningTheFolderIsTriedTwice) {
    AddMemo("To: ann\n\nfirst");
    {
        win::ScopedFileFault fault({"\\Outbox", win::FileOp::Open, 2, 0});
        EXPECT_EQ(Send(), 15);
        EXPECT_EQ(LogTexts(), std::vector<std::string>{"Tervano Mail: Mail 15"});
        EXPECT_TRUE(SummaryExists());
        EXPECT_EQ(Db().records.size(), 1u);
    }
    {
        win::ScopedFileFault fault({"\\Outbox", win::FileOp::Open, 1, 0});
        EXPECT_EQ(Send(), 0);
        EXPECT_EQ(StoredMessages().size(), 1u);
    }
}

TEST_F(NetscapeSendTest, NoMailDirectoryGives12) {
    AddMemo("To: ann\n\nfirst");
    win::RegDeleteKey(win::HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Mail");
    EXPECT_EQ(Send(), 12);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Tervano Mail: Mail 12"});
    EXPECT_EQ(Db().records.size(), 1u);
}

}  // namespace
