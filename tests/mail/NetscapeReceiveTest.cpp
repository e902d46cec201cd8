// The Netscape receive pass over built folders on an in-memory handheld: which messages are taken,
// the memos they give, the stored time, and bad folders and summaries.
#include "NetscapeFixture.h"

#include "mail/MailExchange.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "win/Profile.h"
#include "win/Time.h"

namespace {

using mailtest::NetscapeFolderBuilder;
using mailtest::SetNetscapeValue;
using mailtest::StoredMessage;

StoredMessage Message(const std::string& subject, uint32_t flags = 0,
                      const std::string& date = "Mon, 21 Oct 96 10:15:30 -0500") {
    StoredMessage m;
    m.subject = subject;
    m.flags = flags;
    m.date = date;
    m.body = "Text of " + subject + "\r\n";
    return m;
}

// The headline (first line) of each memo on the handheld.
class NetscapeReceiveTest : public mailtest::NetscapeFixture {
protected:
    // Installs with the settings; all messages count as new unless the lines say otherwise.
    void Setup(const std::string& mail10Lines) {
        const bool setsNew = mail10Lines.find("OnlyReceiveNewMessages") != std::string::npos;
        InstallNetscape((setsNew ? "" : "OnlyReceiveNewMessages=0\r\n") + mail10Lines);
        target_ = OpenHandheld();
    }
    std::vector<std::string> Headlines() {
        std::vector<std::string> lines;
        for (const std::string& text : MemoTexts()) lines.push_back(text.substr(0, text.find('\n')));
        return lines;
    }
    // Ends an exchange as the driver does (a raised time is stored with its marks) and starts the
    // next one.
    void NextExchange() {
        StoreTimesAndMarks();
        ASSERT_FALSE(Mail().SettingsWriteFailed);
        ASSERT_EQ(ReadMailSettings(), 0);
    }
    // The log's entries joined again: long texts are logged in pieces cut at blanks.
    std::string LogText() {
        std::string text;
        for (const std::string& entry : LogTexts()) text += (text.empty() ? "" : " ") + entry;
        return text;
    }
    MailMemoTarget target_;
};

TEST_F(NetscapeReceiveTest, WritesEachMessageAsAMemoOfTheIncomingCategory) {
    Setup("");
    NetscapeFolderBuilder b;
    StoredMessage m;
    m.from = "\"Ann Smith\" <ann@example.com>";
    m.subject = "Lunch";
    m.otherLines = {"To: Bob <bob@x>", "Cc: Carl", "X-Other: y"};
    m.body = "Noon?\r\nAt the usual place.\r\n";
    b.Add(m).WriteTo(MailDir(), "Inbox");

    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    ASSERT_EQ(MemoTexts().size(), 1u);
    EXPECT_EQ(MemoTexts()[0],
              "Lunch\nFrom: \"Ann Smith\" <ann@example.com>\nTo: Bob \nCc: Carl\n"
              "Date: Mon, 21 Oct 96 10:15:30 -0500\n\nNoon?\nAt the usual place.\n");
    EXPECT_EQ(MemoDb().records[0].category, 3);
    EXPECT_TRUE(log_.Entries().empty());
    // The folder and its summary are only read.
    EXPECT_EQ(std::filesystem::file_size(MailDir() / "Inbox"), b.Folder().size());
}

TEST_F(NetscapeReceiveTest, SelectsByFlagsAndCountsOnlyTakenMessages) {
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> headlines;
    };
    const Case cases[] = {
        {"deleted ones are skipped", "", {"plain", "read", "flagged", "read flagged"}},
        {"only flagged", "NetscapeOnlyFlagged=1\r\n", {"flagged", "read flagged"}},
        {"only unread", "ReceiveOnlyUnreadMessages=1\r\n", {"plain", "flagged"}},
        {"both", "NetscapeOnlyFlagged=1\r\nReceiveOnlyUnreadMessages=1\r\n", {"flagged"}},
        // Skipped entries before them do not count towards the limit.
        {"limit counts taken only", "NetscapeOnlyFlagged=1\r\nMaxMessagesToReceive=1\r\n", {"flagged"}},
        {"limit 2", "MaxMessagesToReceive=2\r\n", {"plain", "read"}},
        {"limit 0 takes none", "MaxMessagesToReceive=0\r\n", {}},
    };
    NetscapeFolderBuilder b;
    b.Add(Message("deleted", 0x8))
        .Add(Message("plain"))
        .Add(Message("deleted flagged", 0x8 | 0x4))
        .Add(Message("read", 0x1))
        .Add(Message("flagged", 0x4))
        .Add(Message("read flagged", 0x1 | 0x4));
    Setup("");
    b.WriteTo(MailDir(), "Inbox");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDriveC("Apps/Mail/tervano.ini", "[mail10]\r\nNetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\n" + c.settings);
        ASSERT_EQ(ReadMailSettings(), 0);
        handheld_.FindDatabase("MemoDB")->records.clear();
        EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
        EXPECT_EQ(Headlines(), c.headlines);
    }
}

