// Sending through the loaded MAPI32.DLL as the conduit's outbox pass does: recipients by name,
// the embedded maildir: transport, SMTP to a real server, the sent copy, and the answers of the
// entry points the conduit only looks up.
#include <chrono>
#include <cstring>

#include "Composer.h"
#include "MessageReader.h"
#include "ProviderFixture.h"
#include "SmtpServer.h"

namespace {

using maildirtest::ProviderFixture;
using maildirtest::ReadAll;
using maildirtest::SmtpServer;
using namespace mapi;

// The outgoing message as the conduit fills it: recipients by name only.
struct Memo {
    std::vector<MapiRecipDesc> recipients;
    std::vector<std::string> names;
    std::string subject = "Lunch?";
    std::string text = "Noon at the caf\xE9 \x96 bring the \x80 5.\r\nPat\r\n";
    MapiRecipDesc originator{};
    MapiMessage message{};

    Memo(std::initializer_list<std::pair<ULONG, const char*>> to) {
        for (const auto& [recipClass, name] : to) names.emplace_back(name);
        for (size_t i = 0; i < names.size(); ++i) {
            MapiRecipDesc r{};
            r.ulRecipClass = to.begin()[i].first;
            recipients.push_back(r);
        }
    }
    lpMapiMessage Get() {
        for (size_t i = 0; i < names.size(); ++i) recipients[i].lpszName = names[i].data();
        message = MapiMessage{};
        message.lpszSubject = subject.data();
        message.lpszNoteText = text.data();
        message.lpszDateReceived = const_cast<char*>("1996/03/21 12:00");
        message.flFlags = MAPI_UNREAD;
        message.lpOriginator = &originator;
        message.nRecipCount = static_cast<ULONG>(recipients.size());
        message.lpRecips = recipients.data();
        return &message;
    }
};

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
    return files;
}

class ProviderSendTest : public ProviderFixture {
protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        const auto aliases = box_.Base() / "aliases";
        std::ofstream(aliases) << "# mutt aliases\n"
                                  "alias ann Ann Smith <ann@example.com>\n"
                                  "alias team ann@example.com, Bob <bob@example.com>\n"
                                  "alias bob2 Bob <bob@other.example>\n"
                                  "alias bob1 Bob <bob@example.com>\n";
        profile_.addressBook = aliases.string();
        WriteDefaultProfile();
    }
    maildir::ReadMessage OnlyDelivered() {
        const auto files = FilesIn(Outgoing() / "new");
        EXPECT_EQ(files.size(), 1u);
        maildir::ReadMessage m;
        if (!files.empty()) {
            EXPECT_TRUE(maildir::ParseMessage(ReadAll(files[0]), false, m));
        }
        return m;
    }
    // The one message the server received, given the envelope it should have come with; the sent
    // copy holds the same bytes (with local line ends). Empty when not exactly one came.
    std::string OnlyReceivedAsSent(const SmtpServer& server, const std::string& envelope) {
        const auto received = server.Received();
        const auto copies = FilesIn(std::filesystem::path(profile_.maildir) / ".Sent" / "cur");
        EXPECT_EQ(received.size(), 1u);
        EXPECT_EQ(copies.size(), 1u);
        if (received.size() != 1 || copies.size() != 1) return {};
        EXPECT_EQ(received[0].envelope, envelope);
        EXPECT_EQ(maildir::LocalLineEnds(received[0].bytes), ReadAll(copies[0]));
        return received[0].bytes;
    }
};

