// The Simple MAPI receive pass and the incoming memo format, end to end: messages scripted in the
// provider arrive as memos of the incoming category through a fast HotSync of the conduit.
#include "ExchangeFixture.h"

namespace {

using exchange_test::ExchangeFixture;
using scripted_mapi::Message;

class MapiReceiveTest : public ExchangeFixture {
protected:
    std::vector<std::string> CallsNamed(const std::string& name) const { return provider.CallsOf(name); }
};

// The header of part 1 of 10 of this message is 200 characters, so the room for body is
// 4090 - 200 - 10 = 3880 characters per memo.
const std::string kSubject200 = "Minutes of the planning meeting " + std::string(105, 'x');
Message Header200Message(std::string id, std::string text) {
    return Message(std::move(id)).Subject(kSubject200).To("to", "Bob").Text(std::move(text));
}
std::string Memo(int part, int parts, bool withRecipients, const std::string& body) {
    std::string memo = kSubject200;
    if (parts > 1) memo += " (Part " + std::to_string(part) + " of " + std::to_string(parts) + ")";
    memo += "\nFrom: Ann Smith\n";
    if (withRecipients) memo += "To: Bob\n";
    return memo + "Date: 2026/12/01 09:30\n\n" + body;
}

TEST_F(MapiReceiveTest, LongMessageIsSplitOverMemosWithThePartInTheHeadline) {
    ASSERT_EQ(kSubject200.size() + 63, 200u);
    std::string text;
    for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
    HotSyncWith({Header200Message("long", text)});
    EXPECT_EQ(InboxMemos(), (std::vector<std::string>{Memo(1, 3, true, text.substr(0, 3880)),
                                                      Memo(2, 3, false, text.substr(3880, 3880)),
                                                      Memo(3, 3, false, text.substr(7760))}));
    EXPECT_EQ(text.size() - 7760, 2240u);
    ExpectSidesAgree();
}

TEST_F(MapiReceiveTest, BodyAsLongAsTheRoomFitsOneMemoAndOneMoreNeedsTwo) {
    const std::string room(3880, 'r');
    HotSyncWith({Header200Message("exact", room), Header200Message("over", room + "s")});
    EXPECT_EQ(InboxMemos(), (std::vector<std::string>{Memo(1, 1, true, room), Memo(1, 2, true, room),
                                                      Memo(2, 2, false, "s")}));
}

// (Taken whatever their dates: a message without a date reads as 1970.)
TEST_F(MapiReceiveTest, HeaderLinesAndBodyOfEachKindOfMessage) {
    Settings("SendMail=0\r\nOnlyReceiveNewMessages=0\r\n");
    struct Case {
        const char* name;
        Message message;
        std::string memo;
    };
    const Case cases[] = {
        {"present but empty text: an empty body", Message("m").Text(""),
         "Hello\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\n"},
        {"no text at all: the no-text text", Message("m").Text(std::nullopt),
         "Hello\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\n(This message has no text.)"},
        {"carriage returns never reach the handheld", Message("m").Subject("Re\r:").Text("one\r\ntwo\r\n\rthree"),
         "Re:\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\none\ntwo\nthree"},
        {"no subject, no sender, no date", Message("m", std::nullopt).Subject(std::nullopt).From(std::nullopt),
         "(no subject)\nFrom: (unknown sender)\n\nHi there."},
        {"an empty subject reads as none", Message("m").Subject(""),
         "(no subject)\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\nHi there."},
        {"an address, even an empty one, is shown", Message("m").From("Ann Smith", "SMTP:ann@example.org"),
         "Hello\nFrom: Ann Smith [SMTP:ann@example.org]\nDate: 2026/12/01 09:30\n\nHi there."},
        {"an empty address", Message("m").From("Ann Smith", ""),
         "Hello\nFrom: Ann Smith []\nDate: 2026/12/01 09:30\n\nHi there."},
        {"recipients in order, by class, apostrophes dropped",
         Message("m").To("to", "Bob O'Neil").To("cc", "'Cy'").To("bcc", "Dee").To("7", "Eve"),
         "Hello\nFrom: Ann Smith\nTo: Bob ONeil\nCc: Cy\nBcc: Dee\n Eve\nDate: 2026/12/01 09:30\n\nHi there."},
    };
    std::vector<Message> messages;
    std::vector<std::string> memos;
    for (const Case& c : cases) {
        messages.push_back(c.message);
        messages.back().id = c.name;
        memos.push_back(c.memo);
    }
    HotSyncWith(messages);
    EXPECT_EQ(InboxMemos(), memos);
}

TEST_F(MapiReceiveTest, SenderBeforeTheSubjectWhenAsked) {
    Settings("SendMail=0\r\nShowSenderInHeadline=1\r\n");
    HotSyncWith({Message("a").From("Ann Smith", "ann@example.org"), Message("b").From(std::nullopt)});
    EXPECT_EQ(InboxMemos(), (std::vector<std::string>{
                                "Ann Smith: Hello\nFrom: Ann Smith [ann@example.org]\nDate: 2026/12/01 09:30\n\nHi there.",
                                "Hello\nFrom: (unknown sender)\nDate: 2026/12/01 09:30\n\nHi there."}));
}

TEST_F(MapiReceiveTest, AtMostTwelveRecipientLinesThenTheMoreLine) {
    auto withRecipients = [](const char* id, int count) {
        Message m(id);
        for (int i = 1; i <= count; ++i) m.To("to", std::string("R").append(std::to_string(i)));
        return m;
    };
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "To: R" + std::to_string(i) + "\n";
    const std::string memo =
        "Hello\nFrom: Ann Smith\n" + twelve + "To: (more recipients not shown)\nDate: 2026/12/01 09:30\n\nHi there.";
    HotSyncWith({withRecipients("eleven", 11), withRecipients("twelve", 12), withRecipients("forty", 40)});
    const std::vector<std::string> memos = InboxMemos();
    ASSERT_EQ(memos.size(), 3u);
    EXPECT_EQ(memos[0].find("(more recipients not shown)"), std::string::npos);
    EXPECT_NE(memos[0].find("To: R11\nDate:"), std::string::npos);
    EXPECT_EQ(memos[1], memo);  // the more line also after a twelfth that was the last
    EXPECT_EQ(memos[2], memo);
}

// Twelve recipients with names of 400 characters fill the memo limit with header alone: nothing is
// written, the refusal is logged, and the message is not tried again; the next one still arrives.
TEST_F(MapiReceiveTest, HeaderWithoutRoomForTextIsRefusedOnce) {
    Message huge("huge", "2026/12/01 09:30");
    for (int i = 0; i < 14; ++i) huge.To("to", std::string(400, static_cast<char>('a' + i)));
    HotSyncWith({huge, Message("next", "2026/12/01 09:31")});
    // Only the log message, which is long enough to be written as a memo too, reading as the log does.
    const std::string refusal =
        "Tervano Mail: A message was not written: its header leaves no room for its text. (HotSync error 9)";
    EXPECT_EQ(InboxMemos(), std::vector<std::string>{refusal});
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"", "Tervano Mail: A message was not written: its header leaves no",
                                                    "room for its text. (HotSync error 9)", "Memo Pad"}));
    EXPECT_EQ(CallsNamed("MAPIReadMail").size(), 1u);  // the pass ends with the refusal

    HotSyncWith({huge, Message("next", "2026/12/01 09:31")});
    EXPECT_EQ(InboxMemos().size(), 2u);
    EXPECT_EQ(InboxMemos()[1].substr(0, 6), "Hello\n");
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"", "Memo Pad"}));
    ExpectSidesAgree();
}

