// The provider's logon, find-next, read, delete and free, called through the loaded MAPI32.DLL
// the way the conduit's receive pass calls them.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ProviderFixture.h"
#include "win/Time.h"

namespace {

using maildirtest::ProviderFixture;
using maildirtest::ReadAll;
using namespace mapi;

constexpr char kSimple[] =
    "From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.fr>\n"
    "To: Pat Example <pat@example.org>, Ann <ann@example.com>\n"
    "Cc: bob@example.com\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9_=E2=80=90_menu?=\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n\n"
    "Line one =E2=80=A6 =E6=97=A5\nLine two\n";

class ProviderReceiveTest : public ProviderFixture {
protected:
    // The identifiers find-next gives from the start, with these flags.
    std::vector<std::string> Walk(FLAGS flags) {
        std::vector<std::string> ids;
        char seed[kLongMessageIdLength + 1] = "";
        char found[kLongMessageIdLength + 1] = "";
        ULONG r;
        while ((r = mapi_.FindNext(session_, 0, const_cast<char*>(""), seed, flags, 0, found)) == SUCCESS_SUCCESS) {
            ids.push_back(found);
            std::strcpy(seed, found);
        }
        EXPECT_EQ(r, MAPI_E_NO_MESSAGES);
        return ids;
    }
    lpMapiMessage Read(const char* id, FLAGS flags) {
        lpMapiMessage m = nullptr;
        EXPECT_EQ(mapi_.ReadMail(session_, 0, const_cast<char*>(id), flags, 0, &m), SUCCESS_SUCCESS) << id;
        return m;
    }
};

TEST_F(ProviderReceiveTest, LogonChoosesTheProfile) {
    maildir::Profile other = profile_;
    ASSERT_EQ(maildir::WriteProfile("Other", other, false), "");
    maildir::Profile broken = profile_;
    broken.maildir = (box_.Base() / "no-maildir").string();
    ASSERT_EQ(maildir::WriteProfile("Broken", broken, false), "");
    struct Case {
        const char* what;
        const char* profile;
        FLAGS flags;
        ULONG result;
    };
    const Case cases[] = {
        {"the default profile", nullptr, MAPI_USE_DEFAULT, SUCCESS_SUCCESS},
        {"a profile by name", "Other", 0, SUCCESS_SUCCESS},
        {"an unknown profile", "Nobody", 0, MAPI_E_LOGON_FAILURE},
        {"a profile whose Maildir is missing", "Broken", 0, MAPI_E_LOGON_FAILURE},
        {"no name, no default, no dialog", nullptr, 0, MAPI_E_LOGON_FAILURE},
    };
    for (const Case& c : cases) {
        LHANDLE session = 0;
        EXPECT_EQ(mapi_.Logon(0, const_cast<char*>(c.profile), nullptr, c.flags, 0, &session), c.result) << c.what;
        EXPECT_EQ(session != 0, c.result == SUCCESS_SUCCESS) << c.what;
        if (session != 0) {
            EXPECT_EQ(mapi_.Logoff(session, 0, 0, 0), SUCCESS_SUCCESS);
            EXPECT_EQ(mapi_.Logoff(session, 0, 0, 0), MAPI_E_INVALID_SESSION);
        }
    }
    EXPECT_EQ(mapi_.Logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, 0, nullptr), MAPI_E_FAILURE);
}

// The conduit asks for the logon dialog (0x03) when it does not use the default profile. Without a
// terminal (a HotSync started from the desktop, not a shell) the logon fails cleanly at once.
TEST_F(ProviderReceiveTest, LogonDialogWithoutATerminalFailsCleanly) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();  // no controlling terminal any more
        LHANDLE session = 0;
        ::_exit(static_cast<int>(mapi_.Logon(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &session)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<ULONG>(WEXITSTATUS(status)), MAPI_E_LOGON_FAILURE);
}

