// The messages bundled with the demo, each of a kind real mail brings, read as the handheld gets
// them: subject, sender, text and the charset conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "Charset.h"
#include "MaildirBuilder.h"
#include "MessageReader.h"

namespace {

TEST(BundledMessagesTest, EachKindIsDecoded) {
    struct Case {
        const char* file;
        const char* subject;  // Windows-1252, as on the handheld
        const char* senderName;
        const char* senderAddress;
        const char* textStart;  // Windows-1252
        size_t attachments;
    };
    const Case cases[] = {
        {"1733994000.M101P7.demo", "This week at the library: author talk and repair cafe", "Riverside Library",
         "news@riverside-library.example", "Hello Pat,\n\nTwo things on this week:\n\n* Thursday 19:00", 0},
        {"1733997600.M102P7.demo", "Pozdrowienia z Lodzi \x96 photos -> soon", "Marta Kowalska",
         "marta.kowalska@example.pl",
         "Hi Pat,\n\ngreetings from L\xF3" "dz! The conference went well - the talk on \x93small sync tools\x94 was full.\n"
         "Prices here: coffee 12 zl, dinner ~ 60 zl \x85 cheaper than home.\n\nTaro sends his regards: ???? (that is",
         0},
        {"1734001200.M103P7.demo", "Your booking NR-48213 is confirmed", "Northwind Rail", "tickets@northwind-rail.example",
         "Booking confirmed\n\nThank you for travelling with Northwind Rail.\n\nTrain\tIC 2417\nFrom\tBremen Hbf, 14:05\n"
         "To\tK\xF6ln Hbf, 17:12",
         0},
        {"1734004800.M104P7.demo", "Minutes of the annual meeting (long, please read)", "Sam Greenfield",
         "secretary@allotments.example", "Minutes of the garden allotment association", 0},
        {"1734008400.M105P7.demo", "Quarterly figures attached", "Dana Fischer", "dana.fischer@example.com",
         "Pat,\n\nhere are the figures for the quarterly report, as a spreadsheet.\nRevenue is up 4 % on the quarter; "
         "the caf\xE9 project",
         1},
    };
    for (const Case& c : cases) {
        maildir::ReadMessage m;
        ASSERT_TRUE(maildir::ParseMessage(maildirtest::ReadAll(std::string(TERVANO_DEMO_MAIL) + "/" + c.file), true, m))
            << c.file;
        EXPECT_EQ(maildir::Utf8ToCp1252(m.subject), c.subject) << c.file;
        EXPECT_EQ(maildir::Utf8ToCp1252(m.sender.name), c.senderName) << c.file;
        EXPECT_EQ(m.sender.address, c.senderAddress) << c.file;
        const std::string text = maildir::Utf8ToCp1252(m.text);
        EXPECT_EQ(text.substr(0, std::strlen(c.textStart)), c.textStart) << c.file;
        EXPECT_EQ(text.find("trackOpen"), std::string::npos) << c.file;  // no script text
        EXPECT_EQ(m.attachments.size(), c.attachments) << c.file;
    }
}

TEST(BundledMessagesTest, TheLongOneSplitsOverSeveralMemos) {
    maildir::ReadMessage m;
    ASSERT_TRUE(maildir::ParseMessage(maildirtest::ReadAll(std::string(TERVANO_DEMO_MAIL) + "/1734004800.M104P7.demo"),
                                      false, m));
    EXPECT_GT(m.text.size(), 9000u);  // more than two memos of the default limit can hold
}

}  // namespace
