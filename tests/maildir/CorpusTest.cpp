// Real mail from a public corpus (the messages of Python's email tests, which Debian ships in
// libpython3.11-testsuite) delivered into a Maildir and read through the loaded provider as the
// conduit reads it: a table of hand-checked messages, and every message of the corpus held to an
// independent reading by Python's own email package.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "Charset.h"
#include "ProviderFixture.h"

namespace {

using maildirtest::ProviderFixture;
using maildirtest::ReadAll;
using namespace mapi;

constexpr char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";
constexpr char kCorpusPackage[] = "libpython3.11-testsuite";

// What the provider gave for one message, Windows-1252 as on the handheld.
struct Reading {
    ULONG code = MAPI_E_FAILURE;
    std::string subject;
    bool hasOriginator = false;
    std::string name;
    std::string address;
    bool hasText = false;
    std::string text;
};

class CorpusTest : public ProviderFixture {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(kCorpus))
            GTEST_SKIP() << kCorpus << " is missing (Debian package " << kCorpusPackage << ")";
        ProviderFixture::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt") files_.push_back(name);
        }
        std::sort(files_.begin(), files_.end());
        ASSERT_GE(files_.size(), 40u) << kCorpus;
        // Delivered one second apart in the corpus's order.
        for (size_t i = 0; i < files_.size(); ++i) {
            const std::string id = std::to_string(1700000000 + i) + "." + files_[i].substr(0, files_[i].size() - 4);
            box_.Put(id, ReadAll(std::filesystem::path(kCorpus) / files_[i]), "", true);
            ids_[files_[i]] = id;
        }
        ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    }

    // Reads a message with the conduit's flags: peeking, attachments suppressed.
    Reading Read(const std::string& file) {
        Reading r;
        lpMapiMessage m = nullptr;
        r.code = mapi_.ReadMail(session_, 0, const_cast<char*>(ids_.at(file).c_str()), MAPI_PEEK | MAPI_SUPPRESS_ATTACH,
                                0, &m);
        if (m == nullptr) return r;
        r.subject = m->lpszSubject != nullptr ? m->lpszSubject : "";
        if (m->lpOriginator != nullptr) {
            r.hasOriginator = true;
            r.name = m->lpOriginator->lpszName != nullptr ? m->lpOriginator->lpszName : "";
            r.address = m->lpOriginator->lpszAddress != nullptr ? m->lpOriginator->lpszAddress : "";
        }
        if (m->lpszNoteText != nullptr) {
            r.hasText = true;
            r.text = m->lpszNoteText;
        }
        EXPECT_EQ(mapi_.FreeBuffer(m), SUCCESS_SUCCESS) << file;
        return r;
    }

    std::vector<std::string> files_;
    std::map<std::string, std::string> ids_;  // corpus file name -> message identifier
};

