// The tty layer on a real pty (the test holds the other end): devices that are no tty or absent
// and rates the link does not have are refused with a message, bytes pass both ways within their
// time limits, a rate change is kept, and the other end hanging up is told as Closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tty/Tty.h"

namespace {

// The controlling side of a new pty; its tty's path in path.
int OpenPty(std::string& path) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    path = ::ptsname(master);
    return master;
}

}  // namespace

TEST(TtyTest, DevicesThatCannotServeAreRefusedWithTheReason) {
    std::string path;
    const int master = OpenPty(path);
    ASSERT_GE(master, 0);
    struct Case {
        std::string path;
        uint32_t rate;
        std::string says;
    };
    const Case cases[] = {
        {"/nonexistent/tty", 9600, "/nonexistent/tty: No such file or directory"},
        {"/dev/null", 9600, "/dev/null: not a tty"},
        {path, 12345, "12345 bit/s is not a rate of the serial link"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(tty::Tty::Open(c.path, c.rate, error), nullptr) << c.path;
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    }
    ::close(master);
}

TEST(TtyTest, BytesPassWithinTheirTimeLimitsAndAHangUpIsClosed) {
    std::string path;
    const int master = OpenPty(path);
    ASSERT_GE(master, 0);
    std::string error;
    std::unique_ptr<tty::Tty> line = tty::Tty::Open(path, 9600, error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->SetRate(57600), tty::Status::Ok);
    EXPECT_EQ(line->Rate(), 57600u);
    EXPECT_EQ(line->SetRate(250000), tty::Status::Failed) << "no rate of the link";

    line = tty::Tty::Open(path, 9600, error);
    ASSERT_NE(line, nullptr) << error;
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line->Read(got, 150), tty::Status::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    ASSERT_EQ(::write(master, "\xBE\xEF\xED", 3), 3);
    EXPECT_EQ(line->Read(got, 1000), tty::Status::Ok);
    EXPECT_EQ(got, "\xBE\xEF\xED");
    EXPECT_EQ(line->Write("answer", 1000), tty::Status::Ok);
    char buffer[16] = {};
    EXPECT_EQ(::read(master, buffer, sizeof buffer), 6);

    ::close(master);
    EXPECT_EQ(line->Read(got, 1000), tty::Status::Closed);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(line->Write("more", 100), tty::Status::Closed);
}