TEST_F(NetscapeReceiveTest, EmptyBodyIsTakenWithoutAMemo) {
    Setup("MaxMessagesToReceive=1\r\nOnlyReceiveNewMessages=1\r\n");
    NetscapeFolderBuilder b;
    StoredMessage empty = Message("empty", 0, "Mon, 21 Oct 96 10:15:30 -0500");
    empty.body = "";
    b.Add(empty).Add(Message("next", 0, "Tue, 22 Oct 96 10:15:30 -0500")).WriteTo(MailDir(), "Inbox");
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_TRUE(MemoTexts().empty());  // taken, so the limit of one is reached
    EXPECT_TRUE(Mail().NewestNetscapeTimeRaised);
    EXPECT_EQ(Mail().NewestNetscapeTime, win::MakeLocalTime(1996, 10, 21, 10, 15, 0));  // whole minutes
}

// A long body is spread over memos whose headlines count the parts; every byte of the body arrives
// (without its CRs), and no memo passes the memo limit, also with a long "part p of n" text.
TEST_F(NetscapeReceiveTest, LongBodyIsSplitWithoutLosingAByte) {
    Setup("");
    std::string body;
    for (int i = 0; body.size() < 10000; ++i) body += "line " + std::to_string(i) + " of the long message\r\n";
    NetscapeFolderBuilder b;
    StoredMessage m = Message("Long");
    m.body = body;
    b.Add(m).WriteTo(MailDir(), "Inbox");
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);

    const std::vector<std::string> memos = MemoTexts();
    ASSERT_EQ(memos.size(), 3u);
    std::string joined;
    for (size_t p = 0; p < memos.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_LT(memos[p].size() + 1, static_cast<size_t>(kMemoLimitDefault));
        EXPECT_EQ(memos[p].substr(0, memos[p].find('\n')),
                  "Long (Part " + std::to_string(p + 1) + " of 3)");
        EXPECT_EQ(memos[p].find("To: ") != std::string::npos, p == 0);  // recipients in part 1 only
        joined += memos[p].substr(memos[p].find("\n\n") + 2);
    }
    std::string expected;
    for (char c : body) {
        if (c != '\r') expected += c;
    }
    EXPECT_EQ(joined, expected);
}

// The header of a stored message leaves no room for its body: the message is not written, HotSync 9
// is logged, and it counts as taken (it would not fit at any later HotSync either).
TEST_F(NetscapeReceiveTest, HeaderWithoutRoomForTheBodyIsReportedAndPassed) {
    Setup("ShowSenderInHeadline=1\r\n");
    StoredMessage big = Message("s");
    big.from = std::string(255, 'f');
    big.subject = std::string(511, 's');
    big.date = std::string(263, 'd');
    big.otherLines.clear();
    for (int i = 0; i < 10; ++i) big.otherLines.push_back("To: " + std::string(255, 'a' + i));
    Mail().texts.ToKeyword = "To:";
    NetscapeFolderBuilder b;
    // With long keywords of the string file the memo header passes the memo limit.
    b.Add(big).Add(Message("after")).WriteTo(MailDir(), "Inbox");
    Mail().texts.PartFormat = std::string(49, 'p');
    Mail().texts.NoSubjectText = "x";
    Mail().MemoLimit = 3000;
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_EQ(Headlines(), std::vector<std::string>{"Ann Smith: after"});
    EXPECT_EQ(LogText(), "Tervano Mail: A message was not written: its header leaves no room for its text. "
                         "(HotSync error 9)");
}