TEST_F(CorpusTest, HandCheckedMessagesReadAsTheyShould) {
    struct Case {
        const char* file;
        const char* what;
        const char* subject;  // Windows-1252, all of it
        const char* name;     // nullptr: no originator
        const char* address;
        const char* text;  // nullptr: no text; otherwise how the text starts, CR LF line ends
    };
    const Case cases[] = {
        {"msg_01.txt", "plain 7bit; the comment after the address is the name", "This is a test message", "John X. Doe",
         "bbb@ddd.com", "\r\nHi,\r\n\r\nDo you like this message?\r\n\r\n-Me\r\n"},
        {"msg_02.txt", "a digest: the first text part", "Ppp digest, Vol 1 #2 - 5 msgs", "ppp-request@zzz.org",
         "ppp-request@zzz.org", "Send Ppp mailing list submissions to\r\n\tppp@zzz.org\r\n"},
        {"msg_07.txt", "multipart/mixed beside a base64 image", "Here is your dingus fish", "Barry",
         "barry@digicool.com", "Hi there,\r\n\r\nThis is the dingus fish.\r\n"},
        {"msg_10.txt", "7bit, quoted-printable and base64 parts: the first plain one", "Lyrics", "Barry Warsaw",
         "barry@python.org", "This is a 7bit encoded message.\r\n"},
        {"msg_14.txt", "a Content-Type without a subtype reads as plain text", "This is a test message",
         "John X. Doe", "bbb@ddd.com", "\r\nHi,\r\n\r\nI'm sorry but I'm using a drainbread ISP"},
        {"msg_15.txt", "multipart/alternative in quoted-printable ISO-8859-1; no name", "XX", "xx@xx.dk", "xx@xx.dk",
         "Some removed test. \r\n"},
        {"msg_16.txt", "a delivery report: its own text, not the returned message's",
         "Delivery Notification: Delivery has failed", "Internet Mail Delivery", "postmaster@ucla.edu",
         "This report relates to a message you sent with the following header fields:\r\n"},
        {"msg_17.txt", "a multipart whose boundary never comes: the body as it stands", "Here is your dingus fish",
         "Barry", "barry@digicool.com", "Hi there,\r\n\r\nThis is the dingus fish.\r\n\r\n[Non-text (image/gif)"},
        {"msg_19.txt", "no header at all", nullptr, nullptr, nullptr, nullptr},
        {"msg_27.txt", "a folded subject keeps its tabs", "bug demonstration\t12345678911234567892", "Anne P. Erson",
         "aperson@dom.ain", "test\r\n"},
        {"msg_32.txt", "the charset given in the RFC 2231 form", "Re: Limiting Perl CPU Utilization...", "Anne Person",
         "aperson@example.com", "Some message.\r\n"},
        {"msg_33.txt", "multipart/signed, quoted-printable", "Re: Limiting Perl CPU Utilization...", "Anne Person",
         "aperson@example.com", "part 1\r\n"},
        {"msg_37.txt", "no text/plain or text/html part: its parts named; no sender", "", nullptr, nullptr,
         "[Attachment: unnamed, 5 bytes]\r\n[Attachment: unnamed, 5 bytes]\r\n[Attachment: unnamed, 5 bytes]\r\n"},
        {"msg_41.txt", "multipart/alternative without a boundary", "64423", "Allison Dunlap", "xxx@example.com",
         "Blah blah blah\r\n"},
        {"msg_45.txt", "multipart/signed: the signed text, not the signature", "test", "foo@bar.baz", "foo@bar.baz",
         "This is the signed contents.\r\n"},
        {"msg_46.txt", "the whole body a forwarded message: its text", "GroupwiseForwardingTest", "Sender",
         "sender@example.net", "Testing email forwarding with Groupwise 1.2.2010\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const Reading r = Read(c.file);
        if (c.subject == nullptr) {
            EXPECT_EQ(r.code, MAPI_E_INVALID_MESSAGE);
            continue;
        }
        ASSERT_EQ(r.code, SUCCESS_SUCCESS);
        EXPECT_EQ(r.subject.substr(0, std::strlen(c.subject)), c.subject);
        ASSERT_EQ(r.hasOriginator, c.name != nullptr);
        if (c.name != nullptr) {
            EXPECT_EQ(r.name, c.name);
            EXPECT_EQ(r.address, c.address);
        }
        ASSERT_EQ(r.hasText, c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(r.text.substr(0, std::strlen(c.text)), c.text);
        }
    }
}

std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

// Python's reading of each file: subject, sender's name and address, in UTF-8.
std::map<std::string, std::vector<std::string>> PythonReading(const std::vector<std::string>& files) {
    std::string command = std::string("/usr/bin/python3 '") + TERVANO_CORPUS_SCRIPT + "'";
    for (const std::string& f : files) command += std::string(" '") + kCorpus + "/" + f + "'";
    std::map<std::string, std::vector<std::string>> readings;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return readings;
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    for (size_t at = 0; at < output.size();) {
        const size_t end = std::min(output.find('\n', at), output.size());
        std::vector<std::string> fields;
        for (size_t from = at; from <= end;) {
            const size_t tab = std::min(output.find('\t', from), end);
            fields.push_back(Unescaped(output.substr(from, tab - from)));
            from = tab + 1;
        }
        if (fields.size() == 4) readings[fields[0]] = {fields[1], fields[2], fields[3]};
        at = end + 1;
    }
    return readings;
}

TEST_F(CorpusTest, EveryMessageAgreesWithPythonsReading) {
    // Where the two readings differ for a reason, the file and the reason; nothing else may differ.
    const std::map<std::string, const char*> invalid = {
        {"msg_19.txt", "no header at all: the file starts with body text, so nothing of a message can be read"},
    };
    const std::map<std::string, const char*> noOriginator = {
        {"msg_43.txt", "From: MAILER DAEMON <>: the null address is no mailbox, so there is no originator"},
    };

    // The walk finds every message once, in delivery order, and passes over the files that are none.
    std::vector<std::string> walked;
    char seed[kLongMessageIdLength + 1] = "";
    char found[kLongMessageIdLength + 1] = "";
    while (mapi_.FindNext(session_, 0, nullptr, seed, MAPI_LONG_MSGID, 0, found) == SUCCESS_SUCCESS) {
        walked.push_back(found);
        std::strcpy(seed, found);
    }
    std::vector<std::string> delivered;
    for (const std::string& f : files_)
        if (!invalid.contains(f)) delivered.push_back(ids_.at(f));
    EXPECT_EQ(walked, delivered);

    const auto python = PythonReading(files_);
    ASSERT_EQ(python.size(), files_.size()) << "/usr/bin/python3 " << TERVANO_CORPUS_SCRIPT;
    for (const std::string& file : files_) {
        SCOPED_TRACE(file);
        const Reading r = Read(file);
        if (const auto why = invalid.find(file); why != invalid.end()) {
            EXPECT_EQ(r.code, MAPI_E_INVALID_MESSAGE) << why->second;
            continue;
        }
        ASSERT_EQ(r.code, SUCCESS_SUCCESS);
        const std::vector<std::string>& py = python.at(file);
        EXPECT_EQ(r.subject, maildir::Utf8ToCp1252(py[0]));
        if (const auto why = noOriginator.find(file); why != noOriginator.end()) {
            EXPECT_FALSE(r.hasOriginator) << why->second;
            continue;
        }
        ASSERT_EQ(r.hasOriginator, !py[2].empty()) << "Python: " << py[1] << " <" << py[2] << ">";
        if (!r.hasOriginator) continue;
        // Without a display name the address stands in for it.
        EXPECT_EQ(r.name, maildir::Utf8ToCp1252(py[1].empty() ? py[2] : py[1]));
        EXPECT_EQ(r.address, maildir::Utf8ToCp1252(py[2]));
    }
}

}  // namespace
