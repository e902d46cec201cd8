// Whole HotSyncs through `tervano sync` with the Maildir provider: mail in the Maildir arrives as
// memos, an Outbox memo leaves through SMTP and moves to Sent, and the next HotSync takes and
// sends nothing again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "Composer.h"
#include "MaildirBuilder.h"
#include "MessageReader.h"
#include "SmtpServer.h"
#include "TempPrefix.h"
#include "win/Profile.h"

namespace {

namespace fs = std::filesystem;
using maildirtest::ReadAll;

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class MaildirHotSync : public ::testing::Test {
protected:
    struct Result {
        int status = -1;
        std::string out;
    };
    Result Run(const std::vector<std::string>& args) {
        std::string line = Quote(TERVANO_EXE);
        for (const std::string& a : args) line += " " + Quote(a);
        const fs::path out = box_.Base() / "out";
        line += " </dev/null >" + Quote(out.string()) + " 2>&1";
        const int raw = std::system(line.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out)};
    }
    Result Handheld(std::vector<std::string> args) {
        args.insert(args.begin(), {"handheld", "--device", device_.string()});
        return Run(args);
    }
    // The first lines of the memos in a category (UTF-8), as `handheld list` shows them.
    std::string Memos(const std::string& category) {
        return Handheld({"list", "--category", category}).out;
    }
    std::vector<fs::path> Files(const fs::path& dir) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
        return files;
    }

    tervano::test::TempPrefix prefix_;
    maildirtest::TempMaildir box_;
    fs::path device_ = box_.Base() / "device";
};

TEST_F(MaildirHotSync, MailArrivesAndLeavesOnceOverSmtp) {
    maildirtest::SmtpServer server(box_.Base() / "smtp");
    box_.Put("1700000000.one", "From: Ann <ann@example.com>\nTo: pat@example.org\nSubject: First\n\nHello Pat\n", "", true);
    box_.Put("1700000100.two",
             "From: Bob <bob@example.com>\nSubject: =?UTF-8?Q?Caf=C3=A9?=\nContent-Type: text/html; charset=utf-8\n\n"
             "<p>See <b>you</b></p>\n",
             "", true);
    const Result setup = Run({"setup", "--maildir", box_.Root().string(), "--from", "Pat Example <pat@example.org>",
                              "--smtp", server.Url()});
    ASSERT_EQ(setup.status, 0) << setup.out;
    ASSERT_EQ(Handheld({"init", "--user", "Tester"}).status, 0);
    for (const char* category : {"Inbox", "Outbox", "Sent"}) ASSERT_EQ(Handheld({"category", "add", category}).status, 0);
    const Result first = Run({"sync", "--device", device_.string()});  // a slow sync: no mail yet
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(Handheld({"add", "--category", "Outbox", "To: ann@example.com\nSubject: Lunch?\n\nNoon at the caf\xC3\xA9."}).status, 0);

    const Result second = Run({"sync", "--device", device_.string()});
    ASSERT_EQ(second.status, 0) << second.out;
    const std::string inbox = Memos("Inbox");
    EXPECT_NE(inbox.find("First"), std::string::npos) << inbox << second.out;
    EXPECT_NE(inbox.find("Caf\xC3\xA9"), std::string::npos) << inbox;
    EXPECT_EQ(Memos("Outbox").find("To: ann@example.com"), std::string::npos);
    EXPECT_NE(Memos("Sent").find("To: ann@example.com"), std::string::npos) << Memos("Sent");

    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u) << second.out;
    EXPECT_EQ(received[0].envelope, "pat@example.org\nann@example.com\n");
    const auto copies = Files(box_.Root() / ".Sent" / "cur");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(maildir::LocalLineEnds(received[0].bytes), ReadAll(copies[0]));  // byte for byte the sent copy
    maildir::ReadMessage sent;
    ASSERT_TRUE(maildir::ParseMessage(received[0].bytes, false, sent));
    EXPECT_EQ(sent.subject, "Lunch?");
    EXPECT_EQ(sent.sender.name, "Pat Example");
    EXPECT_EQ(sent.text, "Noon at the caf\xC3\xA9.\n");

    const Result third = Run({"sync", "--device", device_.string()});
    ASSERT_EQ(third.status, 0) << third.out;
    EXPECT_EQ(Memos("Inbox"), inbox);  // nothing taken twice
    EXPECT_EQ(server.Received().size(), 1u);  // nothing sent twice
}