// A provider that refuses to hand over a text other than as a file: the read is repeated with text
// as a file (and no attachments), for the rest of the pass; the text comes from the file, and the
// file is deleted and the message released, whether the message was taken or skipped.
TEST_F(MapiReceiveTest, TextHandedOverAsAFileIsReadAndTheFileDeleted) {
    Settings("SendMail=0\r\nLastSyncTime=2026/12/01 09:00\r\n");
    provider.readNeedsFile = true;
    HotSyncWith({Message("old", "2026/11/30 10:00").Text("stale"), Message("a").Text("first\r\ntext"),
             Message("b").Text("second")});
    EXPECT_EQ(InboxMemos(), (std::vector<std::string>{"Hello\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\nfirst\ntext",
                                                      "Hello\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\nsecond"}));
    EXPECT_EQ(CallsNamed("MAPIReadMail"),
              (std::vector<std::string>{"MAPIReadMail flags=0x880 id=old -> 2", "MAPIReadMail flags=0xa80 id=old -> 0",
                                        "MAPIReadMail flags=0xa80 id=a -> 0", "MAPIReadMail flags=0xa80 id=b -> 0"}));
    EXPECT_EQ(CallsNamed("MAPIFreeBuffer"), std::vector<std::string>(3, "MAPIFreeBuffer flags=0x0 known -> 0"));
    EXPECT_TRUE(provider.TextFiles().empty());
}

