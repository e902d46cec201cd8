// The transports: a Maildir folder, a sendmail-compatible command, and SMTP against a real server
// on 127.0.0.1, with and without authentication; each failure comes back as its Simple MAPI code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "Composer.h"
#include "MaildirBuilder.h"
#include "Process.h"
#include "SmtpServer.h"
#include "Transport.h"

namespace {

using maildir::ComposedMessage;
using maildir::TransportSettings;
using maildirtest::ReadAll;
using maildirtest::SmtpServer;
using maildirtest::TempMaildir;

ComposedMessage Message(const std::vector<std::string>& recipients = {"ann@example.com", "eve@example.net"}) {
    maildir::OutgoingMessage m;
    m.from = {"Pat", "pat@example.org"};
    for (const std::string& r : recipients) m.recipients.push_back({maildir::RecipientClass::To, {r, r}});
    m.recipients.back().recipClass = maildir::RecipientClass::Bcc;
    m.subject = "Test";
    m.text = "Hello\r\n.\r\nnot the end\r\n";
    m.date = 1700000000;
    ComposedMessage c;
    std::string error;
    EXPECT_TRUE(maildir::ComposeMessage(m, c, error));
    return c;
}

TransportSettings Via(std::string destination, std::string user = {}, std::string passwordCommand = {}) {
    TransportSettings settings;
    settings.destination = std::move(destination);
    settings.user = std::move(user);
    settings.passwordCommand = std::move(passwordCommand);
    return settings;
}

std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
    return files;
}

TEST(TransportTest, MaildirDeliveryWritesOneFileIntoNew) {
    TempMaildir box;
    const auto target = box.Base() / "Outgoing";  // made on first use
    const ComposedMessage c = Message();
    std::string error;
    ASSERT_EQ(maildir::Deliver(Via("maildir:" + target.string()), c, error), mapi::SUCCESS_SUCCESS) << error;
    const auto files = Files(target / "new");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadAll(files[0]), maildir::LocalLineEnds(c.bytes));
    EXPECT_TRUE(Files(target / "tmp").empty());
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string unique;
    ASSERT_EQ(maildir::WriteToMaildir(target, c.bytes, "S", error, &unique), mapi::SUCCESS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(target / "cur" / (unique + ":2,S")));
    EXPECT_EQ(maildir::Deliver(Via("maildir:"), c, error), mapi::MAPI_E_FAILURE);
    EXPECT_EQ(maildir::Deliver(Via("maildir:/proc/no-such/x"), c, error), mapi::MAPI_E_FAILURE);
}