// On a terminal the logon dialog asks for the profile: a name, Enter for the default, or the end of
// input to cancel (the conduit then ends the exchange quietly).
TEST_F(ProviderReceiveTest, LogonDialogOnATerminalAsksForTheProfile) {
    ASSERT_EQ(maildir::WriteProfile("Other", profile_, false), "");
    struct Case {
        const char* what;
        const char* typed;
        ULONG result;
    };
    const Case cases[] = {
        {"a profile by name", "Other\n", SUCCESS_SUCCESS},
        {"Enter takes the default", "\n", SUCCESS_SUCCESS},
        {"an unknown name", "Nobody\n", MAPI_E_LOGON_FAILURE},
        {"the end of input cancels", "\x04", MAPI_USER_ABORT},
    };
    for (const Case& c : cases) {
        int terminal = -1;
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            LHANDLE session = 0;
            const ULONG r = mapi_.Logon(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &session);
            ::_exit(static_cast<int>(r == SUCCESS_SUCCESS && session == 0 ? 99 : r));
        }
        std::string shown;
        char buffer[256];
        for (pollfd p{terminal, POLLIN, 0}; shown.find(": ") == std::string::npos && ::poll(&p, 1, 5000) > 0;) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_NE(shown.find("Mail profile [Default]: "), std::string::npos) << c.what << ": " << shown;
        ASSERT_EQ(::write(terminal, c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(terminal);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(static_cast<ULONG>(WEXITSTATUS(status)), c.result) << c.what;
    }
}

// The fetch runs at every logon, forced or not; one that fails or hangs is stopped in time and
// the logon goes on with the Maildir as it is.
TEST_F(ProviderReceiveTest, EveryLogonRunsTheFetchCommandAndAFailedFetchOnlyWarns) {
    profile_.fetchCommand = "printf 'Subject: fetched\\n\\nhi\\n' > '" + (box_.Root() / "new" / "1700000000.fetched").string() + "'";
    WriteDefaultProfile();
    ASSERT_EQ(LogOn(MAPI_USE_DEFAULT), SUCCESS_SUCCESS);
    EXPECT_EQ(Walk(MAPI_LONG_MSGID), (std::vector<std::string>{"1700000000.fetched"}));  // in this session's index
    mapi_.Logoff(session_, 0, 0, 0);
    session_ = 0;

    struct Case {
        const char* what;
        std::string command;
    };
    const Case failures[] = {{"a failing fetch", "exit 3"}, {"a fetch that hangs", "sleep 60"}};
    profile_.fetchTimeout = 1;
    for (const Case& f : failures) {
        profile_.fetchCommand = f.command;
        WriteDefaultProfile();
        const auto start = std::chrono::steady_clock::now();
        LHANDLE session = 0;
        EXPECT_EQ(mapi_.Logon(0, nullptr, nullptr, MAPI_USE_DEFAULT | MAPI_FORCE_DOWNLOAD, 0, &session), SUCCESS_SUCCESS)
            << f.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << f.what;
        session_ = session;
        EXPECT_EQ(Walk(MAPI_LONG_MSGID), (std::vector<std::string>{"1700000000.fetched"})) << f.what;
        mapi_.Logoff(session, 0, 0, 0);
        session_ = 0;
    }
}

TEST_F(ProviderReceiveTest, FindNextWalksInDeliveryOrderWithTheAskedIdentifiers) {
    box_.Put("1700000200.b", "Subject: b\n\n", "", true);
    box_.Put("1700000100.a", "Subject: a\n\n", "S");
    box_.Put("1700000300.c", "Subject: c\n\n", "T");
    box_.Put("1700000400.d", "Subject: d\n\n", "FR");
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    EXPECT_EQ(Walk(MAPI_LONG_MSGID), (std::vector<std::string>{"1700000100.a", "1700000200.b", "1700000400.d"}));
    EXPECT_EQ(Walk(MAPI_LONG_MSGID | MAPI_UNREAD_ONLY), (std::vector<std::string>{"1700000200.b", "1700000400.d"}));
    const std::vector<std::string> shortIds = Walk(0);  // the conduit's fallback asks without 0x4000
    ASSERT_EQ(shortIds.size(), 3u);
    for (const std::string& id : shortIds) EXPECT_LT(id.size(), kShortMessageIdLength);
    lpMapiMessage m = Read(shortIds[1].c_str(), MAPI_PEEK);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->lpszSubject, "b");
    mapi_.FreeBuffer(m);

    char found[kLongMessageIdLength + 1];
    EXPECT_EQ(mapi_.FindNext(session_, 0, nullptr, const_cast<char*>("no-such"), MAPI_LONG_MSGID, 0, found),
              MAPI_E_INVALID_MESSAGE);
    EXPECT_EQ(mapi_.FindNext(session_, 0, const_cast<char*>("IPM.Schedule"), nullptr, 0, 0, found), MAPI_E_NO_MESSAGES);
    EXPECT_EQ(mapi_.FindNext(session_ + 99, 0, nullptr, nullptr, 0, 0, found), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(mapi_.FindNext(0, 0, nullptr, nullptr, 0, 0, found), MAPI_E_INVALID_SESSION);
}

TEST_F(ProviderReceiveTest, ReadMailGivesTheMessageInTheHandheldsCharacterSet) {
    win::ScopedTimeZone zone("Europe/Berlin");
    box_.Put("1700000000.m", kSimple, "", true);  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    lpMapiMessage m = Read("1700000000.m", MAPI_SUPPRESS_ATTACH | MAPI_PEEK);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->lpszSubject, "Caf\xE9 - menu");
    EXPECT_STREQ(m->lpszNoteText, "Line one \x85 ?\r\nLine two\r\n");
    EXPECT_STREQ(m->lpszDateReceived, "2023/11/14 23:13");
    EXPECT_EQ(m->flFlags & MAPI_UNREAD, MAPI_UNREAD);
    ASSERT_NE(m->lpOriginator, nullptr);
    EXPECT_STREQ(m->lpOriginator->lpszName, "Ren\xE9" "e");
    EXPECT_STREQ(m->lpOriginator->lpszAddress, "renee@example.fr");
    ASSERT_EQ(m->nRecipCount, 3u);
    EXPECT_EQ(m->lpRecips[0].ulRecipClass, MAPI_TO);
    EXPECT_STREQ(m->lpRecips[1].lpszName, "Ann");
    EXPECT_EQ(m->lpRecips[2].ulRecipClass, MAPI_CC);
    EXPECT_EQ(m->nFileCount, 0u);
    EXPECT_EQ(mapi_.FreeBuffer(m), SUCCESS_SUCCESS);
    EXPECT_EQ(mapi_.FreeBuffer(m), MAPI_E_FAILURE);  // given back already
    int local = 0;
    EXPECT_EQ(mapi_.FreeBuffer(&local), MAPI_E_FAILURE);
}

