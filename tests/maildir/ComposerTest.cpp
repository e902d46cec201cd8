// Composing outgoing mail: the headers a message needs, Bcc only in the envelope, encodings that
// fit, and memo text that can never add a header line or break the SMTP data.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "Composer.h"
#include "MessageReader.h"

namespace {

using maildir::ComposedMessage;
using maildir::ComposeMessage;
using maildir::OutgoingMessage;
using maildir::RecipientClass;

OutgoingMessage Sample() {
    OutgoingMessage m;
    m.from = {"Pat Example", "pat@example.org"};
    m.recipients = {{RecipientClass::To, {"Ann", "ann@example.com"}},
                    {RecipientClass::Cc, {"bob@example.com", "bob@example.com"}},
                    {RecipientClass::Bcc, {"Secret", "eve@example.net"}}};
    m.subject = "Lunch?";
    m.text = "See you at noon.\r\nPat\r\n";
    m.date = 1700000000;
    return m;
}

ComposedMessage Compose(const OutgoingMessage& m) {
    ComposedMessage out;
    std::string error;
    EXPECT_TRUE(ComposeMessage(m, out, error)) << error;
    return out;
}

std::vector<std::string> HeaderLines(const std::string& bytes) {
    std::vector<std::string> lines;
    const size_t end = bytes.find("\r\n\r\n");
    std::istringstream in(bytes.substr(0, end));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool HasHeader(const std::string& bytes, const std::string& name) {
    for (const std::string& line : HeaderLines(bytes))
        if (line.size() > name.size() && strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0) return true;
    return false;
}

// Every line end is CR LF: no bare LF, no lone CR.
bool OnlyCrLf(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    }
    return true;
}

TEST(ComposerTest, MessageHasItsHeadersAndBccOnlyInTheEnvelope) {
    const ComposedMessage c = Compose(Sample());
    for (const char* name : {"Date", "Message-Id", "From", "To", "Cc", "Subject", "MIME-Version", "Content-Type"})
        EXPECT_TRUE(HasHeader(c.bytes, name)) << name << "\n" << c.bytes;
    EXPECT_FALSE(HasHeader(c.bytes, "Bcc"));
    EXPECT_EQ(c.bytes.find("eve@example.net"), std::string::npos);
    EXPECT_EQ(c.envelope.from, "pat@example.org");
    EXPECT_EQ(c.envelope.recipients,
              (std::vector<std::string>{"ann@example.com", "bob@example.com", "eve@example.net"}));
    EXPECT_NE(c.bytes.find("@example.org>"), std::string::npos);  // Message-ID in the sender's domain
    EXPECT_TRUE(OnlyCrLf(c.bytes));

    maildir::ReadMessage back;
    ASSERT_TRUE(maildir::ParseMessage(c.bytes, false, back));
    EXPECT_EQ(back.subject, "Lunch?");
    EXPECT_EQ(back.sender.name, "Pat Example");
    EXPECT_EQ(back.text, "See you at noon.\nPat\n");
    ASSERT_EQ(back.recipients.size(), 2u);
    EXPECT_EQ(back.recipients[1].recipClass, RecipientClass::Cc);
}

TEST(ComposerTest, EncodingsFitTheText) {
    struct Case {
        const char* what;
        std::string subject, text;
        const char* encodedSubjectStart;  // null: the subject stands as it is
        bool encodedText;                 // quoted-printable or base64, whichever is shorter
    };
    const Case cases[] = {
        {"ASCII", "Plain", "plain text\n", nullptr, false},
        {"accents", "Caf\xC3\xA9", "Un caf\xC3\xA9 cr\xC3\xA8me, s'il vous pla\xC3\xAEt.\n", "=?", true},
        {"mostly not ASCII", "\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\n", "=?", true},
    };
    for (const Case& c : cases) {
        OutgoingMessage m = Sample();
        m.subject = c.subject;
        m.text = c.text;
        const ComposedMessage composed = Compose(m);
        std::string subjectLine;
        for (const std::string& line : HeaderLines(composed.bytes))
            if (line.rfind("Subject:", 0) == 0) subjectLine = line;
        if (c.encodedSubjectStart != nullptr) {
            EXPECT_NE(subjectLine.find(c.encodedSubjectStart), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(subjectLine, "Subject: " + c.subject) << c.what;
        }
        EXPECT_NE(composed.bytes.find("charset=utf-8"), std::string::npos) << c.what;
        EXPECT_EQ(composed.bytes.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos ||
                      composed.bytes.find("Content-Transfer-Encoding: base64") != std::string::npos,
                  c.encodedText) << c.what;
        for (const char byte : composed.bytes) EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << c.what;
        maildir::ReadMessage back;
        ASSERT_TRUE(maildir::ParseMessage(composed.bytes, false, back));
        EXPECT_EQ(back.subject, m.subject) << c.what;
        EXPECT_EQ(back.text, m.text) << c.what;
    }
}

// Memo text with line breaks in a name or the subject must not become header lines of its own.
TEST(ComposerTest, LineBreaksInNamesAndSubjectStartNoHeader) {
    OutgoingMessage m = Sample();
    m.subject = "Hi\r\nBcc: victim@example.com\nX-Injected: 1";
    m.recipients[0].who.name = "Ann\r\nX-Evil: yes";
    m.from.name = "Pat\rReply-To: evil@example.com";
    const ComposedMessage c = Compose(m);
    for (const std::string& line : HeaderLines(c.bytes)) {
        for (const char* bad : {"Bcc:", "X-Injected:", "X-Evil:", "Reply-To:"})
            EXPECT_NE(line.rfind(bad, 0), 0u) << line;
    }
    EXPECT_EQ(c.envelope.recipients.size(), 3u);  // no recipient added by the text
}

// A lone CR, a bare LF and a lone "." line in the text: the data that reaches SMTP has only CR LF
// line ends, so no server can read an end of data or a second message into it.
TEST(ComposerTest, BodyLineEndsAreNormalisedAgainstSmuggling) {
    OutgoingMessage m = Sample();
    m.text = "one\ntwo\rthree\r\n.\nMAIL FROM:<x@y>\r\n.\r\r\nend";
    const ComposedMessage c = Compose(m);
    EXPECT_TRUE(OnlyCrLf(c.bytes));
    EXPECT_EQ(maildir::CanonicalLineEnds("a\rb\nc\r\n\r"), "a\r\nb\r\nc\r\n\r\n");
}

// No line of the composed message holds only ".", whatever the text (a dot line of its own, first
// or last, or one that a soft line break of quoted-printable would leave alone), so a sendmail command
// run without -i cannot end the message there; the text reads back unchanged.
TEST(ComposerTest, NoLineHoldsOnlyADot) {
    std::vector<std::string> texts = {".", ".\n", "one\n.\ntwo\n", "one\r\n.\r\n", "one\n.", "caf\xC3\xA9\n.\n",
                                      "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\n.\n"};
    for (size_t n = 60; n <= 80; ++n) {  // one of these lengths puts the dot after a soft line break
        texts.push_back(std::string(n, 'a') + ".\n");
        texts.push_back(std::string(n, 'a') + "\xC3\xA9.\n");
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        OutgoingMessage m = Sample();
        m.text = text;
        const ComposedMessage c = Compose(m);
        EXPECT_EQ(c.bytes.rfind(".\r\n", 0), std::string::npos);
        EXPECT_EQ(c.bytes.find("\r\n.\r\n"), std::string::npos);
        maildir::ReadMessage back;
        ASSERT_TRUE(maildir::ParseMessage(c.bytes, false, back));
        std::string expected = maildir::LocalLineEnds(maildir::CanonicalLineEnds(text));
        if (expected.back() != '\n') expected += '\n';  // the message ends its last line
        EXPECT_EQ(back.text, expected);
    }
}

TEST(ComposerTest, LongNamesAndSubjectsAreFoldedNeverCut) {
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "word" + std::to_string(i) + " ";
        return s + "end";
    }();
    std::string accents;
    for (int i = 0; i < 700; ++i) accents += "\xC3\xA9";  // é, two bytes each
    const std::string oneWord(1500, 'x');
    for (const std::string& text : {words, accents, oneWord}) {
        OutgoingMessage m = Sample();
        m.subject = text;
        m.recipients[0].who.name = text;
        const ComposedMessage c = Compose(m);
        for (const std::string& line : HeaderLines(c.bytes)) EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
        maildir::ReadMessage back;
        ASSERT_TRUE(maildir::ParseMessage(c.bytes, false, back));
        EXPECT_EQ(back.subject, text);
        ASSERT_FALSE(back.recipients.empty());
        EXPECT_EQ(back.recipients[0].who.name, text);
    }
}

// Every "=?" of the header starts an encoded word of at most 75 characters, and a UTF-8 base64 word
// holds whole characters; empty when so, else what is wrong.
std::string BadEncodedWord(const std::string& bytes) {
    std::string header = bytes.substr(0, bytes.find("\r\n\r\n"));
    for (size_t at = header.find("=?"); at != std::string::npos;) {
        const size_t end = std::min(header.find_first_of(" \t\r\n", at), header.size());
        const std::string word = header.substr(at, end - at);
        at = header.find("=?", end);
        if (word.size() > 75 || word.size() < 4 || word.compare(word.size() - 2, 2, "?=") != 0) return word;
        if (word.rfind("=?UTF-8?B?", 0) == 0) {
            gsize length = 0;
            guchar* decoded = g_base64_decode(word.substr(10, word.size() - 12).c_str(), &length);
            const bool whole = g_utf8_validate(reinterpret_cast<const char*>(decoded), static_cast<gssize>(length), nullptr);
            g_free(decoded);
            if (!whole) return word;
        }
    }
    return {};
}

// Hostile names and subjects read back exactly through the provider's reader, as the sender, a To
// and a Cc recipient and the subject: "=" runs (which GMime's own encoder wrote as bare "=" in a
// name's quoted-printable word), "=?" beside encoded text (which came out as a quoted part that
// swallowed the word after it), encoded-word look-alikes, quotes, commas, text that is not ASCII and
// names far longer than a line, folded only between whole characters.
TEST(ComposerTest, HostileNamesAndSubjectsReadBackUnchanged) {
    const auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    const std::vector<std::string> texts = {
        "Ann = Bob",
        "a==b",
        "\xC3\xBF %A/\xC2\xA5=.====#===",                               // "=" runs beside accents
        "\xC3\xBF" "4 see=? @ see=?\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2",  // quoted "=?" beside encoded text
        "see =? here",
        "a =?utf-8?q?b?= c",                                            // a look-alike, taken literally
        "?= and =?",
        "x=?UTF-8?B?w6k=?=y",
        "Smith, \"Ann\" <boss@example.org>",
        "M\xC3\xBCller, \"J\xC3\xB6rg\" \\ (Team)",
        "caf\xC3\xA9_au_lait",
        repeat("=", 200),                                               // one word longer than a line
        repeat("a=?", 40),
        repeat("a, \"b\" \\ c; ", 30) + "end",                           // a long quoted name
        repeat("\xC3\xA9t\xC3\xA9 ", 100) + "fin",
        repeat("\xE6\xBC\xA2", 100),                                     // three-byte characters, no blank
        repeat("\xF0\x9F\x98\x80", 60),                                 // four-byte characters
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        OutgoingMessage m = Sample();
        m.from.name = text;
        m.recipients[0].who.name = text;
        m.recipients[1].who.name = text;
        m.subject = text;
        const ComposedMessage c = Compose(m);
        EXPECT_EQ(BadEncodedWord(c.bytes), "");
        for (const std::string& line : HeaderLines(c.bytes)) EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
        maildir::ReadMessage back;
        ASSERT_TRUE(maildir::ParseMessage(c.bytes, false, back));
        EXPECT_EQ(back.subject, text);
        EXPECT_EQ(back.sender.name, text);
        ASSERT_EQ(back.recipients.size(), 2u);
        EXPECT_EQ(back.recipients[0].who.name, text);
        EXPECT_EQ(back.recipients[0].who.address, "ann@example.com");
        EXPECT_EQ(back.recipients[1].who.name, text);
        EXPECT_EQ(back.recipients[1].recipClass, RecipientClass::Cc);
    }
}

TEST(ComposerTest, AttachmentsGoInAMixedMessage) {
    OutgoingMessage m = Sample();
    m.attachments.push_back({"notes.bin", std::string("\0\1\2\3", 4)});
    const ComposedMessage c = Compose(m);
    maildir::ReadMessage back;
    ASSERT_TRUE(maildir::ParseMessage(c.bytes, true, back));
    EXPECT_EQ(back.text, "See you at noon.\nPat\n");
    ASSERT_EQ(back.attachments.size(), 1u);
    EXPECT_EQ(back.attachments[0].fileName, "notes.bin");
    EXPECT_EQ(back.attachments[0].bytes, std::string("\0\1\2\3", 4));
}

}  // namespace
