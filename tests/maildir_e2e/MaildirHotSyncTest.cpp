// Whole HotSyncs through `tervano sync` with the Maildir provider: mail in the Maildir arrives as
// memos, an Outbox memo leaves through SMTP and moves to Sent, and the next HotSync takes and
// sends nothing again; a message too long for 16 memos or too big for the handheld holds back
// none of the mail behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "Composer.h"
#include "MaildirBuilder.h"
#include "MessageReader.h"
#include "MiniJson.h"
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
        for (const std::string& a : args) line.append(" ").append(Quote(a));
        const fs::path out = box_.Base() / "out";
        line.append(" </dev/null >").append(Quote(out.string())).append(" 2>&1");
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
    // The texts of the memos in a category, deleted ones too, from `handheld list --json`.
    std::vector<std::string> MemoTexts(const std::string& category) {
        const Result listed = Handheld({"list", "--category", category, "--all", "--json"});
        const std::optional<tervano::test::Json> memos = tervano::test::JsonReader::Parse(listed.out);
        EXPECT_TRUE(memos.has_value()) << listed.out;
        std::vector<std::string> texts;
        if (memos) {
            for (const tervano::test::Json& memo : memos->items) texts.push_back(memo["text"].text);
        }
        return texts;
    }
    // Set up by `tervano setup --maildir` alone (outgoing mail to the Maildir's .Outgoing folder) and
    // a device image (init takes initOptions, such as a storage limit), past its first (slow) HotSync.
    void SetUpMailAndDevice(const std::vector<std::string>& initOptions = {}) {
        const Result setup = Run({"setup", "--maildir", box_.Root().string(), "--from", "Pat <pat@example.org>"});
        ASSERT_EQ(setup.status, 0) << setup.out;
        std::vector<std::string> init = {"init", "--user", "Tester"};
        init.insert(init.end(), initOptions.begin(), initOptions.end());
        ASSERT_EQ(Handheld(init).status, 0);
        for (const char* category : {"Inbox", "Outbox", "Sent"}) ASSERT_EQ(Handheld({"category", "add", category}).status, 0);
        const Result slow = Run({"sync", "--device", device_.string()});  // a slow sync: no mail yet
        ASSERT_EQ(slow.status, 0) << slow.out;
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

// Counts the memos whose first line names subject.
size_t CountHeadlined(const std::vector<std::string>& texts, const std::string& subject) {
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(),
                                             [&](const std::string& t) { return t.rfind(subject, 0) == 0; }));
}

// A 2 MB message ahead of a small one: one HotSync writes the big one as 16 memos, the last ending
// with the line that says how much of it stayed on the desktop, and the small one arrives behind it.
TEST_F(MaildirHotSync, BigMessageArrivesAsSixteenMemosAndTheNextOneToo) {
    std::string big = "From: Ann <ann@example.com>\nSubject: Big one\n\n";
    while (big.size() < (2u << 20)) big += "All work and no play makes a long message.\n";
    box_.Put("1700000000.big", big, "", true);
    box_.Put("1700000100.small", "From: Bob <bob@example.com>\nSubject: Small one\n\nJust this.\n", "", true);
    ASSERT_NO_FATAL_FAILURE(SetUpMailAndDevice());

    const Result sync = Run({"sync", "--device", device_.string()});
    ASSERT_EQ(sync.status, 0) << sync.out;
    const std::vector<std::string> inbox = MemoTexts("Inbox");
    EXPECT_EQ(CountHeadlined(inbox, "Big one"), 16u);
    EXPECT_EQ(CountHeadlined(inbox, "Small one"), 1u);
    ASSERT_EQ(CountHeadlined(inbox, "Big one (Part 16 of 16)\n"), 1u);
    const std::string& last = *std::find_if(inbox.begin(), inbox.end(), [](const std::string& t) {
        return t.rfind("Big one (Part 16 of 16)\n", 0) == 0;
    });
    const size_t note = last.rfind("\n[");
    ASSERT_NE(note, std::string::npos) << last;
    const std::string line = last.substr(note + 1);
    EXPECT_NE(line.find(" KB more of this message are only on the desktop.]"), std::string::npos) << line;
    // The provider hands over the first 1 MB of a message's text; 16 memos of 4 KB carry 64 KB of it.
    const long kilobytes = std::strtol(line.c_str() + 1, nullptr, 10);
    EXPECT_GE(kilobytes, 1024 - 64) << line;
    EXPECT_LE(kilobytes, 1024) << line;
}