TEST_F(ProviderReceiveTest, ReadingMarksReadUnlessPeeking) {
    box_.Put("1700000001.p", "Subject: p\n\nx\n", "", true);
    box_.Put("1700000002.r", "Subject: r\n\nx\n", "F");
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    mapi_.FreeBuffer(Read("1700000001.p", MAPI_PEEK | MAPI_SUPPRESS_ATTACH));
    EXPECT_TRUE(std::filesystem::exists(box_.Root() / "new" / "1700000001.p"));
    mapi_.FreeBuffer(Read("1700000002.r", MAPI_SUPPRESS_ATTACH));
    EXPECT_TRUE(std::filesystem::exists(box_.Root() / "cur" / "1700000002.r:2,FS"));
    lpMapiMessage again = Read("1700000002.r", MAPI_SUPPRESS_ATTACH);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flFlags & MAPI_UNREAD, 0u);
    mapi_.FreeBuffer(again);
    EXPECT_EQ(Walk(MAPI_LONG_MSGID | MAPI_UNREAD_ONLY), (std::vector<std::string>{"1700000001.p"}));
    mapi_.FreeBuffer(Read("1700000001.p", MAPI_SUPPRESS_ATTACH));
    EXPECT_TRUE(std::filesystem::exists(box_.Root() / "cur" / "1700000001.p:2,S"));
}

// However the caller reads without peek, the message is marked seen the Maildir way: the conduit
// takes a message with peek and marks it afterwards with an envelope-only read (0x840), or a read
// of the text as a file (0x200) when its provider refused the first.
TEST_F(ProviderReceiveTest, EveryReadWithoutPeekMarksTheMessageSeen) {
    const FLAGS reads[] = {MAPI_ENVELOPE_ONLY | MAPI_SUPPRESS_ATTACH,
                           MAPI_ENVELOPE_ONLY | MAPI_SUPPRESS_ATTACH | MAPI_BODY_AS_FILE,
                           MAPI_BODY_AS_FILE | MAPI_SUPPRESS_ATTACH, 0};
    for (size_t i = 0; i < std::size(reads); ++i) box_.Put("170000000" + std::to_string(i) + ".m", "Subject: m\n\nx\n", "", true);
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    for (size_t i = 0; i < std::size(reads); ++i) {
        const std::string id = "170000000" + std::to_string(i) + ".m";
        lpMapiMessage m = Read(id.c_str(), reads[i]);
        ASSERT_NE(m, nullptr) << std::hex << reads[i];
        for (ULONG f = 0; f < m->nFileCount; ++f) std::filesystem::remove(m->lpFiles[f].lpszPathName);
        mapi_.FreeBuffer(m);
        EXPECT_TRUE(std::filesystem::exists(box_.Root() / "cur" / (id + ":2,S"))) << std::hex << reads[i];
    }
    EXPECT_TRUE(Walk(MAPI_LONG_MSGID | MAPI_UNREAD_ONLY).empty());
}