TEST_F(MapiReceiveTest, TextThatComesOnlyAsAFileIsTheBody) {
    HotSyncWith({Message("f").Text("from the file").OnlyAsFile()});
    EXPECT_EQ(InboxMemos(), std::vector<std::string>{"Hello\nFrom: Ann Smith\nDate: 2026/12/01 09:30\n\nfrom the file"});
    EXPECT_TRUE(provider.TextFiles().empty());
}

// The provider cannot find unread messages only: the pass walks every message with flags 0, reads
// with peek whatever the settings say, and takes only the unread ones.
TEST_F(MapiReceiveTest, UnreadFallbackTakesOnlyUnreadMessagesAndReadsWithPeek) {
    Settings("SendMail=0\r\nReceiveOnlyUnreadMessages=1\r\nMarkReceivedMessagesAsRead=1\r\n");
    provider.unreadFindFails = 2;
    HotSyncWith({Message("r1").Subject("read one").Read(), Message("u1").Subject("unread one"),
             Message("r2").Subject("read two").Read()});
    ASSERT_EQ(InboxMemos().size(), 1u);
    EXPECT_EQ(InboxMemos()[0].substr(0, 10), "unread one");
    const std::vector<std::string> finds = CallsNamed("MAPIFindNext");
    ASSERT_EQ(finds.size(), 5u);
    EXPECT_EQ(finds[0], "MAPIFindNext flags=0x4020 seed= found= -> 2");
    EXPECT_EQ(finds[1], "MAPIFindNext flags=0x0 seed= found=r1 -> 0");
    EXPECT_EQ(finds[4], "MAPIFindNext flags=0x0 seed=r2 found= -> 16");
    for (const std::string& read : CallsNamed("MAPIReadMail")) EXPECT_EQ(read.substr(0, 24), "MAPIReadMail flags=0x880");
    EXPECT_TRUE(provider.ReadIds().empty());
}