// On a handheld too small for it, a big message is refused whole at one HotSync, tried again at
// the next and then passed over, named in the log, so that the mail behind it arrives; no memo of
// it is ever left behind.
TEST_F(MaildirHotSync, MessageTooBigForTheHandheldIsPassedOverAtTheSecondHotSync) {
    std::string big = "From: Ann <ann@example.com>\nSubject: Too big\n\n";
    while (big.size() < 40000) big += "A line that fills the handheld.\n";
    box_.Put("1700000000.big", big, "", true);
    box_.Put("1700000100.small", "From: Bob <bob@example.com>\nSubject: Behind it\n\nJust this.\n", "", true);
    ASSERT_NO_FATAL_FAILURE(SetUpMailAndDevice({"--capacity", "16"}));

    const Result first = Run({"sync", "--device", device_.string()});
    EXPECT_NE(first.out.find("The Pilot is full."), std::string::npos) << first.out;
    std::vector<std::string> inbox = MemoTexts("Inbox");
    EXPECT_EQ(CountHeadlined(inbox, "Too big"), 0u) << first.out;
    EXPECT_EQ(CountHeadlined(inbox, "Behind it"), 0u);  // the pass stops at the refused message

    const Result second = Run({"sync", "--device", device_.string()});
    EXPECT_NE(second.out.find("The Pilot is full."), std::string::npos) << second.out;  // tried again
    inbox = MemoTexts("Inbox");
    EXPECT_EQ(CountHeadlined(inbox, "Too big"), 0u) << second.out;
    EXPECT_EQ(CountHeadlined(inbox, "Behind it"), 1u) << second.out;
    const std::string passedOver = "The message \"Too big\" did not fit on the Pilot at";
    EXPECT_EQ(first.out.find(passedOver), std::string::npos) << first.out;  // tried again before passing over
    EXPECT_NE(second.out.find(passedOver), std::string::npos) << second.out;
    const std::string log = Run({"log"}).out;
    EXPECT_NE(log.find(passedOver), std::string::npos) << log;

    const Result third = Run({"sync", "--device", device_.string()});
    EXPECT_EQ(third.status, 0) << third.out;
    EXPECT_EQ(third.out.find("Too big"), std::string::npos) << third.out;  // not tried again
    EXPECT_EQ(MemoTexts("Inbox"), inbox);
    EXPECT_TRUE(fs::exists(box_.Root() / "new" / "1700000000.big"));  // it stays in the mail system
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
    // The demo's output is long; its end says what went wrong.
    ASSERT_EQ(demo.status, 0) << demo.out.substr(demo.out.size() > 1500 ? demo.out.size() - 1500 : 0);
    const std::string arrived = demo.out.substr(demo.out.find("=== Mail that arrived"));
    for (const char* text : {"This week at the library", "Pozdrowienia z Lodzi", "Booking confirmed",
                             "(Part 3 of 3)", "Quarterly figures attached"})
        EXPECT_NE(arrived.find(text), std::string::npos) << text;
    const std::string left = demo.out.substr(demo.out.find("=== The message that left"));
    EXPECT_NE(left.find("Subject: Lunch on Friday?"), std::string::npos) << left;
    EXPECT_NE(left.find("To: dana.fischer@example.com"), std::string::npos) << left;
}

}  // namespace