// Broken and hostile mail in the Maildir, a fetch that fails and a sendmail command that records
// what it gets: the files that are no messages are passed over and named once in HotSync.log, a
// link leads nowhere, a message of 300,000 parts arrives as far as it is read, every text part and
// the attachment's name arrive, a NUL cuts nothing, the local mail still arrives and the Outbox
// memo still leaves, its Bcc recipient among the command's arguments. With "Mark transferred
// messages as read" every message taken is seen in the Maildir afterwards.
TEST_F(MaildirHotSync, BrokenAndHostileMailIsPassedOverAndEverythingElseMoves) {
    const fs::path base = box_.Base();
    const fs::path fresh = box_.Root() / "new";
    std::ofstream(base / "sendmail") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (base / "args").string() << "'\ncat > '"
                                     << (base / "sent").string() << "'\n";
    fs::permissions(base / "sendmail", fs::perms::owner_all);
    std::ofstream(base / "outside") << "Subject: Outside secret\n\nnot for the handheld\n";
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    box_.Put("1700000001.empty", "", "", true);
    box_.Put("1700000002.binary", std::string("\x7F" "ELF\x02\x01\x00\x00\xFF", 9), "", true);
    box_.Put("1700000003.noheader", "Just some text\nwithout a header\n", "", true);
    fs::create_symlink(base / "outside", fresh / "1700000004.link");
    fs::create_symlink(base / "fifo", fresh / "1700000005.fifo");
    std::string parts = "From: a@example.com\nSubject: Many parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nParts first\n";
    for (int i = 0; i < 300000; ++i) parts += "--b\n\n";
    box_.Put("1700000006.parts", parts, "", true);
    box_.Put("1700000007.texts",
             "From: b@example.com\nSubject: Two texts\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
             "Content-Type: text/plain\n\nText one\n--m\nContent-Type: text/plain\n\nText two\n--m\n"
             "Content-Type: application/pdf\nContent-Disposition: attachment; filename=report.pdf\n\n%PDF\n--m--\n",
             "", true);
    box_.Put("1700000008.nul", std::string("From: c@example.com\nSubject: Nul\n\nbefore\0after\n", 48), "", true);
    box_.Put("1700000009.good", "From: d@example.com\nSubject: Good one\n\nGood body\n", "", true);

    const std::string fetch = "touch '" + (base / "fetched").string() + "'; exit 7";
    const Result withT = Run({"setup", "--maildir", box_.Root().string(), "--from", "Pat <pat@example.org>", "--sendmail",
                              (base / "sendmail").string() + " -t", "--fetch", fetch});
    EXPECT_EQ(withT.status, 2) << withT.out;
    EXPECT_NE(withT.out.find("leave out -t"), std::string::npos) << withT.out;
    const Result setup = Run({"setup", "--maildir", box_.Root().string(), "--from", "Pat <pat@example.org>", "--sendmail",
                              (base / "sendmail").string(), "--fetch", fetch});
    ASSERT_EQ(setup.status, 0) << setup.out;
    ASSERT_EQ(Handheld({"init", "--user", "Tester"}).status, 0);
    for (const char* category : {"Inbox", "Outbox", "Sent"}) ASSERT_EQ(Handheld({"category", "add", category}).status, 0);
    ASSERT_EQ(Run({"sync", "--device", device_.string()}).status, 0);  // a slow sync: no mail yet
    fs::remove(base / "fetched");
    ASSERT_TRUE(win::WritePrivateProfileString("mail10", "MarkReceivedMessagesAsRead", "1",
                                               "C:\\Program Files\\Tervano Mail\\tervano.ini"));
    ASSERT_EQ(Handheld({"add", "--category", "Outbox",
                        "To: ann@example.com\nCc: bob@example.com\nBcc: eve@example.net\nSubject: Hello\n\nHi all."})
                  .status,
              0);

    const auto start = std::chrono::steady_clock::now();
    const Result second = Run({"sync", "--device", device_.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(fs::exists(base / "fetched"));  // the fetch ran, though no download was forced
    const std::string inbox = Handheld({"list", "--category", "Inbox", "--json"}).out;
    for (const char* arrived : {"Good body", "Parts first", "The rest of this message was left out", "Text one",
                                "Text two", "[Attachment: report.pdf", "before after"})
        EXPECT_NE(inbox.find(arrived), std::string::npos) << arrived << "\n" << inbox;
    EXPECT_EQ(inbox.find("Outside secret"), std::string::npos) << inbox;
    for (const char* taken : {"1700000006.parts", "1700000007.texts", "1700000008.nul", "1700000009.good"})
        EXPECT_TRUE(fs::exists(box_.Root() / "cur" / (std::string(taken) + ":2,S"))) << taken;
    const std::string log = Run({"log"}).out;
    for (const char* named : {"1700000001.empty: passed over", "1700000002.binary: passed over",
                              "1700000003.noheader: passed over", "1700000004.link: passed over",
                              "1700000005.fifo: passed over", "fetch command"})
        EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;

    EXPECT_EQ(ReadAll(base / "args"), "-i\n--\nann@example.com\nbob@example.com\neve@example.net\n");
    EXPECT_EQ(ReadAll(base / "sent").find("eve@example.net"), std::string::npos);  // no Bcc header
    EXPECT_EQ(Memos("Outbox").find("ann@example.com"), std::string::npos);
    EXPECT_NE(Memos("Sent").find("ann@example.com"), std::string::npos) << Memos("Sent");

    const Result third = Run({"sync", "--device", device_.string()});
    ASSERT_EQ(third.status, 0) << third.out;
    EXPECT_EQ(Handheld({"list", "--category", "Inbox", "--json"}).out, inbox);  // nothing twice
    EXPECT_EQ(third.out.find("passed over"), std::string::npos) << third.out;   // named once
}

TEST_F(MaildirHotSync, SetupRefusesWrongMailOptionsBeforeTouchingThePrefix) {
    const std::string maildir = box_.Root().string();
    const std::vector<std::vector<std::string>> wrong = {
        {"--from", "Pat <pat@example.org>"},                                  // no Maildir
        {"--maildir", maildir},                                               // no sender
        {"--maildir", maildir, "--from", "Pat"},                              // not an address
        {"--maildir", maildir, "--from", "pat@example.org", "--smtp", "http://mail.example.org"},
        {"--maildir", maildir, "--from", "pat@example.org", "--smtp", "smtp://x", "--sendmail", "msmtp -t"},
        {"--maildir", maildir, "--from", "pat@example.org", "--deliver-to", "/var/mail/pat"},
        {"--maildir", maildir, "--from", "pat@example.org", "--sendmail", "msmtp -t", "--require-tls"},
    };
    for (std::vector<std::string> args : wrong) {
        args.insert(args.begin(), "setup");
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << "\n" << r.out;
        EXPECT_FALSE(fs::exists(prefix_.Root() / "user.reg")) << r.out;
    }
}

// The demo's HotSync carries its bundled mail: the messages arrive as memos, the Outbox memo leaves.
TEST_F(MaildirHotSync, DemoShowsTheMailThatArrivedAndLeft) {
    const Result demo = Run({"demo"});
    ASSERT_EQ(demo.status, 0) << demo.out;
    const std::string arrived = demo.out.substr(demo.out.find("=== Mail that arrived"));
    for (const char* text : {"This week at the library", "Pozdrowienia z Lodzi", "Booking confirmed",
                             "(Part 3 of 3)", "Quarterly figures attached"})
        EXPECT_NE(arrived.find(text), std::string::npos) << text;
    const std::string left = demo.out.substr(demo.out.find("=== The message that left"));
    EXPECT_NE(left.find("Subject: Lunch on Friday?"), std::string::npos) << left;
    EXPECT_NE(left.find("To: dana.fischer@example.com"), std::string::npos) << left;
}

}  // namespace
