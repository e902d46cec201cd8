// Reading Netscape folders: the summary file and its corruptions, header lines, Date values, month
// names, sender and recipient names, and the memo header of a stored message.
#include "NetscapeFixture.h"

#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"

namespace {

using mailtest::NetscapeFixture;
using mailtest::NetscapeFolderBuilder;
using mailtest::SetNetscapeValue;
using mailtest::StoredMessage;

const MonthNames kRfcMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TEST(FolderSummaryTest, DecodesEntriesAndPassesOverStringsAndTails) {
    NetscapeFolderBuilder b;
    b.Strings({"Inbox", std::string(4095, 'x'), ""});  // the longest string the window holds
    b.AddText("From - a\r\n\r\nbody one\r\n", 0x1 | 0x4, 3).AddText("From - b\r\n\r\n", 0x8, 0);
    b.AddText(std::string(70000, 'z'), 0, 65535);
    FolderSummary s;
    ASSERT_EQ(ParseFolderSummary(b.Summary(), s), 0);
    EXPECT_EQ(s.stringCount, 3);
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].flags, 0x5u);
    EXPECT_EQ(s.entries[0].offset, 0u);
    EXPECT_EQ(s.entries[0].length, 22u);
    EXPECT_EQ(s.entries[1].flags, 0x8u);
    EXPECT_EQ(s.entries[1].offset, 22u);
    EXPECT_EQ(s.entries[2].offset, 34u);
    EXPECT_EQ(s.entries[2].length, 70000u);  // numbers above 16 bits are read big-endian whole
}

TEST(FolderSummaryTest, EveryTruncatedPrefixIsRefused) {
    NetscapeFolderBuilder b;
    b.AddText("From - a\r\n\r\nx", 0, 2).AddText("From - b\r\n\r\ny");
    const std::string whole = b.Summary();
    FolderSummary s;
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ParseFolderSummary(std::string_view(whole).substr(0, n), s), 12);
        EXPECT_TRUE(s.entries.empty());
    }
    EXPECT_EQ(ParseFolderSummary(whole, s), 0);
}