// Files in new/ that are no messages, or no files: each is passed over and named once, with the
// mail after it still offered, and a link never leads out of the Maildir (nor into a FIFO, which
// would hang the read).
TEST_F(ProviderReceiveTest, FilesThatAreNoMessagesArePassedOverAndNamedOnce) {
    namespace fs = std::filesystem;
    const fs::path outside = box_.Base() / "secret";
    std::ofstream(outside) << "Subject: outside\n\nnot for the handheld\n";
    const fs::path fifo = box_.Base() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fresh = box_.Root() / "new";
    box_.Put("1700000001.empty", "", "", true);
    box_.Put("1700000002.binary", std::string("\x7F" "ELF\x02\x01\x00\x00\xFF\xFE:\n\x00", 12), "", true);
    box_.Put("1700000003.blank", "\nSubject: late\n\nbody\n", "", true);
    box_.Put("1700000004.text", "Hello Pat,\nno header here.\n", "", true);
    fs::create_symlink(outside, fresh / "1700000005.link");
    fs::create_symlink(fifo, fresh / "1700000006.fifolink");
    ASSERT_EQ(::mkfifo((fresh / "1700000007.fifo").c_str(), 0600), 0);
    box_.Put("1700000009.good", "Subject: good\n\nbody\n", "", true);
    const std::vector<std::string> bad = {"1700000001.empty", "1700000002.binary", "1700000003.blank", "1700000004.text",
                                          "1700000005.link",  "1700000006.fifolink", "1700000007.fifo"};

    for (int logon = 0; logon < 2; ++logon) {
        SCOPED_TRACE(logon == 0 ? "first logon" : "second logon");
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> walked = Walk(MAPI_LONG_MSGID | MAPI_UNREAD_ONLY);
        EXPECT_EQ(walked, (std::vector<std::string>{"1700000009.good"}));
        for (const std::string& id : walked) mapi_.FreeBuffer(Read(id.c_str(), MAPI_PEEK | MAPI_SUPPRESS_ATTACH));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        mapi_.Logoff(session_, 0, 0, 0);
        session_ = 0;
        const std::string told = ::testing::internal::GetCapturedStderr();
        for (const std::string& name : bad) {
            const std::string line = (fresh / name).string() + ": passed over";
            const size_t first = told.find(line);
            if (logon == 0) {
                EXPECT_NE(first, std::string::npos) << name << "\n" << told;
                EXPECT_EQ(told.find(name, first + line.size()), std::string::npos) << name << " named twice\n" << told;
            } else {
                EXPECT_EQ(told.find(name), std::string::npos) << name << " named again\n" << told;
            }
        }
    }
    EXPECT_EQ(ReadAll(outside), "Subject: outside\n\nnot for the handheld\n");  // the link moved, not its target
    EXPECT_TRUE(fs::is_symlink(box_.Root() / "cur" / "1700000005.link:2,"));
}

