// Reading outgoing memos: header keywords, recipient lists, where the header ends, and the bounds of
// subject, names, body and the ten recipients.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MailFixture.h"
#include "mail/OutgoingMemo.h"

namespace {

using mailtest::HeaderKeywords;

using Recipients = std::vector<std::pair<uint32_t, std::string>>;

Recipients RecipientsOf(const OutgoingMessage& m) {
    Recipients out;
    for (int i = 0; i < m.recipientCount; ++i) out.emplace_back(m.recipients[i].recipClass, m.recipients[i].name);
    return out;
}

// n names "n1; n2; ..." starting at first.
std::string Names(int first, int n) {
    std::string s;
    for (int i = first; i < first + n; ++i) {
        if (!s.empty()) s += "; ";
        s.append("n").append(std::to_string(i));
    }
    return s;
}

TEST(ParseOutgoingMemo, ReadsHeaderAndBody) {
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
        std::string subject;
        Recipients recipients;
        std::string body;
    };
    const Case cases[] = {
        {"a first line without keyword is the subject; an empty line ends the header",
         "Lunch?\r\nTo: ann@example.com\r\n\r\nAt noon?", 0, "Lunch?", {{1, "ann@example.com"}}, "At noon?"},
        {"names split on semicolons, colons and blanks skipped before each, trailing blanks kept",
         "To: a1; b2 ;c3\r\n\r\nx", 0, "", {{1, "a1"}, {1, "b2 "}, {1, "c3"}}, "x"},
        {"commas do not separate; empty names are dropped", "To:: a, b;; ;c\r\n", 0, "",
         {{1, "a, b"}, {1, "c"}}, ""},
        {"a later line without keyword starts the body: no subject", "To: ann\r\nHello there\r\nBye", 0, "",
         {{1, "ann"}}, "Hello there\r\nBye"},
        {"a line beginning with a blank starts the body, blank included", "To: ann\r\n  indented\r\nmore", 0,
         "", {{1, "ann"}}, "  indented\r\nmore"},
        {"keywords match in any case; classes by keyword; Date, skipped and From lines skipped",
         "SUBJECT: Hi\r\ncc: bob\r\nDATE: today\r\nx-mailer: pilot\r\nfrom: me\r\nBCC: carl\r\ntO: ann\r\n\r\nbody", 0,
         "Hi", {{2, "bob"}, {3, "carl"}, {1, "ann"}}, "body"},
        {"the last subject wins, after its run of colons and blanks", "First\r\nSubject: : Second\r\nTo: a\r\n", 0,
         "Second", {{1, "a"}}, ""},
        {"the subject keyword needs no blank and the end of the text ends the header", "To: a\r\nSubject:Hi", 0,
         "Hi", {{1, "a"}}, ""},
        {"a first line beginning with a blank is body, not subject", " hello\r\nTo: a", -1, "", {}, " hello\r\nTo: a"},
        {"no recipient line: refused even with subject and body", "Lunch?\r\n\r\nAt noon?", -1, "Lunch?", {},
         "At noon?"},
        {"a recipient line with only blanks and semicolons names no one", "To: ; ;\r\n\r\nx", -1, "", {}, "x"},
        {"an empty memo", "", -1, "", {}, ""},
        {"only CRs, no LFs: each CR still ends a line", "Hi\rTo: a\r\rbody", 0, "Hi", {{1, "a"}}, "body"},
        {"a NUL ends the memo", std::string("To: a\r\n\r\nbody") + '\0' + "\r\nTo: b", 0, "", {{1, "a"}}, "body"},
        {"a NUL where a name begins leaves no name", std::string("Hi\r\nTo: ") + '\0' + "b", -1, "Hi", {}, ""},
    };
    const MailTexts texts = HeaderKeywords();
    OutgoingMessage m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseOutgoingMemo(m, c.text, texts), c.result);
        EXPECT_EQ(std::string(m.subject), c.subject);
        EXPECT_EQ(RecipientsOf(m), c.recipients);
        EXPECT_EQ(std::string(m.body), c.body);
    }
}

TEST(ParseOutgoingMemo, HoldsTenRecipientsAndRefusesMore) {
    const MailTexts texts = HeaderKeywords();
    OutgoingMessage m;
    struct Case {
        const char* name;
        std::string header;
        int32_t result;
        int held;
    };
    const Case cases[] = {
        {"ten names over three lines", "To: " + Names(1, 4) + "\r\nCc: " + Names(5, 4) + "\r\nBcc: " + Names(9, 2), 0,
         10},
        {"an eleventh recipient line after ten names", "To: " + Names(1, 10) + "\r\nCc: n11", -1, 10},
        // One line naming more than ten is refused like an eleventh line: the memo must not go out to
        // only some of the people it names.
        {"one line of eleven names", "To: " + Names(1, 11), -1, 10},
        {"a second line taking the total past ten", "To: " + Names(1, 6) + "\r\nCc: " + Names(7, 5), -1, 10},
        {"ten names and an empty recipient line after them", "To: " + Names(1, 10) + "\r\nCc: ;", -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseOutgoingMemo(m, c.header + "\r\n\r\nbody", texts), c.result);
        ASSERT_EQ(m.recipientCount, c.held);
        EXPECT_STREQ(m.recipients[9].name, "n10");
    }
    // The message is reset for the next memo.
    EXPECT_EQ(ParseOutgoingMemo(m, "To: ann\r\n", texts), 0);
    EXPECT_EQ(RecipientsOf(m), (Recipients{{1, "ann"}}));
    EXPECT_FALSE(m.recipientsOverflowed);
}