TEST_F(MapiReceiveTest, FindAndReadFlagsFollowTheSettings) {
    struct Case {
        const char* settings;
        const char* find;
        const char* read;
        bool markedRead;
    };
    const Case cases[] = {
        {"", "0x4000", "0x880", false},
        {"ReceiveOnlyUnreadMessages=1\r\n", "0x4020", "0x880", false},
        {"MarkReceivedMessagesAsRead=1\r\n", "0x4000", "0x880", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Settings(std::string("SendMail=0\r\nOnlyReceiveNewMessages=0\r\n") + c.settings);
        std::filesystem::remove(provider.Folder() / "scripted-mapi.read");
        HotSyncWith({Message("m")});
        EXPECT_EQ(CallsNamed("MAPIFindNext")[0], std::string("MAPIFindNext flags=") + c.find + " seed= found=m -> 0");
        EXPECT_EQ(CallsNamed("MAPIReadMail")[0], std::string("MAPIReadMail flags=") + c.read + " id=m -> 0");
        EXPECT_EQ(provider.ReadIds().size(), c.markedRead ? 1u : 0u);
    }
}

// A taken message is marked read by reading it again as it was taken, without peek: also from a
// provider that gives the text only as a file (that file is deleted too) or that answers 2 unless
// asked for the text as a file. Marked, it is not taken again under unread-only receiving.
TEST_F(MapiReceiveTest, TakenMessagesAreMarkedReadThroughTheReadThatTookThem) {
    struct Case {
        const char* name;
        bool readNeedsFile;
        bool textOnlyAsFile;
        const char* markFlags;
    };
    const Case cases[] = {
        {"text as a string", false, false, "0x800"},
        {"text only as a file", false, true, "0x800"},
        {"read answers 2 without the text as a file", true, false, "0xa00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings("SendMail=0\r\nOnlyReceiveNewMessages=0\r\nReceiveOnlyUnreadMessages=1\r\n"
                 "MarkReceivedMessagesAsRead=1\r\n");
        std::filesystem::remove(provider.Folder() / "scripted-mapi.read");
        provider.readNeedsFile = c.readNeedsFile;
        std::vector<Message> messages = {Message("a").Subject("A"), Message("b", "2026/12/01 09:31").Subject("B")};
        for (Message& m : messages) m.textOnlyAsFile = c.textOnlyAsFile;
        const size_t before = InboxMemos().size();
        HotSyncWith(messages);
        EXPECT_EQ(InboxMemos().size() - before, 2u);
        EXPECT_EQ(provider.ReadIds(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(CallsNamed("MAPIReadMail").back(), std::string("MAPIReadMail flags=") + c.markFlags + " id=b -> 0");
        EXPECT_TRUE(provider.TextFiles().empty());
        EXPECT_EQ(LogTexts().size(), 2u) << "nothing logged between the start and the completion";

        Reconnect();
        HotSyncWith(messages);
        EXPECT_EQ(InboxMemos().size() - before, 2u) << "taken again";
    }
}

// A marking that fails leaves the message unread and is logged once, however many fail.
TEST_F(MapiReceiveTest, FailedMarkingIsLoggedOnce) {
    Settings("SendMail=0\r\nMarkReceivedMessagesAsRead=1\r\n");
    // Reads 2 and 4 are the markings of the two messages.
    provider.faults = {"MAPIReadMail 2 17", "MAPIReadMail 4 17"};
    HotSyncWith({Message("a").Subject("A"), Message("b", "2026/12/01 09:31").Subject("B")});
    EXPECT_EQ(InboxMemos().size(), 3u);  // both messages and the log's one copy
    EXPECT_EQ(provider.ReadIds(), std::vector<std::string>{});
    std::string joined;
    for (const std::string& text : LogTexts()) joined += text + " ";
    const std::string logged = "could not be marked as read in your mail system";
    ASSERT_NE(joined.find(logged), std::string::npos) << joined;
    EXPECT_EQ(joined.find(logged, joined.find(logged) + 1), std::string::npos) << joined;
    EXPECT_NE(joined.find("(MAPI error 17)"), std::string::npos) << joined;
}

// MaxMessagesToReceive 1 stops after the first message taken, however many were skipped before it;
// 0 stops after the first message found, taken or not.
TEST_F(MapiReceiveTest, MaxMessagesCountsTakenMessages) {
    const std::vector<Message> messages = {Message("old", "2026/11/01 08:00"), Message("a", "2026/12/01 09:30"),
                                           Message("b", "2026/12/01 09:31")};
    struct Case {
        const char* max;
        size_t reads;
        size_t memos;
    };
    for (const Case& c : {Case{"1", 2, 1}, Case{"0", 1, 0}}) {
        SCOPED_TRACE(c.max);
        Settings(std::string("SendMail=0\r\nLastSyncTime=2026/11/15 00:00\r\nMaxMessagesToReceive=") + c.max + "\r\n");
        const size_t before = InboxMemos().size();
        HotSyncWith(messages);
        EXPECT_EQ(CallsNamed("MAPIReadMail").size(), c.reads);
        EXPECT_EQ(InboxMemos().size() - before, c.memos);
        EXPECT_EQ(CallsNamed("MAPILogoff").size(), 1u);
    }
}

// Without the category named InboxName nothing is received; the long message about it reaches the
// handheld as a memo of the default incoming category, and the desktop, all in the same HotSync.
TEST_F(MapiReceiveTest, MissingIncomingCategoryIsReportedAlsoOnTheHandheld) {
    Settings("SendMail=0\r\nInboxName=Post\r\n");
    HotSyncWith({Message("m")});
    EXPECT_TRUE(CallsNamed("MAPIFindNext").empty());
    EXPECT_EQ(CallsNamed("MAPILogoff").size(), 1u);
    const std::string text =
        "Tervano Mail: The Pilot has no category with the name set for incoming mail, so no mail was received. "
        "Create that category on the Pilot or change the name in Tervano Mail. (Mail error 5)";
    EXPECT_EQ(InboxMemos(), std::vector<std::string>{text});
    ASSERT_EQ(LogTexts().size(), 5u);
    EXPECT_EQ(LogTexts()[1], "Tervano Mail: The Pilot has no category with the name set for");
    EXPECT_EQ(DesktopTexts(), std::vector<std::string>{text});
    ExpectSidesAgree();
}

}  // namespace