// A sendmail stand-in: a script that records its arguments (one a line) and runs body on the message.
std::string Recorder(const TempMaildir& box, const std::string& body) {
    const auto script = box.Base() / "sendmail";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (box.Base() / "args").string() << "'\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

// The command gets the message on its input and every envelope recipient (the Bcc one too, whom
// the message does not name) as an argument after "-i --"; a -t in the configured command is left
// out, as beside it some commands ignore the arguments or drop the Bcc.
TEST(TransportTest, SendmailCommandGetsTheMessageOnItsInputAndTheRecipientsAsArguments) {
    TempMaildir box;
    const auto out = box.Base() / "piped";
    const ComposedMessage c = Message();
    const std::string recorder = Recorder(box, "cat > '" + out.string() + "'");
    for (const std::string options : {"", " -t", " -ti -f pat@example.org", " -it", " -t -i"}) {
        SCOPED_TRACE(options);
        std::string error;
        ASSERT_EQ(maildir::Deliver(Via(recorder + options), c, error), mapi::SUCCESS_SUCCESS) << error;
        EXPECT_EQ(ReadAll(out), maildir::LocalLineEnds(c.bytes));
        const std::string args = ReadAll(box.Base() / "args");
        EXPECT_EQ(args.substr(args.find("-i\n--\n")), "-i\n--\nann@example.com\neve@example.net\n");
        EXPECT_EQ(args.find("-t"), std::string::npos) << args;
        EXPECT_EQ(args.find("-f\npat@example.org\n") != std::string::npos, options.find("-f") != std::string::npos) << args;
    }
    EXPECT_EQ(ReadAll(out).find("eve@example.net"), std::string::npos);  // the Bcc recipient only in the envelope

    struct Case {
        const char* what;
        std::string command;
    };
    const Case failures[] = {
        {"failing exit status", "cat >/dev/null; exit 75"},
        {"no such program", "/no/such/sendmail"},
        {"stops reading at once", "exit 1"},
    };
    std::string error;
    for (const Case& f : failures) {
        EXPECT_EQ(maildir::Deliver(Via(f.command), c, error), mapi::MAPI_E_FAILURE) << f.what;
        EXPECT_FALSE(error.empty()) << f.what;
    }
}

// A sendmail-compatible command given without -i stops reading at a line holding only "." (and
// delivers what it read); the message's own dot line must not cut it short.
TEST(TransportTest, ASendmailCommandWithoutDashITakesTheWholeMessage) {
    TempMaildir box;
    const auto out = box.Base() / "piped";
    const ComposedMessage c = Message();
    std::string error;
    const TransportSettings withoutI = Via(Recorder(box, "awk '$0 == \".\" { exit } { print }' > '" + out.string() + "'"));
    ASSERT_EQ(maildir::Deliver(withoutI, c, error), mapi::SUCCESS_SUCCESS) << error;
    EXPECT_EQ(ReadAll(out), maildir::LocalLineEnds(c.bytes));
    maildir::ReadMessage back;
    ASSERT_TRUE(maildir::ParseMessage(ReadAll(out), false, back));
    EXPECT_EQ(back.text, "Hello\n.\nnot the end\n");
}

TEST(TransportTest, AStuckCommandIsStoppedAtItsTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    const maildir::CommandResult r = maildir::RunCommand("sleep 30", std::string(1 << 20, 'x'), 1, false);
    EXPECT_EQ(r.outcome, maildir::CommandResult::Outcome::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const maildir::CommandResult echo = maildir::RunCommand("tr a-z A-Z", "abc", 10, true);
    EXPECT_TRUE(echo.Succeeded());
    EXPECT_EQ(echo.output, "ABC");
}

TEST(TransportTest, SmtpDeliversTheMessageByteForByte) {
    TempMaildir box;
    SmtpServer server(box.Base() / "smtp");
    const ComposedMessage c = Message();
    std::string error;
    ASSERT_EQ(maildir::Deliver(Via(server.Url()), c, error), mapi::SUCCESS_SUCCESS) << error;
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, c.bytes);  // dot-stuffing undone by the server
    EXPECT_EQ(received[0].envelope, "pat@example.org\nann@example.com\neve@example.net\n");
}

TEST(TransportTest, SmtpFailuresMapToTheirCodes) {
    TempMaildir box;
    SmtpServer server(box.Base() / "smtp");
    std::string error;
    EXPECT_EQ(maildir::Deliver(Via(server.Url()), Message({"nobody@refused.example", "x@example.com"}), error),
              mapi::MAPI_E_UNKNOWN_RECIPIENT) << error;
    TransportSettings tls = Via(server.Url());
    tls.requireTls = true;  // the server offers no STARTTLS: nothing may go out in the clear
    EXPECT_EQ(maildir::Deliver(tls, Message(), error), mapi::MAPI_E_NETWORK_FAILURE) << error;
    EXPECT_TRUE(server.Received().empty());
    EXPECT_EQ(maildir::Deliver(Via("smtp://127.0.0.1:1"), Message(), error), mapi::MAPI_E_NETWORK_FAILURE) << error;
}

// STARTTLS asked for and offered: the message goes over TLS once the server's certificate checks
// out against the profile's authorities, and not at all when it does not.
TEST(TransportTest, SmtpStartTlsWhenRequired) {
    TempMaildir box;
    const maildirtest::TestCertificate certificate(box.Base());
    SmtpServer server(box.Base() / "smtp", {}, {}, certificate.cert, certificate.key);
    std::string error;
    TransportSettings trusted = Via(server.Url());
    trusted.requireTls = true;
    trusted.caFile = certificate.cert;
    ASSERT_EQ(maildir::Deliver(trusted, Message(), error), mapi::SUCCESS_SUCCESS) << error;
    TransportSettings untrusted = Via(server.Url());  // the system's authorities know no such server
    untrusted.requireTls = true;
    EXPECT_EQ(maildir::Deliver(untrusted, Message(), error), mapi::MAPI_E_NETWORK_FAILURE) << error;
    EXPECT_EQ(server.Received().size(), 1u);
}

TEST(TransportTest, SmtpAuthenticationWithNetrcOrPasswordCommand) {
    TempMaildir box;
    SmtpServer server(box.Base() / "smtp", "pat", "s3cret");
    std::string error;
    const auto netrc = box.Base() / "netrc";
    std::ofstream(netrc) << "machine 127.0.0.1 login pat password s3cret\n";
    ::chmod(netrc.c_str(), 0600);

    TransportSettings byNetrc = Via(server.Url());
    byNetrc.netrcFile = netrc.string();
    EXPECT_EQ(maildir::Deliver(byNetrc, Message(), error), mapi::SUCCESS_SUCCESS) << error;

    TransportSettings byCommand = Via(server.Url(), "pat", "echo s3cret");
    EXPECT_EQ(maildir::Deliver(byCommand, Message(), error), mapi::SUCCESS_SUCCESS) << error;

    TransportSettings wrong = Via(server.Url(), "pat", "echo guess");
    EXPECT_EQ(maildir::Deliver(wrong, Message(), error), mapi::MAPI_E_LOGON_FAILURE) << error;
    TransportSettings brokenCommand = Via(server.Url(), "pat", "exit 1");
    EXPECT_EQ(maildir::Deliver(brokenCommand, Message(), error), mapi::MAPI_E_LOGON_FAILURE) << error;
    TransportSettings none = Via(server.Url());
    none.netrcFile = (box.Base() / "missing").string();
    EXPECT_NE(maildir::Deliver(none, Message(), error), mapi::SUCCESS_SUCCESS);
    EXPECT_EQ(server.Received().size(), 2u);
}

// STARTTLS is required whenever credentials would go to another machine, so a password never
// crosses the network in clear; a relay without authentication, and this machine, may go plain.
TEST(TransportTest, TlsRequiredWheneverCredentialsLeaveThisMachine) {
    TempMaildir box;
    const std::string netrc = (box.Base() / "netrc").string();
    std::ofstream(netrc) << "machine mail.example.org login pat password s3cret\n";
    struct Case {
        const char* destination;
        const char* user;
        const char* passwordCommand;
        bool netrcFile;
        bool required;
    };
    const Case cases[] = {
        {"smtp://relay.example.org:25", "", "", false, false},      // no credentials at all
        {"smtp://relay.example.org:25", "", "", true, false},       // netrc names another host
        {"smtp://mail.example.org:587", "", "", true, true},        // netrc has this host's password
        {"smtp://pat@mail.example.org:587", "", "", false, true},   // user in the URL
        {"smtp://mail.example.org:587", "pat", "", false, true},    // user in the profile
        {"smtp://mail.example.org:587", "", "pass show", false, true},
        {"smtp://127.0.0.1:2525", "pat", "echo s3cret", false, false},  // this machine
        {"smtp://localhost:2525", "pat", "", false, false},
        {"smtp://[::1]:2525", "pat", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " user=" + c.user + " command=" + c.passwordCommand);
        TransportSettings settings = Via(c.destination, c.user, c.passwordCommand);
        settings.netrcFile = c.netrcFile ? netrc : (box.Base() / "missing").string();
        EXPECT_EQ(maildir::TlsRequired(settings), c.required);
        settings.requireTls = true;
        EXPECT_TRUE(maildir::TlsRequired(settings));
    }
}

}  // namespace