// The text as a file and the attachments go into a private folder under names of our own making;
// nothing the message says becomes part of a path.
TEST_F(ProviderReceiveTest, TextAsFileAndAttachmentsInAPrivateFolder) {
    box_.Put("1700000000.att",
             "Subject: files\nContent-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nBody\n"
             "--x\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"../../evil\"\n\n"
             "DATA\n--x--\n",
             "", true);
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    lpMapiMessage m = Read("1700000000.att", MAPI_PEEK | MAPI_BODY_AS_FILE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lpszNoteText, nullptr);
    ASSERT_EQ(m->nFileCount, 2u);
    const std::filesystem::path text = m->lpFiles[0].lpszPathName;
    const std::filesystem::path attachment = m->lpFiles[1].lpszPathName;
    EXPECT_EQ(ReadAll(text), "Body");  // the line end before a boundary belongs to the boundary
    EXPECT_EQ(ReadAll(attachment), "DATA");
    EXPECT_STREQ(m->lpFiles[1].lpszFileName, "../../evil");
    EXPECT_EQ(text.parent_path(), attachment.parent_path());
    EXPECT_EQ(attachment.filename().string().find("evil"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(text.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(text.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The conduit deletes the text file; the folder goes at logoff once it is empty.
    std::filesystem::remove(text);
    std::filesystem::remove(attachment);
    mapi_.FreeBuffer(m);

    lpMapiMessage plain = Read("1700000000.att", MAPI_PEEK | MAPI_SUPPRESS_ATTACH);
    ASSERT_NE(plain, nullptr);
    // Without the attachments handed over, the text names them (the name only shown, never used).
    EXPECT_STREQ(plain->lpszNoteText, "Body\r\n\r\n[Attachment: ../../evil, 4 bytes]\r\n");
    EXPECT_EQ(plain->nFileCount, 0u);
    mapi_.FreeBuffer(plain);
    EXPECT_EQ(mapi_.Logoff(session_, 0, 0, 0), SUCCESS_SUCCESS);
    session_ = 0;
    EXPECT_FALSE(std::filesystem::exists(text.parent_path()));
}

TEST_F(ProviderReceiveTest, MessageRemovedAfterLogonIsPassedOverNotACrash) {
    const auto path = box_.Put("1700000000.gone", "Subject: x\n\n", "", true);
    box_.Put("1700000001.next", "Subject: y\n\n", "", true);
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    std::filesystem::remove(path);
    lpMapiMessage m = nullptr;
    EXPECT_EQ(mapi_.ReadMail(session_, 0, const_cast<char*>("1700000000.gone"), MAPI_PEEK, 0, &m),
              MAPI_E_INVALID_MESSAGE);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(Walk(MAPI_LONG_MSGID), (std::vector<std::string>{"1700000001.next"}));
    EXPECT_EQ(mapi_.ReadMail(session_, 0, const_cast<char*>("unknown"), 0, 0, &m), MAPI_E_INVALID_MESSAGE);
}

TEST_F(ProviderReceiveTest, HostileMessagesAreReadWithinBoundsOrRefused) {
    std::string deep = "Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 0; i < 10000; ++i)
        deep += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) + "\n\n";
    box_.Put("1700000001.deep", deep, "", true);
    {
        std::ofstream big(box_.Root() / "new" / "1700000002.big", std::ios::binary);
        big << "Subject: ";
        const std::string chunk(1 << 20, 'a');
        for (int i = 0; i < 100; ++i) big << chunk;
        big << "\n\nbody\n";
    }
    box_.Put("1700000003.charset", "Subject: x\nContent-Type: text/plain; charset=x-unheard-of\n\nabc\n", "", true);
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    for (const char* id : {"1700000001.deep", "1700000002.big", "1700000003.charset"}) {
        const auto start = std::chrono::steady_clock::now();
        lpMapiMessage m = nullptr;
        const ULONG r = mapi_.ReadMail(session_, 0, const_cast<char*>(id), MAPI_PEEK, 0, &m);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << id;
        EXPECT_TRUE(r == SUCCESS_SUCCESS || r == MAPI_E_INVALID_MESSAGE) << id << " " << r;
        if (m != nullptr) {
            EXPECT_LE(std::strlen(m->lpszSubject), 64u << 10) << id;
            mapi_.FreeBuffer(m);
        }
    }
}

TEST_F(ProviderReceiveTest, DeleteMailTrashesTheMessage) {
    box_.Put("1700000000.x", "Subject: x\n\n", "S");
    ASSERT_EQ(LogOn(), SUCCESS_SUCCESS);
    EXPECT_EQ(mapi_.DeleteMail(session_, 0, const_cast<char*>("1700000000.x"), 0, 0), SUCCESS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(box_.Root() / "cur" / "1700000000.x:2,ST"));
    EXPECT_EQ(mapi_.DeleteMail(session_, 0, const_cast<char*>("nothing"), 0, 0), MAPI_E_INVALID_MESSAGE);
    EXPECT_TRUE(Walk(MAPI_LONG_MSGID).empty());
}

}  // namespace