TEST_F(ProviderSendTest, SendsIntoTheMaildirTransportAndKeepsASentCopy) {
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    Memo out({{MAPI_TO, "ann"}, {MAPI_CC, "carol@example.net"}, {MAPI_BCC, "Ann Smith"}});
    ASSERT_EQ(mapi_.SendMail(session_, 0, out.Get(), 0, 0), SUCCESS_SUCCESS);
    const maildir::ReadMessage sent = OnlyDelivered();
    EXPECT_EQ(sent.subject, "Lunch?");
    EXPECT_EQ(sent.sender.address, "pat@example.org");
    EXPECT_EQ(sent.sender.name, "Pat Example");
    EXPECT_EQ(sent.text, "Noon at the caf\xC3\xA9 \xE2\x80\x93 bring the \xE2\x82\xAC 5.\nPat\n");
    ASSERT_EQ(sent.recipients.size(), 2u);  // the blind copy is in no header
    EXPECT_EQ(sent.recipients[0].who.address, "ann@example.com");
    EXPECT_EQ(sent.recipients[0].who.name, "Ann Smith");
    EXPECT_EQ(sent.recipients[1].who.address, "carol@example.net");
    const auto copies = FilesIn(std::filesystem::path(profile_.maildir) / ".Sent" / "cur");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].filename().string().substr(copies[0].filename().string().size() - 4), ":2,S");
    EXPECT_EQ(ReadAll(copies[0]), ReadAll(FilesIn(Outgoing() / "new")[0]));
}

TEST_F(ProviderSendTest, RecipientsThatCannotBeResolvedKeepTheMessageBack) {
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    struct Case {
        const char* what;
        ULONG recipClass;
        const char* name;
        ULONG result;
    };
    const Case cases[] = {
        {"a name nobody knows", MAPI_TO, "Uncle Bob", MAPI_E_UNKNOWN_RECIPIENT},
        {"a display name of two addresses", MAPI_TO, "bob", MAPI_E_AMBIGUOUS_RECIPIENT},
        {"an empty name", MAPI_TO, "", MAPI_E_UNKNOWN_RECIPIENT},
        {"no recipient class of sending", MAPI_ORIG, "ann", MAPI_E_BAD_RECIPTYPE},
    };
    for (const Case& c : cases) {
        Memo out({{MAPI_TO, "ann"}, {c.recipClass, c.name}});
        EXPECT_EQ(mapi_.SendMail(session_, 0, out.Get(), 0, 0), c.result) << c.what;
    }
    // A list separated by commas is one name that is no address; the report names the fix.
    testing::internal::CaptureStderr();
    Memo commas({{MAPI_TO, "ann@example.com, bob@example.com"}});
    EXPECT_EQ(mapi_.SendMail(session_, 0, commas.Get(), 0, 0), MAPI_E_UNKNOWN_RECIPIENT);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("separate recipients with semicolons (;)"), std::string::npos) << reported;
    Memo none({});
    EXPECT_EQ(mapi_.SendMail(session_, 0, none.Get(), 0, 0), MAPI_E_INVALID_RECIPS);
    EXPECT_TRUE(FilesIn(Outgoing() / "new").empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile_.maildir) / ".Sent"));
}

TEST_F(ProviderSendTest, AnAliasListSendsToEveryone) {
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    Memo out({{MAPI_TO, "TEAM"}});
    ASSERT_EQ(mapi_.SendMail(session_, 0, out.Get(), 0, 0), SUCCESS_SUCCESS);
    const maildir::ReadMessage sent = OnlyDelivered();
    ASSERT_EQ(sent.recipients.size(), 2u);
    EXPECT_EQ(sent.recipients[1].who.address, "bob@example.com");
}