TEST(ParseOutgoingMemo, CutsSubjectNamesAndBodyAtTheirBuffers) {
    const MailTexts texts = HeaderKeywords();
    OutgoingMessage m;
    const std::string longName(300, 'n');
    const std::string longSubject(600, 's');
    const std::string longBody = std::string(18431, 'b') + "TAIL";
    ASSERT_EQ(ParseOutgoingMemo(m, "Subject: " + longSubject + "\r\nTo: " + longName + ";ann\r\n\r\n" + longBody, texts), 0);
    EXPECT_EQ(std::string(m.subject), std::string(511, 's'));
    // The long name is cut, and the next name after its semicolon is still read.
    EXPECT_EQ(RecipientsOf(m), (Recipients{{1, std::string(255, 'n')}, {1, "ann"}}));
    EXPECT_EQ(std::string(m.body), std::string(18431, 'b'));
    EXPECT_EQ(m.body[kOutgoingBodySize - 1], '\0');

    // A shorter body after a long one leaves nothing of the long one behind.
    ASSERT_EQ(ParseOutgoingMemo(m, "To: ann\r\n\r\nshort", texts), 0);
    EXPECT_EQ(std::string(m.body), "short");
    EXPECT_EQ(m.body[100], '\0');
}

TEST(OutgoingMessage, MapiMessageShowsTheParsedMemoWithItsFixedFields) {
    const MailTexts texts = HeaderKeywords();
    OutgoingMessage m;
    ASSERT_EQ(ParseOutgoingMemo(m, "Hi\r\nTo: a; b\r\nBcc: c\r\n\r\nbody", texts), 0);
    const mapi::MapiMessage& mm = m.mapiMessage;
    EXPECT_EQ(mm.ulReserved, 0u);
    EXPECT_STREQ(mm.lpszSubject, "Hi");
    EXPECT_STREQ(mm.lpszNoteText, "body");
    EXPECT_EQ(mm.lpszMessageType, nullptr);
    EXPECT_STREQ(mm.lpszDateReceived, "1996/03/21 12:00");
    EXPECT_EQ(mm.lpszConversationID, nullptr);
    EXPECT_EQ(mm.flFlags, mapi::MAPI_UNREAD);
    ASSERT_NE(mm.lpOriginator, nullptr);
    EXPECT_EQ(mm.lpOriginator->ulRecipClass, 0u);
    EXPECT_EQ(mm.lpOriginator->lpszName, nullptr);
    EXPECT_EQ(mm.lpOriginator->lpszAddress, nullptr);
    EXPECT_EQ(mm.nFileCount, 0u);
    EXPECT_EQ(mm.lpFiles, nullptr);
    ASSERT_EQ(mm.nRecipCount, 3u);
    const std::pair<uint32_t, const char*> expected[] = {{1, "a"}, {1, "b"}, {3, "c"}};
    for (int i = 0; i < 3; ++i) {
        const mapi::MapiRecipDesc& r = mm.lpRecips[i];
        EXPECT_EQ(r.ulReserved, 0u);
        EXPECT_EQ(r.ulRecipClass, expected[i].first);
        EXPECT_STREQ(r.lpszName, expected[i].second);
        EXPECT_EQ(r.lpszAddress, nullptr);
        EXPECT_EQ(r.ulEIDSize, 0u);
        EXPECT_EQ(r.lpEntryID, nullptr);
    }
    // The count follows the next memo, and a refused memo leaves none to send.
    ASSERT_EQ(ParseOutgoingMemo(m, "Cc: d\r\n", texts), 0);
    EXPECT_EQ(mm.nRecipCount, 1u);
    EXPECT_EQ(mm.lpRecips[0].ulRecipClass, 2u);
    EXPECT_STREQ(mm.lpRecips[0].lpszName, "d");
    EXPECT_EQ(ParseOutgoingMemo(m, "no one\r\n", texts), -1);
    EXPECT_EQ(mm.nRecipCount, 0u);
}

TEST(ParseRecipientList, ReturnsThePositionAfterTheLineEnd) {
    OutgoingMessage m;
    m.Reset();
    EXPECT_EQ(ParseRecipientList(m, " a; b\r\nnext", kRecipCc), 7u);
    EXPECT_EQ(ParseRecipientList(m, " c\rnext", kRecipBcc), 3u);
    EXPECT_EQ(ParseRecipientList(m, " d", kRecipTo), 2u);
    EXPECT_EQ(RecipientsOf(m), (Recipients{{2, "a"}, {2, "b"}, {3, "c"}, {1, "d"}}));
}

}  // namespace
