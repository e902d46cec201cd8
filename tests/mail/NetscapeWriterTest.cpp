// Netscape's outgoing folder: the stored message composed from an outgoing memo, its line wrapping
// and quoting, the Message-ID counter, the append that never damages the folder, and folders written
// here read back by the folder reader and by the test builder's own split.
#include "NetscapeFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "mail/NetscapeOutbox.h"
#include "mail/OutgoingMemo.h"
#include "win/FileStream.h"
#include "win/Time.h"

namespace {

using mailtest::NetscapeFixture;
using mailtest::SetNetscapeValue;

// 5 March 2026, 14:07:09 in the pinned zone UTC.
const std::time_t kNow = 1772719629;

std::unique_ptr<OutgoingMessage> Parse(const std::string& memo) {
    auto message = std::make_unique<OutgoingMessage>();
    EXPECT_EQ(ParseOutgoingMemo(*message, memo, mailtest::HeaderKeywords()), 0);
    return message;
}

// The body lines of a composed message: between the empty line after the header and the final one.
std::vector<std::string> BodyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = text.find("\r\n\r\n") + 4;
    const size_t end = text.size() - 2;  // the final empty line
    while (pos < end) {
        const size_t eol = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return lines;
}

NetscapeIdentity FullIdentity() {
    NetscapeIdentity id;
    id.defaultFcc = "D:\\Mail\\Sent";
    id.userAddr = "ann@example.com";
    id.userName = "Ann Smith";
    id.replyTo = "replies@example.com";
    id.organization = "Example Ltd";
    return id;
}

class ComposeTest : public ::testing::Test {
protected:
    win::ScopedTimeZone zone_{"UTC0"};
};

TEST_F(ComposeTest, WritesTheSeventeenLines) {
    auto m = Parse("Lunch?\r\nTo: Bob <bob@x>; Carl\r\nBcc: Dora\r\nCc: Eve\r\n\r\nAt noon?\r\nSee you.");
    EXPECT_EQ(ComposeNetscapeMessage(*m, FullIdentity(), kNow, 7, "(no subject)", kNetscapeMessageCapacity),
              "From - Thu Mar 05 14:07:09 2026\r\n"
              "X-Mozilla-Status: 0801\r\n"
              "FCC: /D|/Mail/Sent\r\n"
              "Message-ID: <2026030514070907@example.com>\r\n"
              "Date: Thu, 05 Mar 2026 14:07:09 +0000\r\n"
              "From: Ann Smith <ann@example.com>\r\n"
              "Reply-To: replies@example.com\r\n"
              "Organization: Example Ltd\r\n"
              "X-Mailer: Mozilla 3.0Gold (Win 95; I)\r\n"
              "MIME-Version: 1.0\r\n"
              "To: Bob <bob@x>\r\n"
              "To: Carl\r\n"
              "BCC: Dora\r\n"
              "CC: Eve\r\n"
              "Subject: Lunch?\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "At noon?\r\n"
              "See you.\r\n"
              "\r\n");
}

// The Date line carries the offset of the local zone at that moment, in the "-0500" form: before and
// after a change to daylight saving, and in zones half an hour off the hour.
TEST(ComposeDateTest, DateCarriesTheLocalZonesOffset) {
    auto m = Parse("To: bob\r\n\r\nx");
    const std::time_t july = 1783606029;  // 9 July 2026, 14:07:09 UTC
    struct Case {
        const char* zone;
        std::time_t now;
        const char* date;
    };
    const Case cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", kNow, "Date: Thu, 05 Mar 2026 09:07:09 -0500"},    // standard time
        {"EST5EDT,M3.2.0,M11.1.0", july, "Date: Thu, 09 Jul 2026 10:07:09 -0400"},    // daylight saving
        {"IST-5:30", kNow, "Date: Thu, 05 Mar 2026 19:37:09 +0530"},                  // east, half an hour
        {"NST3:30NDT,M3.2.0,M11.1.0", july, "Date: Thu, 09 Jul 2026 11:37:09 -0230"}, // west, half an hour, summer
        {"UTC0", kNow, "Date: Thu, 05 Mar 2026 14:07:09 +0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        win::ScopedTimeZone zone(c.zone);
        const std::string text = ComposeNetscapeMessage(*m, {}, c.now, 0, "", kNetscapeMessageCapacity);
        EXPECT_NE(text.find(std::string("\r\n") + c.date + "\r\n"), std::string::npos) << text;
    }
}

TEST_F(ComposeTest, LinesThatDependOnNetscapesValues) {
    auto m = Parse("To: bob\r\n\r\nx");
    struct Case {
        const char* name;
        NetscapeIdentity id;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    NetscapeIdentity noName = FullIdentity();
    noName.userName.reset();
    NetscapeIdentity noAddr = FullIdentity();
    noAddr.userAddr.reset();
    NetscapeIdentity noAt = FullIdentity();
    noAt.userAddr = "ann";
    const Case cases[] = {
        {"no User_Name: no From line, even with User_Addr", noName, {"Reply-To: "}, {"\r\nFrom: "}},
        {"no User_Addr", noAddr, {"\r\nFrom: Ann Smith\r\n", "Message-ID: <2026030514070900>\r\n"}, {"Reply-To:"}},
        {"an address without an at sign", noAt, {"From: Ann Smith <ann>\r\n", "<2026030514070900>"}, {}},
        {"nothing readable", NetscapeIdentity{}, {"X-Mozilla-Status"}, {"FCC:", "\r\nFrom:", "Organization:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = ComposeNetscapeMessage(*m, c.id, kNow, 100, "-", kNetscapeMessageCapacity);
        for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
    }
    EXPECT_EQ(NetscapeFccPath("D:\\Mail\\Sent"), "/D|/Mail/Sent");
    auto empty = Parse("To: bob\r\n\r\nx");
    EXPECT_NE(ComposeNetscapeMessage(*empty, {}, kNow, 0, "(no subject)", 10240).find("\r\nSubject: (no subject)\r\n"),
              std::string::npos);
}

// Netscape's values are one line each; one that holds a line break (a hand-edited registry value)
// ends there, so it can neither end the header nor add a header line of its own.
TEST_F(ComposeTest, IdentityValuesEndAtTheirFirstLineBreak) {
    auto m = Parse("Hi\r\nTo: bob\r\n\r\nx");
    NetscapeIdentity cut = FullIdentity();
    cut.organization = "";
    NetscapeIdentity broken;
    broken.defaultFcc = *cut.defaultFcc + "\r\n";
    broken.userAddr = *cut.userAddr + "\nBcc: eve@example.com";
    broken.userName = *cut.userName + "\r\n\r\nInjected body";
    broken.replyTo = *cut.replyTo + "\rX-Priority: 1";
    broken.organization = "\r\nExample Ltd";
    const std::string text = ComposeNetscapeMessage(*m, broken, kNow, 7, "-", kNetscapeMessageCapacity);
    EXPECT_EQ(text, ComposeNetscapeMessage(*m, cut, kNow, 7, "-", kNetscapeMessageCapacity));
    EXPECT_NE(text.find("\r\nFrom: Ann Smith <ann@example.com>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nOrganization: \r\n"), std::string::npos);
}

// Body lines are wrapped at 80 columns; a line that begins with "From " is quoted so that it can
// never start a message of its own when the folder is read again.
TEST_F(ComposeTest, WrapsAndQuotesBodyLines) {
    const std::string a80(80, 'a');
    const std::string seventy(70, 'b');
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"120 without blanks: 80, then 40", std::string(120, 'x') + "\r\n",
         {std::string(80, 'x'), std::string(40, 'x')}},
        {"100 with a blank at 70: 70, then 29", seventy + " " + std::string(29, 'c') + "\r\nnext",
         {seventy, std::string(29, 'c'), "next"}},
        {"a last line that fits is not cut", "Hi Bob, lunch at noon?", {"Hi Bob, lunch at noon?"}},
        {"a line of 80 with blanks before its line end is not cut", "a b" + std::string(77, 'c') + "\r\nz",
         {"a b" + std::string(77, 'c'), "z"}},
        {"empty lines stay", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
        {"From at the start of a line", "Hello\r\nFrom here on\r\nFrom: x\r\n", {"Hello", ">From here on", "From: x"}},
        {"From after a wrap", std::string(75, 'y') + " From the start of a wrapped line",
         {std::string(75, 'y'), ">From the start of a wrapped line"}},
        {"From after a lone LF", "a\nFrom b", {"a\n>From b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Parse("To: bob\r\n\r\n" + c.body);
        const std::string text = ComposeNetscapeMessage(*m, {}, kNow, 0, "-", kNetscapeMessageCapacity);
        EXPECT_EQ(BodyLines(text), c.lines);
        EXPECT_EQ(mailtest::SplitFolder(text).size(), 1u);
    }
}

// However long the memo, the message stays inside the composition buffer, whole lines of body are
// dropped at the end, and it ends with its line end.
TEST_F(ComposeTest, StaysWithinTheCapacity) {
    std::string body;
    while (body.size() < 18000) body += "a line of the body that goes on\r\n";
    auto m = Parse("To: bob\r\n\r\n" + body);
    for (size_t capacity : {size_t{10240}, size_t{400}, size_t{3}}) {
        SCOPED_TRACE(capacity);
        const std::string text = ComposeNetscapeMessage(*m, FullIdentity(), kNow, 0, "-", capacity);
        EXPECT_LE(text.size(), capacity - 1);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    const std::string text = ComposeNetscapeMessage(*m, FullIdentity(), kNow, 0, "-", 10240);
    for (const std::string& line : BodyLines(text)) EXPECT_EQ(line, "a line of the body that goes on");
    EXPECT_EQ(ComposeNetscapeMessage(*m, FullIdentity(), kNow, 0, "-", 2), "");
}

class NetscapeOutboxTest : public NetscapeFixture {
protected:
    void SetUp() override {
        InstallNetscape();
        SetNetscapeValue("User", "User_Addr", "ann@example.com");
        SetNetscapeValue("User", "User_Name", "Ann Smith");
        std::filesystem::create_directories(MailDir());
    }
    std::string FolderPath() const { return "C:\\Mail\\Outbox"; }
    std::string ReadFolder() {
        std::ifstream in(MailDir() / "Outbox", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteFolder(const std::string& bytes) {
        std::filesystem::create_directories(MailDir());
        std::ofstream(MailDir() / "Outbox", std::ios::binary) << bytes;
    }
};

TEST_F(NetscapeOutboxTest, MessageIdCounterDigitsRepeatAfterAHundred) {
    win::ScopedFixedNow now(kNow);
    auto m = Parse("To: bob\r\n\r\nx");
    std::vector<std::string> ids;
    for (int i = 0; i < 101; ++i) {
        char text[kNetscapeMessageCapacity];
        ASSERT_EQ(BuildNetscapeMessage(*m, text, sizeof text), 0);
        const std::string s = text;
        const size_t at = s.find("Message-ID: <");
        ids.push_back(s.substr(at, s.find('\n', at) - at));
    }
    EXPECT_NE(ids[0], ids[1]);  // the same second, other counter digits
    EXPECT_EQ(ids[0].substr(0, 27), ids[1].substr(0, 27));
    EXPECT_EQ(ids[100], ids[0]);
    EXPECT_EQ(BuildNetscapeMessage(*m, nullptr, 10), 13);
}

TEST_F(NetscapeOutboxTest, AppendKeepsEveryByteAlreadyInTheFolder) {
    auto m = Parse("Hi\r\nTo: bob\r\n\r\nbody");
    EXPECT_EQ(AppendToNetscapeOutbox(*m), 15);  // not open
    struct Case {
        const char* name;
        std::string before;
        std::string separator;
    };
    const Case cases[] = {
        {"a new folder", "", ""},
        {"a folder that ends with its line end", "From - x\r\n\r\nold\r\n", ""},
        {"a last line without a line end", "From - x\r\n\r\nold", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(MailDir() / "Outbox");
        if (!c.before.empty()) WriteFolder(c.before);
        NetscapeOutboxScope outbox(FolderPath());
        ASSERT_TRUE(outbox.opened());
        ASSERT_EQ(AppendToNetscapeOutbox(*m), 0);
        ASSERT_EQ(AppendToNetscapeOutbox(*m), 0);
        const std::string after = ReadFolder();
        EXPECT_EQ(after.substr(0, c.before.size()), c.before);
        EXPECT_EQ(after.substr(c.before.size(), c.separator.size()), c.separator);
        EXPECT_EQ(mailtest::SplitFolder(after).size(), c.before.empty() ? 2u : 3u);
    }
}

TEST_F(NetscapeOutboxTest, FailedAppendLeavesTheFolderAsItWas) {
    const std::string before = "From - x\r\n\r\nold";
    WriteFolder(before);
    auto m = Parse("To: bob\r\n\r\nbody");
    NetscapeOutboxScope outbox(FolderPath());
    ASSERT_TRUE(outbox.opened());
    {
        // The folder written beside the outgoing one: 40 bytes, then a full disk.
        win::ScopedFileFault fault({"\\Outbox.new", win::FileOp::Write, 1, 40});
        EXPECT_EQ(AppendToNetscapeOutbox(*m), 15);
    }
    EXPECT_EQ(ReadFolder(), before);
    {
        win::ScopedFileFault fault({"\\Outbox", win::FileOp::Seek, 1, 0});
        EXPECT_EQ(AppendToNetscapeOutbox(*m), 15);
    }
    EXPECT_EQ(ReadFolder(), before);
    EXPECT_EQ(AppendToNetscapeOutbox(*m), 0);
    EXPECT_EQ(ReadFolder().substr(0, before.size() + 9), before + "\r\nFrom - ");
}

// The append puts a new folder in place of the old one: it stays the user's file, with its mode, its
// owner and group, and a link to a folder elsewhere keeps leading there and gets the message.
TEST_F(NetscapeOutboxTest, AppendKeepsTheFoldersModeOwnerAndLink) {
    namespace fs = std::filesystem;
    auto m = Parse("To: bob\r\n\r\nbody");
    const fs::path elsewhere = MailDir().parent_path() / "Elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "Outbox.real";
    std::ofstream(target, std::ios::binary) << "From - x\r\n\r\nold\r\n";
    fs::create_symlink(target, MailDir() / "Outbox");
    ::chmod(target.c_str(), 0600);
    // Another owner shows the owner is kept; only the superuser can give the file away.
    const bool otherOwner = ::geteuid() == 0 && ::chown(target.c_str(), 65534, 65534) == 0;
    const mode_t before = ::umask(022);
    {
        NetscapeOutboxScope outbox(FolderPath());
        ASSERT_TRUE(outbox.opened());
        ASSERT_EQ(AppendToNetscapeOutbox(*m), 0);
        ASSERT_EQ(AppendToNetscapeOutbox(*m), 0);
    }
    ::umask(before);
    EXPECT_TRUE(fs::is_symlink(MailDir() / "Outbox"));
    EXPECT_EQ(mailtest::SplitFolder(ReadFolder()).size(), 3u);  // read through the link
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (otherOwner) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // Nothing is left beside the link or beside its target.
    EXPECT_EQ(std::distance(fs::directory_iterator(MailDir()), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1);
}

// The values come from the registry: one with a line break still gives one message whose header
// holds exactly the recipients of the memo.
TEST_F(NetscapeOutboxTest, RegistryValueWithALineBreakAddsNoRecipient) {
    SetNetscapeValue("User", "User_Name", "Ann Smith\r\nBcc: eve@example.com");
    {
        NetscapeOutboxScope outbox(FolderPath());
        ASSERT_EQ(AppendToNetscapeOutbox(*Parse("Hi\r\nTo: bob\r\n\r\nbody")), 0);
    }
    const std::vector<std::string> stored = mailtest::SplitFolder(ReadFolder());
    ASSERT_EQ(stored.size(), 1u);
    FolderHeaders h;
    ParseFolderHeaders(stored[0], h);
    ASSERT_EQ(h.recipients.size(), 1u);
    EXPECT_EQ(h.recipients[0].value, "bob");
    EXPECT_EQ(h.from, "Ann Smith <ann@example.com>");
}

// Folders written here are read back message for message: by the builder's own split, and by the
// folder reader once a summary describes them.
TEST_F(NetscapeOutboxTest, WrittenFoldersReadBack) {
    const std::vector<std::string> memos = {
        "First\r\nTo: Bob <bob@x>\r\nCc: Carl\r\n\r\nOne line.\r\nFrom me to you.",
        "To: Dora\r\nSubject: Second\r\n\r\n" + std::string(200, 'z'),
        "Third\r\nBcc: Eve\r\n\r\n",
    };
    {
        NetscapeOutboxScope outbox(FolderPath());
        for (const std::string& memo : memos) ASSERT_EQ(AppendToNetscapeOutbox(*Parse(memo)), 0);
    }
    const std::vector<std::string> stored = mailtest::SplitFolder(ReadFolder());
    ASSERT_EQ(stored.size(), memos.size());

    mailtest::NetscapeFolderBuilder b;
    for (const std::string& s : stored) b.AddText(s);
    b.WriteTo(MailDir(), "Inbox");
    WriteDriveC("Apps/Mail/tervano.ini", "[mail10]\r\nNetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\n");
    ASSERT_EQ(ReadMailSettings(), 0);
    EXPECT_EQ(ReceiveNetscapeMail(OpenHandheld()), 0);
    // Each body ends with the stored message's closing empty line.
    const std::vector<std::string> texts = MemoTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].substr(0, texts[0].find("Date: ")),
              "First\nFrom: Ann Smith <ann@example.com>\nTo: Bob \nCc: Carl\n");
    EXPECT_EQ(texts[0].substr(texts[0].find("\n\n") + 2), "One line.\n>From me to you.\n\n");
    EXPECT_EQ(texts[1].substr(0, texts[1].find('\n')), "Second");
    EXPECT_EQ(texts[1].substr(texts[1].find("\n\n") + 2), std::string(80, 'z') + "\n" + std::string(80, 'z') +
                                                              "\n" + std::string(40, 'z') + "\n\n");
    EXPECT_EQ(texts[2].substr(texts[2].find("\n\n") + 2), "\n");  // the stored message's closing empty line
}

}  // namespace
