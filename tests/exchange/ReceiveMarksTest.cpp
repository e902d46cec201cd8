// The marks beside LastSyncTime as text: what is written reads back, and a text that does not belong
// to the stored time or is damaged gives no marks at all (the plain rule then stands).
#include <gtest/gtest.h>

#include "mail/MailSettings.h"
#include "mail/ReceiveMarks.h"
#include "win/Time.h"

namespace {

TEST(ReceiveMarksText, WrittenMarksReadBack) {
    win::ScopedTimeZone zone("Europe/Berlin");
    const std::vector<ReceiveMark> marks = {{ParseSyncTime("2026/12/01 09:30"), 0x0123456789abcdefull},
                                            {ParseSyncTime("2026/07/01 23:59"), 0xffffffffffffffffull},
                                            {ParseSyncTime("2026/12/01 09:30"), 0}};
    const std::string text = FormatReceiveMarks("2026/12/01 09:30", marks);
    EXPECT_EQ(text,
              "2026/12/01 09:30;2026/12/01 09:30=0123456789abcdef;2026/07/01 23:59=ffffffffffffffff;"
              "2026/12/01 09:30=0000000000000000");
    std::vector<ReceiveMark> read;
    ASSERT_TRUE(ParseReceiveMarks(text, "2026/12/01 09:30", read));
    EXPECT_EQ(read, marks);
    ASSERT_TRUE(ParseReceiveMarks("2026/12/01 09:30", "2026/12/01 09:30", read));
    EXPECT_TRUE(read.empty());  // no marks, but they belong to the time
}

TEST(ReceiveMarksText, ForeignOrDamagedTextGivesNoMarks) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"missing key", ""},
        {"another LastSyncTime", "2026/12/01 09:31;2026/12/01 09:30=0123456789abcdef"},
        {"a prefix of the time", "2026/12/01 09:3;2026/12/01 09:30=0123456789abcdef"},
        {"short fingerprint", "2026/12/01 09:30;2026/12/01 09:30=0123456789abcde"},
        {"long fingerprint", "2026/12/01 09:30;2026/12/01 09:30=0123456789abcdef0"},
        {"upper-case digits", "2026/12/01 09:30;2026/12/01 09:30=0123456789ABCDEF"},
        {"no equals sign", "2026/12/01 09:30;2026/12/01 09:30 0123456789abcdef"},
        {"empty mark", "2026/12/01 09:30;"},
        {"cut in the middle", "2026/12/01 09:30;2026/12/01 09:30=0123456789abcdef;2026/12/01 09:31=01234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReceiveMark> read = {{1, 1}};
        EXPECT_FALSE(ParseReceiveMarks(c.text, "2026/12/01 09:30", read));
        EXPECT_TRUE(read.empty());
    }
}

}  // namespace
