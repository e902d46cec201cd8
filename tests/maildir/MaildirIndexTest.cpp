// The Maildir walk: delivery order, identifiers, the unread and hidden filters, and a walk that
// neither skips nor repeats while other programs deliver, move and remove mail.
#include <gtest/gtest.h>

#include "MaildirBuilder.h"
#include "MaildirIndex.h"

namespace {

using maildir::IndexEntry;
using maildir::MaildirIndex;
using maildirtest::TempMaildir;

std::vector<std::string> Walk(const MaildirIndex& index, bool unreadOnly) {
    std::vector<std::string> names;
    std::string seed;
    const IndexEntry* found = nullptr;
    while (index.FindNext(seed, unreadOnly, &found) == MaildirIndex::FindResult::Found) {
        names.push_back(found->unique);
        seed = found->unique;
    }
    return names;
}

TEST(MaildirNameTest, SplitsAndJoinsTheInfoPart) {
    struct Case {
        const char* file;
        const char* unique;
        const char* flags;
    };
    const Case cases[] = {
        {"1700000000.M1P2.host:2,SR", "1700000000.M1P2.host", "RS"},  // flags come back sorted
        {"1700000000.M1P2.host", "1700000000.M1P2.host", ""},         // new/ names have no info
        {"1.x,U=7:2,", "1.x,U=7", ""},                                // a fetcher's extra part stays
        {"a:2,b:2,FF", "a:2,b", "F"},                                 // the last ":2," counts
    };
    for (const Case& c : cases) {
        const maildir::MaildirName name = maildir::SplitMaildirName(c.file);
        EXPECT_EQ(name.unique, c.unique) << c.file;
        EXPECT_EQ(name.flags, c.flags) << c.file;
    }
    EXPECT_EQ(maildir::JoinMaildirName("u", "SFS"), "u:2,FS");
    EXPECT_EQ(maildir::DeliveryTimeOfName("1700000000.M1.host"), 1700000000);
    EXPECT_FALSE(maildir::DeliveryTimeOfName("msg.1700000000"));
    EXPECT_FALSE(maildir::DeliveryTimeOfName("9999999999999.x"));  // past any real date
}

TEST(MaildirIndexTest, WalksNewAndCurInDeliveryOrderThenByName) {
    TempMaildir box;
    box.Put("1700000300.b.host", "x", "", true);
    box.Put("1700000100.z.host", "x", "S");
    box.Put("1700000300.a.host", "x", "RS");
    box.Put("1700000200.m.host", "x", "", true);
    MaildirIndex index;
    ASSERT_TRUE(index.Build(box.Root()));
    EXPECT_EQ(Walk(index, false), (std::vector<std::string>{"1700000100.z.host", "1700000200.m.host",
                                                            "1700000300.a.host", "1700000300.b.host"}));
    const IndexEntry* entry = index.Lookup("1700000300.a.host");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->delivered, 1700000300);
    EXPECT_EQ(entry->flags, "RS");
}

TEST(MaildirIndexTest, UnreadOnlyLeavesOutSeenAndNoWalkOffersTrashedOrDrafts) {
    TempMaildir box;
    box.Put("1.seen", "x", "S");
    box.Put("2.new", "x", "", true);
    box.Put("3.trashed", "x", "T");
    box.Put("4.draft", "x", "D");
    box.Put("5.flagged", "x", "F");
    box.Put("6.seentrashed", "x", "ST");
    MaildirIndex index;
    ASSERT_TRUE(index.Build(box.Root()));
    EXPECT_EQ(Walk(index, false), (std::vector<std::string>{"1.seen", "2.new", "5.flagged"}));
    EXPECT_EQ(Walk(index, true), (std::vector<std::string>{"2.new", "5.flagged"}));
}

TEST(MaildirIndexTest, NameWithoutDeliveryTimeTakesItsModificationTime) {
    TempMaildir box;
    const auto path = box.Put("late-name", "x", "S");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    box.Put("1000.early", "x", "S");
    MaildirIndex index;
    ASSERT_TRUE(index.Build(box.Root()));
    EXPECT_EQ(Walk(index, false), (std::vector<std::string>{"1000.early", "late-name"}));
    EXPECT_GT(index.Lookup("late-name")->delivered, 1000);
}

TEST(MaildirIndexTest, ShortIdentifiersAndUnknownSeeds) {
    TempMaildir box;
    box.Put("1.a", "x", "S");
    box.Put("2.b", "x", "S");
    MaildirIndex index;
    ASSERT_TRUE(index.Build(box.Root()));
    const IndexEntry* first = nullptr;
    ASSERT_EQ(index.FindNext("", false, &first), MaildirIndex::FindResult::Found);
    const std::string shortId = index.ShortId(*first);
    EXPECT_EQ(shortId, "#0");
    const IndexEntry* second = nullptr;
    ASSERT_EQ(index.FindNext(shortId, false, &second), MaildirIndex::FindResult::Found);
    EXPECT_EQ(second->unique, "2.b");
    EXPECT_EQ(index.FindNext("2.b", false, &second), MaildirIndex::FindResult::NoMore);
    for (const char* seed : {"no-such-name", "#2", "#", "#1x", "#-1"})
        EXPECT_EQ(index.FindNext(seed, false, &second), MaildirIndex::FindResult::UnknownSeed) << seed;
}

TEST(MaildirIndexTest, NoMaildirThere) {
    TempMaildir box;
    MaildirIndex index;
    EXPECT_FALSE(index.Build(box.Base() / "missing"));
}

// A fetch program runs beside the HotSync: it delivers, removes and re-flags mail between two
// find-next calls. The walk goes on from the seed: nothing is repeated or skipped, and a message
// moved meanwhile is still found when it is read.
TEST(MaildirIndexTest, MailDeliveredOrRemovedDuringTheWalkNeitherSkipsNorRepeats) {
    TempMaildir box;
    for (int i = 1; i <= 5; ++i) box.Put(std::to_string(1000 + i) + ".m", "x", "", true);
    MaildirIndex index;
    ASSERT_TRUE(index.Build(box.Root()));
    std::vector<std::string> walked;
    std::string seed;
    const IndexEntry* found = nullptr;
    while (index.FindNext(seed, false, &found) == MaildirIndex::FindResult::Found) {
        walked.push_back(found->unique);
        seed = found->unique;
        if (walked.size() == 2) {
            std::filesystem::remove(box.Root() / "new" / "1002.m");  // the message just taken
            box.Put("999.early", "x", "", true);                      // delivered late, sorts first
            box.Put("2000.late", "x", "", true);
            std::filesystem::rename(box.Root() / "new" / "1004.m", box.Root() / "cur" / "1004.m:2,S");
        }
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1001.m", "1002.m", "1003.m", "1004.m", "1005.m"}));
    IndexEntry* moved = index.Lookup("1004.m");
    ASSERT_NE(moved, nullptr);
    const auto path = index.Locate(*moved);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "1004.m:2,S");
    EXPECT_TRUE(moved->inCur);
    EXPECT_FALSE(index.Locate(*index.Lookup("1002.m")));  // removed: nothing to read, no crash

    MaildirIndex next;  // the next logon sees the new mail
    ASSERT_TRUE(next.Build(box.Root()));
    EXPECT_EQ(Walk(next, false).front(), "999.early");
    EXPECT_EQ(Walk(next, false).back(), "2000.late");
}

}  // namespace