// Files attached through MAPISendMail travel with the text under the name given (or the file's own
// name); a host path and a Windows path of the prefix both serve. An attachment that is not there
// keeps the whole message back.
TEST_F(ProviderSendTest, AttachedFilesTravelWithTheMessage) {
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    binary += "\r\n.\r\nFrom x\n";
    const auto scan = box_.Base() / "scan.bin";
    std::ofstream(scan, std::ios::binary) << binary;
    std::ofstream(prefix_.MakeDir("drive_c/temp") / "notes.txt") << "first\nsecond\n";
    std::string scanPath = scan.string(), notesPath = "C:\\temp\\notes.txt", shown = "Rapport \xE9t\xE9.bin";
    MapiFileDesc files[2]{};
    files[0].nPosition = 0xFFFFFFFF;
    files[0].lpszPathName = scanPath.data();
    files[0].lpszFileName = shown.data();
    files[1].nPosition = 0xFFFFFFFF;
    files[1].lpszPathName = notesPath.data();
    Memo out({{MAPI_TO, "ann"}});
    out.text = "See the files.\r\n";
    lpMapiMessage message = out.Get();
    message->nFileCount = 2;
    message->lpFiles = files;
    ASSERT_EQ(mapi_.SendMail(session_, 0, message, 0, 0), SUCCESS_SUCCESS);

    const auto delivered = FilesIn(Outgoing() / "new");
    ASSERT_EQ(delivered.size(), 1u);
    maildir::ReadMessage sent;
    ASSERT_TRUE(maildir::ParseMessage(ReadAll(delivered[0]), true, sent));
    EXPECT_EQ(sent.text, "See the files.\n");
    ASSERT_EQ(sent.attachments.size(), 2u);
    EXPECT_EQ(sent.attachments[0].fileName, "Rapport \xC3\xA9t\xC3\xA9.bin");
    EXPECT_EQ(sent.attachments[0].bytes, binary);
    EXPECT_EQ(sent.attachments[1].fileName, "notes.txt");
    EXPECT_EQ(sent.attachments[1].bytes, "first\nsecond\n");

    std::string missing = (box_.Base() / "gone.pdf").string();
    files[1].lpszPathName = missing.data();
    EXPECT_EQ(mapi_.SendMail(session_, 0, message, 0, 0), MAPI_E_ATTACHMENT_NOT_FOUND);
    EXPECT_EQ(FilesIn(Outgoing() / "new").size(), 1u);
    EXPECT_EQ(FilesIn(std::filesystem::path(profile_.maildir) / ".Sent" / "cur").size(), 1u);
}