// Each corruption is refused with 12, and counts read from the file size nothing before the bytes
// are there (an entry count of four billion must not reserve four billion entries).
TEST(FolderSummaryTest, CorruptionsAreRefused) {
    NetscapeFolderBuilder b;
    b.AddText("From - a\r\n\r\nx");
    const std::string good = b.Summary();
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string otherVersion = b.Summary(3);
    std::string hugeCount = good;
    hugeCount.replace(25 + 16, 4, "\xff\xff\xff\xff");
    std::string manyStrings = good;
    manyStrings.replace(25 + 32, 2, "\xff\xff");
    NetscapeFolderBuilder longString;
    longString.Strings({std::string(4096, 'x')});
    std::string hugeTail = good;
    hugeTail.replace(good.size() - 2, 2, "\xff\xff");
    const Case cases[] = {
        {"another version", otherVersion},
        {"more entries than the file holds", hugeCount},
        {"more strings than the file holds", manyStrings},
        {"a string longer than the window", longString.Summary()},
        {"a tail past the end", hugeTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSummary s;
        EXPECT_EQ(ParseFolderSummary(c.bytes, s), 12);
        EXPECT_TRUE(s.entries.empty());
        EXPECT_EQ(s.entries.capacity(), 0u);
    }
}

TEST_F(NetscapeFixture, ReadFolderSummaryReadsTheFileOrGives12) {
    InstallNetscape();
    NetscapeFolderBuilder b;
    b.Add(StoredMessage{});
    b.WriteTo(MailDir(), "Inbox");
    FolderSummary s;
    EXPECT_EQ(ReadFolderSummary("C:\\Mail\\inbox.SNM", s), 0);  // names match without regard to case
    EXPECT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(ReadFolderSummary("C:\\Mail\\Missing.snm", s), 12);
    EXPECT_TRUE(s.entries.empty());
}

class FolderHeadersTest : public NetscapeFixture {
protected:
    void SetUp() override { InstallNetscape(); }
};

TEST_F(FolderHeadersTest, KeepsTheKnownFieldsAndFindsTheBody) {
    const std::string text =
        "From - Mon Oct 21 10:15:30 1996\r\n"
        "Return-Path: <x@y>\r\n"
        "FROM:   Ann <ann@example.com>\r\n"
        "subject: First\r\n"
        "To: Bob <bob@example.com>\r\n"
        "cc: Carl\r\n"
        "  continued line\r\n"
        "Bcc: Dora\r\n"
        "Subject: Second\r\n"
        "Date: Mon, 21 Oct 96 10:15:30 -0500\r\n"
        "\r\n"
        "Body line\r\nFrom: not a header\r\n";
    FolderHeaders h;
    const size_t body = ParseFolderHeaders(text, h);
    EXPECT_EQ(text.substr(body), "Body line\r\nFrom: not a header\r\n");
    EXPECT_EQ(h.from, "Ann <ann@example.com>");
    EXPECT_EQ(h.subject, "Second");  // a later line replaces the earlier value
    EXPECT_EQ(h.date, "Mon, 21 Oct 96 10:15:30 -0500");
    ASSERT_EQ(h.recipients.size(), 3u);
    EXPECT_EQ(h.recipients[0].recipientClass, 1);
    EXPECT_EQ(h.recipients[0].value, "Bob <bob@example.com>");
    EXPECT_EQ(h.recipients[1].recipientClass, 2);
    EXPECT_EQ(h.recipients[1].value, "Carl");
    EXPECT_EQ(h.recipients[2].recipientClass, 3);
}

TEST_F(FolderHeadersTest, EleventhRecipientIsIgnoredAndFieldsAreCut) {
    std::string text;
    for (int i = 1; i <= 11; ++i) text += "To: r" + std::to_string(i) + "\r\n";
    text += "From: " + std::string(300, 'f') + "\r\nSubject: " + std::string(600, 's') + "\r\nDate: " +
            std::string(300, 'd') + "\r\nTo: " + std::string(300, 't') + "\r\n\r\nbody";
    FolderHeaders h;
    const size_t body = ParseFolderHeaders(text, h);
    EXPECT_EQ(text.substr(body), "body");
    ASSERT_EQ(h.recipients.size(), 10u);
    EXPECT_EQ(h.recipients[9].value, "r10");
    EXPECT_EQ(h.from.size(), 255u);
    EXPECT_EQ(h.subject.size(), 511u);
    EXPECT_EQ(h.date.size(), 263u);
}

TEST_F(FolderHeadersTest, LineEndsAndTheEndOfText) {
    struct Case {
        const char* name;
        std::string text;
        std::string subject;
        std::string body;
    };
    const Case cases[] = {
        {"LF line ends", "Subject: lf\nTo: x\n\nbody\n", "lf", "body\n"},
        {"no empty line: the header runs to the end", "Subject: open\r\nTo: x", "open", ""},
        {"an empty text", "", "", ""},
        {"an empty line first", "\r\nSubject: in body", "", "Subject: in body"},
        {"a keyword without a value", "Subject:\r\n\r\nb", "", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderHeaders h;
        const size_t body = ParseFolderHeaders(c.text, h);
        EXPECT_EQ(h.subject, c.subject);
        EXPECT_EQ(c.text.substr(body), c.body);
    }
}

TEST(FolderDateTest, ReadsTheDescribedForms) {
    win::ScopedTimeZone zone("UTC0");
    struct Case {
        const char* value;
        FolderDateFields fields;
    };
    const Case cases[] = {
        {"Mon, 21 Oct 96 10:15:30 -0500", {1996, 10, 21, 10, 15, 30}},
        {"Mon, 21 Oct 05 10:15:30 -0500", {2005, 10, 21, 10, 15, 30}},
        {"Mon, 21 Oct 1996 10:15:30", {1996, 10, 21, 10, 15, 30}},
        {"Mon Oct 21 1996 10:15:30", {1996, 10, 21, 10, 15, 30}},  // month first: no century rule
        {"Mon Oct 21 96 10:15:30", {1970, 10, 21, 10, 15, 30}},    // ... so 96 is clamped to 1970
        {"21 Oct 1996 10:15:30", {1970, 10, 31, 0, 0, 0}},  // no weekday: misread, as described
        {"", {1970, 1, 1, 0, 0, 0}},                               // no Date header
        {"Mon, 40 Foo 2050 25:61:99", {2035, 1, 31, 23, 59, 59}},  // clamped
        {"Mon, 1 Jan 2036 00:00:00", {2036, 1, 1, 0, 0, 0}},       // 2036 itself stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ParseFolderDateFields(c.value, kRfcMonths), c.fields);
    }
    EXPECT_EQ(ParseFolderDate("Mon, 21 Oct 96 10:15:30 -0500", kRfcMonths), 845892930);  // the zone is not used
    EXPECT_EQ(ParseFolderDate("", kRfcMonths), 0);
}

TEST(FolderDateTest, LookupMonthMatchesPrefixesAndAnEmptyNameMatchesAll) {
    EXPECT_EQ(LookupMonth("oct", kRfcMonths), 10);
    EXPECT_EQ(LookupMonth("October", kRfcMonths), 10);
    EXPECT_EQ(LookupMonth("Oc", kRfcMonths), 0);
    EXPECT_EQ(LookupMonth("", kRfcMonths), 0);
    MonthNames incomplete = kRfcMonths;
    incomplete[3] = "";  // April missing from the string file
    EXPECT_EQ(LookupMonth("Oct", incomplete), 4);
    EXPECT_EQ(ParseFolderDateFields("Mon, 21 Dec 96 10:15:30", incomplete).month, 4);
}

TEST_F(FolderHeadersTest, MonthNamesComeFromTheStringFile) {
    EXPECT_EQ(ReadMonthNames(), kRfcMonths);
}

TEST(SenderNameTest, CleansTheThreeForms) {
    struct Case {
        const char* from;
        const char* name;
    };
    const Case cases[] = {
        {"\"Ann Smith\" <ann@example.com>", "Ann Smith"},
        {"<ann@example.com>", "[smtp: ann@example.com]"},
        {"ann@example.com (Ann Smith)", "ann@example.com"},
        {"Ann Smith <ann@example.com>", "Ann Smith"},
        {"Ann {x}", "Ann"},
        {"\"unclosed", "unclosed"},
        {"<unclosed", "[smtp: unclosed]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(CleanSenderName(c.from), c.name);
    }
}

TEST(SenderNameTest, CleansRecipientNames) {
    struct Case {
        const char* value;
        const char* name;
    };
    const Case cases[] = {
        {"Bob Jones <bob@example.com>", "Bob Jones "},  // the blank before the bracket stays
        {"<bob@example.com>", "bob@example.com"},
        {"\"O'Brien, Pat\" <pat@x>", "OBrien, Pat "},
        {" <bob@x>", " bob@x"},  // the copy begins with a blank: the bracket is dropped
        {"bob@x", "bob@x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CleanRecipientName(c.value), c.name);
    }
}

TEST_F(FolderHeadersTest, MemoHeaderOfAStoredMessage) {
    FolderHeaders h;
    h.from = "\"Ann Smith\" <ann@example.com>";
    h.subject = "Lunch";
    h.date = "Mon, 21 Oct 96 10:15:30 -0500";
    h.recipients = {{1, "Bob <bob@x>"}, {3, "Dora"}, {2, "Carl"}};
    std::string memo;
    BuildFolderMemoHeader(memo, 1, 1, h);
    EXPECT_EQ(memo,
              "Lunch\nFrom: \"Ann Smith\" <ann@example.com>\nTo: Bob \nBcc: Dora\nCc: Carl\n"
              "Date: Mon, 21 Oct 96 10:15:30 -0500\n\n");

    Mail().settings.ShowSenderInHeadline = true;
    memo.clear();
    BuildFolderMemoHeader(memo, 2, 3, h);  // later parts carry no recipient lines
    EXPECT_EQ(memo, "Ann Smith: Lunch (Part 2 of 3)\nFrom: \"Ann Smith\" <ann@example.com>\n"
                    "Date: Mon, 21 Oct 96 10:15:30 -0500\n\n");

    memo.clear();
    BuildFolderMemoHeader(memo, 1, 1, FolderHeaders{});  // no sender: not in the headline either
    EXPECT_EQ(memo, "(no subject)\nFrom: (unknown sender)\n\n");

    Mail().MemoLimit = 10;
    memo.clear();
    BuildFolderMemoHeader(memo, 1, 1, h);
    EXPECT_EQ(memo, "Ann Smith");  // never past MemoLimit - 1
}

TEST_F(NetscapeFixture, ReadNetscapeSettingGives0Or14) {
    InstallNetscape();
    SetNetscapeValue("User", "User_Name", "Ann Smith");
    SetNetscapeValue("User", "Long", std::string(300, 'x'));
    char buffer[256];
    EXPECT_EQ(ReadNetscapeSetting("User", "User_Name", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Ann Smith");
    EXPECT_EQ(ReadNetscapeSetting("User", "Missing", buffer, sizeof buffer), 14);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ReadNetscapeSetting("Nothing", "User_Name", buffer, sizeof buffer), 14);
    EXPECT_EQ(ReadNetscapeSetting("User", "Long", buffer, sizeof buffer), 14);  // does not fit
    EXPECT_EQ(ReadNetscapeSetting("User", "User_Name", buffer, 0), 14);
    char small[4];
    EXPECT_EQ(ReadNetscapeSetting("User", "User_Name", small, sizeof small), 14);
}

}  // namespace