TEST_F(NetscapeReceiveTest, OnlyNewMessagesAfterTheStoredTime) {
    Setup("OnlyReceiveNewMessages=1\r\nLastNetscapeSyncTime=1996/10/21 10:15\r\n");
    NetscapeFolderBuilder b;
    b.Add(Message("older", 0, "Mon, 21 Oct 96 10:14:59 -0500"))
        .Add(Message("same minute", 0, "Mon, 21 Oct 96 10:15:00 -0500"))
        .Add(Message("newest", 0, "Tue, 22 Oct 96 08:00:00 -0500"))
        .Add(Message("newer", 0, "Mon, 21 Oct 96 10:15:01 -0500"))
        .Add(Message("no date", 0, ""))
        .WriteTo(MailDir(), "Inbox");
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_EQ(Headlines(), (std::vector<std::string>{"newest", "newer"}));
    EXPECT_TRUE(Mail().NewestNetscapeTimeRaised);
    EXPECT_EQ(Mail().NewestNetscapeTime, win::MakeLocalTime(1996, 10, 22, 8, 0, 0));
}

// A message refused by a full handheld is not taken, and the stored time does not pass it nor any
// new message the pass did not reach; the next exchange takes them once space is free.
TEST_F(NetscapeReceiveTest, FullHandheldLeavesTheMessageForTheNextExchange) {
    Setup("OnlyReceiveNewMessages=1\r\n");
    NetscapeFolderBuilder b;
    b.Add(Message("first", 0, "Mon, 21 Oct 96 10:00:00 -0500"))
        .Add(Message("refused", 0, "Mon, 21 Oct 96 12:00:00 -0500"))
        .Add(Message("not reached", 0, "Mon, 21 Oct 96 11:00:00 -0500"))
        .WriteTo(MailDir(), "Inbox");
    handheld_.Faults().nthCallsOf = {{synckit::SyncOp::WriteRec, 2, kSyncErrMemoryFull}};
    EXPECT_EQ(ReceiveNetscapeMail(target_), kSyncErrMemoryFull);
    EXPECT_EQ(Headlines(), std::vector<std::string>{"first"});
    EXPECT_EQ(LogText(), std::string(kHandheldFullText) +
                             " Tervano Mail: The Pilot is full. Free up some space and HotSync again. (HotSync error 20)");
    EXPECT_TRUE(Mail().NewestNetscapeTimeRaised);
    EXPECT_EQ(Mail().NewestNetscapeTime, win::MakeLocalTime(1996, 10, 21, 10, 0, 0));

    NextExchange();
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_EQ(Headlines(), (std::vector<std::string>{"first", "refused", "not reached"}));
    EXPECT_EQ(Mail().NewestNetscapeTime, win::MakeLocalTime(1996, 10, 21, 12, 0, 0));
}

// The stored time has whole minutes and the Date values seconds: the newest message taken must not
// come again at the next exchange, and one that arrives later in the same minute must still come.
TEST_F(NetscapeReceiveTest, NewestMessageComesOnceAndItsMinuteStaysOpen) {
    Setup("OnlyReceiveNewMessages=1\r\n");
    NetscapeFolderBuilder b;
    StoredMessage first = Message("first", 0, "Mon, 21 Oct 96 10:15:30 -0500");
    b.Add(first);
    b.WriteTo(MailDir(), "Inbox");
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    NextExchange();
    // Netscape marks the message read in the folder, rewriting its status line.
    first.otherLines.push_back("X-Mozilla-Status: 0001");
    b = NetscapeFolderBuilder();
    b.Add(first);
    b.WriteTo(MailDir(), "Inbox");
    EXPECT_EQ(Mail().settings.LastNetscapeSyncTime, "1996/10/21 10:15");
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_EQ(Headlines(), std::vector<std::string>{"first"});
    EXPECT_FALSE(Mail().NewestNetscapeTimeRaised);

    b.Add(Message("same minute", 0, "Mon, 21 Oct 96 10:15:40 -0500")).WriteTo(MailDir(), "Inbox");
    NextExchange();
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    NextExchange();
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    EXPECT_EQ(Headlines(), (std::vector<std::string>{"first", "same minute"}));
}