TEST_F(ProviderSendTest, WithoutASessionTheDefaultProfileSends) {
    Memo out({{MAPI_TO, "ann"}});
    EXPECT_EQ(mapi_.SendMail(0, 0, out.Get(), 0, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(FilesIn(Outgoing() / "new").size(), 1u);
    EXPECT_EQ(mapi_.SendMail(12345, 0, out.Get(), 0, 0), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(mapi_.SendMail(0, 0, out.Get(), MAPI_DIALOG, 0), MAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(mapi_.SendMail(0, 0, nullptr, 0, 0), MAPI_E_FAILURE);
}

// The whole road through SMTP: what the server received is the sent copy, byte for byte (the
// copy has local line ends); a subject and a name carrying line breaks add no header and no
// recipient; a refused send leaves no sent copy.
TEST_F(ProviderSendTest, SmtpServerReceivesExactlyTheSentCopy) {
    SmtpServer server(box_.Base() / "smtp");
    profile_.transport = server.Url();
    WriteDefaultProfile();
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    Memo out({{MAPI_TO, "ann"}, {MAPI_BCC, "hidden@example.net"}});
    out.subject = "Hello\r\nBcc: victim@example.com";
    out.names[0] = "ann\r\nX-Injected: 1";  // not an alias now: a name that resolves to nobody
    EXPECT_EQ(mapi_.SendMail(session_, 0, out.Get(), 0, 0), MAPI_E_UNKNOWN_RECIPIENT);
    out.names[0] = "ann";
    out.text = "one\rtwo\nthree\r\n.\r\nQUIT\r\n";
    ASSERT_EQ(mapi_.SendMail(session_, 0, out.Get(), 0, 0), SUCCESS_SUCCESS);
    const std::string received = OnlyReceivedAsSent(server, "pat@example.org\nann@example.com\nhidden@example.net\n");
    ASSERT_FALSE(received.empty());
    for (size_t at = 0; (at = received.find('\n', at)) != std::string::npos; ++at) ASSERT_EQ(received[at - 1], '\r');
    const std::string headers = received.substr(0, received.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
    maildir::ReadMessage parsed;
    ASSERT_TRUE(maildir::ParseMessage(received, false, parsed));
    EXPECT_EQ(parsed.subject, "Hello  Bcc: victim@example.com");
    EXPECT_EQ(parsed.text, "one\ntwo\nthree\n.\nQUIT\n");

    profile_.transport = "smtp://127.0.0.1:1";  // nothing listens there
    WriteDefaultProfile();
    Memo later({{MAPI_TO, "ann"}});
    EXPECT_EQ(mapi_.SendMail(0, 0, later.Get(), 0, 0), MAPI_E_NETWORK_FAILURE);
    EXPECT_EQ(FilesIn(std::filesystem::path(profile_.maildir) / ".Sent" / "cur").size(), 1u);
}

// Implicit TLS (smtps://): the message leaves once the server's certificate checks out against the
// profile's CA file; before the profile names it, the server is not trusted, and nothing leaves and
// no sent copy is kept.
TEST_F(ProviderSendTest, SmtpsSendsOnlyToAServerTheProfileTrusts) {
    const maildirtest::TestCertificate certificate(box_.Base());
    SmtpServer server(box_.Base() / "smtp", {}, {}, certificate.cert, certificate.key, maildirtest::Tls::Implicit);
    ASSERT_EQ(server.Url().rfind("smtps://", 0), 0u);
    profile_.transport = server.Url();
    WriteDefaultProfile();
    Memo out({{MAPI_TO, "ann"}});
    EXPECT_EQ(mapi_.SendMail(0, 0, out.Get(), 0, 0), MAPI_E_NETWORK_FAILURE);
    EXPECT_TRUE(server.Received().empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile_.maildir) / ".Sent"));

    profile_.caFile = certificate.cert;
    WriteDefaultProfile();
    ASSERT_EQ(mapi_.SendMail(0, 0, out.Get(), 0, 0), SUCCESS_SUCCESS);
    EXPECT_FALSE(OnlyReceivedAsSent(server, "pat@example.org\nann@example.com\n").empty());
}

TEST_F(ProviderSendTest, ResolveNameAndTheEntryPointsWithoutADialog) {
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    lpMapiRecipDesc r = nullptr;
    ASSERT_EQ(mapi_.ResolveName(session_, 0, const_cast<char*>("ann"), 0, 0, &r), SUCCESS_SUCCESS);
    EXPECT_STREQ(r->lpszName, "Ann Smith");
    EXPECT_STREQ(r->lpszAddress, "ann@example.com");
    EXPECT_EQ(mapi_.FreeBuffer(r), SUCCESS_SUCCESS);
    struct Case {
        const char* name;
        ULONG result;
    };
    for (const Case& c : {Case{"nobody", MAPI_E_UNKNOWN_RECIPIENT}, Case{"bob", MAPI_E_AMBIGUOUS_RECIPIENT},
                          Case{"team", MAPI_E_AMBIGUOUS_RECIPIENT}}) {
        EXPECT_EQ(mapi_.ResolveName(session_, 0, const_cast<char*>(c.name), 0, 0, &r), c.result) << c.name;
        EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(mapi_.SendDocuments(0, const_cast<char*>(";"), const_cast<char*>("/tmp/x"), nullptr, 0),
              MAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(mapi_.SaveMail(session_, 0, nullptr, 0, 0, nullptr), MAPI_E_NOT_SUPPORTED);
    ULONG count = 7;
    lpMapiRecipDesc chosen = reinterpret_cast<lpMapiRecipDesc>(&count);
    EXPECT_EQ(mapi_.Address(session_, 0, nullptr, 1, nullptr, 0, nullptr, 0, 0, &count, &chosen), MAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(chosen, nullptr);
    MapiRecipDesc desc{};
    EXPECT_EQ(mapi_.Details(session_, 0, &desc, 0, 0), MAPI_E_NOT_SUPPORTED);
}

}  // namespace
