// Open files on Windows paths: the two open modes, reading and writing at positions, shortening,
// and the scoped faults that tests put on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempPrefix.h"
#include "win/FileStream.h"

namespace {

class FileStreamTest : public ::testing::Test {
protected:
    std::string Read(const char* name) {
        std::ifstream in(prefix_.DriveC() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    tervano::test::TempPrefix prefix_;
};

TEST_F(FileStreamTest, OpensReadsWritesAndShortens) {
    prefix_.MakeDir("drive_c/Mail");
    win::FileStream file;
    EXPECT_FALSE(file.Open("C:\\Mail\\Inbox", win::FileMode::ReadBinary));  // missing
    EXPECT_FALSE(file.Open("C:\\Mail", win::FileMode::ReadWriteCreate));    // a folder
    EXPECT_FALSE(file.Open("C:\\None\\Inbox", win::FileMode::ReadWriteCreate));
    EXPECT_FALSE(file.Open("", win::FileMode::ReadBinary));
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);  // not open
    EXPECT_FALSE(file.Write("x", 1));

    ASSERT_TRUE(file.Open("C:\\Mail\\Outbox", win::FileMode::ReadWriteCreate));
    ASSERT_TRUE(file.Write("hello world", 11));
    uint64_t end = 0;
    ASSERT_TRUE(file.SeekEnd(&end));
    EXPECT_EQ(end, 11u);
    ASSERT_TRUE(file.Seek(6));
    char text[16] = {};
    EXPECT_EQ(file.Read(text, sizeof text), 5u);  // up to the end
    EXPECT_STREQ(text, "world");
    EXPECT_EQ(file.Read(text, sizeof text), 0u);
    ASSERT_TRUE(file.Truncate(5));
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, 5u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Read("Mail/Outbox"), "hello");

    // An existing file is opened as it is, its name matched without regard to case.
    ASSERT_TRUE(file.Open("c:\\MAIL\\outbox", win::FileMode::ReadWriteCreate));
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(file.Open("C:\\Mail\\Outbox", win::FileMode::ReadBinary));
    EXPECT_FALSE(file.Write("x", 1));  // read only
}

TEST_F(FileStreamTest, FaultsRefuseCallsOnTheFilesTheyName) {
    prefix_.MakeDir("drive_c/Mail");
    win::FileStream file;
    {
        win::ScopedFileFault fault({"\\outbox", win::FileOp::Open, 1, 0});
        EXPECT_FALSE(file.Open("C:\\Mail\\Outbox", win::FileMode::ReadWriteCreate));  // the one refused call
        EXPECT_TRUE(file.Open("C:\\Mail\\Outbox", win::FileMode::ReadWriteCreate));
    }
    {
        win::ScopedFileFault fault({"Outbox", win::FileOp::Write, -1, 3});
        EXPECT_FALSE(file.Write("abcdef", 6));  // three bytes, then the failure
        EXPECT_FALSE(file.Write("gh", 2));
    }
    EXPECT_EQ(Read("Mail/Outbox"), "abcgh");
    {
        win::ScopedFileFault other({"Inbox", win::FileOp::Seek, -1, 0});
        EXPECT_TRUE(file.Seek(0));  // another file's fault
        win::ScopedFileFault seek({"", win::FileOp::Seek, -1, 0});
        EXPECT_FALSE(file.Seek(0));
        EXPECT_FALSE(file.SeekEnd());
    }
    EXPECT_TRUE(file.Seek(0));
}

}  // namespace