// The limit ends the pass; a new message it leaves behind keeps the stored time below it.
TEST_F(NetscapeReceiveTest, LimitDoesNotLetTheTimePassMessagesLeftBehind) {
    Setup("OnlyReceiveNewMessages=1\r\nMaxMessagesToReceive=1\r\n");
    NetscapeFolderBuilder b;
    b.Add(Message("taken", 0, "Mon, 21 Oct 96 12:00:00 -0500"))
        .Add(Message("left", 0, "Mon, 21 Oct 96 11:00:00 -0500"));
    const uint64_t size = b.Folder().size();
    b.Add(Message("past the folder's end")).WriteTo(MailDir(), "Inbox");
    std::filesystem::resize_file(MailDir() / "Inbox", size);
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);  // the pass had ended at the limit
    EXPECT_EQ(LogTexts(), std::vector<std::string>{});
    EXPECT_EQ(Headlines(), std::vector<std::string>{"taken"});
    EXPECT_EQ(Mail().NewestNetscapeTime, win::MakeLocalTime(1996, 10, 21, 11, 0, 0));
}

// Each missing or unreadable piece is reported, and takes nothing. The summary file is named, since
// it is the one file the user does not choose: Netscape makes it beside the folder.
TEST_F(NetscapeReceiveTest, MissingPiecesAreReported) {
    Setup("");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t result;
    };
    const std::string mail12 =
        "Tervano Mail: A Netscape mail folder could not be found or read. Check that Netscape Mail is set up and "
        "that the folder named in Tervano Mail exists. (Mail error 12)";
    const std::string mail17 =
        "Tervano Mail: The summary file of the Netscape mail folder is missing or cannot be read, so no mail was "
        "received from the folder. Open the folder in Netscape Mail once so that the file is made again, then "
        "HotSync again. (Mail error 17)";
    NetscapeFolderBuilder b;
    b.Add(Message("one"));
    const Case cases[] = {
        {"no mail directory in the registry",
         [&] { win::RegDeleteKey(win::HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Mail"); }, 12},
        {"no summary file", [&] { std::filesystem::remove(MailDir() / "Inbox.snm"); }, 17},
        {"no folder file", [&] { std::filesystem::remove(MailDir() / "Inbox"); }, 12},
        {"a summary of another version",
         [&] { std::ofstream(MailDir() / "Inbox.snm", std::ios::binary) << b.Summary(3); }, 17},
        {"an entry past the folder's end", [&] { std::filesystem::resize_file(MailDir() / "Inbox", 0); }, 12},
        {"an entry whose offset and length pass 4 GB",
         [&] {
             NetscapeFolderBuilder far;
             far.AddEntry(0xFFFFFFF0u, 0xFFFFFFFFu).Add(Message("one"));
             far.WriteTo(MailDir(), "Inbox");
         },
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
        b.WriteTo(MailDir(), "Inbox");
        c.arrange();
        EXPECT_EQ(ReceiveNetscapeMail(target_), c.result);
        // The name is the last entry, on a line of its own.
        EXPECT_EQ(LogText(), c.result == 12 ? mail12 : mail17 + " C:\\Mail\\Inbox.snm");
        if (c.result != 12) {
            EXPECT_EQ(LogTexts().back(), "C:\\Mail\\Inbox.snm");
        }
        EXPECT_FALSE(Mail().NewestNetscapeTimeRaised);
    }
    EXPECT_TRUE(MemoTexts().empty());
}

// A folder shorter than its summary says gives the bytes it holds; an entry that promises more than
// the memo limit reads no further than the message's end.
TEST_F(NetscapeReceiveTest, ShortFolderIsBoundedByItsEnd) {
    Setup("");
    NetscapeFolderBuilder b;
    b.Add(Message("one")).Add(Message("two"));
    b.WriteTo(MailDir(), "Inbox");
    const uint64_t cut = b.Folder().size() - 5;  // "two" loses the end of its body
    std::filesystem::resize_file(MailDir() / "Inbox", cut);
    EXPECT_EQ(ReceiveNetscapeMail(target_), 0);
    const std::vector<std::string> memos = MemoTexts();
    ASSERT_EQ(memos.size(), 2u);
    EXPECT_EQ(memos[0].substr(memos[0].find("\n\n") + 2), "Text of one\n");  // not a byte of "two"
    EXPECT_EQ(memos[1].substr(memos[1].find("\n\n") + 2), "Text of ");
}

}  // namespace
