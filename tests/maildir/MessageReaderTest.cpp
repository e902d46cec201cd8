// Reading stored messages with GMime: headers decoded, the text part found and decoded, HTML made
// readable, attachments, and hostile messages read in bounded time or refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "Charset.h"
#include "MessageReader.h"

namespace {

using maildir::ParseMessage;
using maildir::ReadMessage;
using maildir::RecipientClass;

ReadMessage Parse(const std::string& text, bool withAttachments = false) {
    ReadMessage message;
    EXPECT_TRUE(ParseMessage(text, withAttachments, message));
    return message;
}

TEST(MessageReaderTest, HeadersDecoded) {
    const ReadMessage m = Parse(
        "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.de>\r\n"
        "To: Ann <ann@example.com>, bob@example.com\r\n"
        "Cc: Team: carol@example.com, \"Dan D.\" <dan@example.com>;\r\n"
        "Bcc: eve@example.com\r\n"
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= und =?UTF-8?B?4oCm?=\r\n"
        "\r\n"
        "Body\r\n");
    EXPECT_EQ(m.subject, "Gr\xC3\xBC\xC3\x9F" "e und \xE2\x80\xA6");
    ASSERT_TRUE(m.hasSender);
    EXPECT_EQ(m.sender.name, "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(m.sender.address, "jm@example.de");
    ASSERT_EQ(m.recipients.size(), 5u);
    EXPECT_EQ(m.recipients[0].who.name, "Ann");
    EXPECT_EQ(m.recipients[1].who.name, "bob@example.com");  // no name: the address stands in
    EXPECT_EQ(m.recipients[2].recipClass, RecipientClass::Cc);
    EXPECT_EQ(m.recipients[3].who.name, "Dan D.");
    EXPECT_EQ(m.recipients[4].recipClass, RecipientClass::Bcc);
    EXPECT_TRUE(m.hasText);
    EXPECT_EQ(m.text, "Body\n");
}

// Each encoded word of a subject or a display name is decoded on its own, in its own charset; the
// blanks between two encoded words go, the blanks beside plain text stay.
TEST(MessageReaderTest, EncodedWordsDecodedOneByOne) {
    struct Case {
        const char* what;
        const char* value;  // as the header holds it, in the subject and as the sender's name
        const char* decoded;  // UTF-8
    };
    const Case cases[] = {
        {"padded base64 words", "=?UTF-8?B?YWI=?= =?UTF-8?B?Yw==?=", "abc"},
        {"unpadded base64 words", "=?UTF-8?B?YWI?= =?utf-8?b?Yw?=", "abc"},
        {"a padded word before a Q word", "=?UTF-8?B?SsO8cmc=?= =?UTF-8?Q?en?=", "J\xC3\xBCrgen"},
        {"Q words with underscores", "=?ISO-8859-1?Q?caf=E9_au?= =?ISO-8859-1?Q?_lait?=", "caf\xC3\xA9 au lait"},
        {"mixed charsets", "=?ISO-8859-1?B?5Q==?= =?KOI8-R?B?1NI=?= =?UTF-8?B?4oCm?=",
         "\xC3\xA5\xD1\x82\xD1\x80\xE2\x80\xA6"},
        {"words split over folded lines", "=?UTF-8?B?YWI=?=\r\n\t=?UTF-8?B?Yw==?=\r\n =?UTF-8?B?ZA==?=", "abcd"},
        {"a character split over two words", "=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        {"plain text beside keeps its blanks", "Dear =?UTF-8?Q?caf=C3=A9?= =?UTF-8?B?YQ==?= menu",
         "Dear caf\xC3\xA9" "a menu"},
        {"an unclosed word stays as text", "=?UTF-8?B?YWI= x", "=?UTF-8?B?YWI= x"},
        {"an unknown encoding stays as text", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
    };
    for (const Case& c : cases) {
        const ReadMessage m =
            Parse(std::string("Subject: ") + c.value + "\r\nFrom: " + c.value + " <who@example.org>\r\n\r\nx\r\n");
        EXPECT_EQ(m.subject, c.decoded) << c.what;
        EXPECT_EQ(m.sender.name, c.decoded) << c.what;
        EXPECT_EQ(m.sender.address, "who@example.org") << c.what;
    }
    // A word in a charset nobody knows keeps its bytes, as a text part in one does.
    const ReadMessage unknown = Parse("Subject: =?x-no-such-charset?B?YWLp?= =?UTF-8?B?Yw==?=\n\nx\n");
    EXPECT_EQ(maildir::Utf8ToCp1252(unknown.subject), "ab\xE9" "c");
}

TEST(MessageReaderTest, TextPartDecoded) {
    struct Case {
        const char* what;
        std::string message;
        std::string text;  // UTF-8
    };
    const Case cases[] = {
        {"quoted-printable UTF-8",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Caf=C3=A9 =E2=80=94 soft=\nbreak =E6=97=A5\n",
         "Caf\xC3\xA9 \xE2\x80\x94 softbreak \xE6\x97\xA5\n"},
        {"base64 Latin-1", "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n\nQ2Fm6Q==\n",
         "Caf\xC3\xA9"},
        {"Windows-1252 8bit", "Content-Type: text/plain; charset=windows-1252\n\n\x93q\x94 \x80\n",
         "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC\n"},
        {"no MIME at all: the body as it is", "Subject: plain\n\nline 1\r\nline 2\n", "line 1\nline 2\n"},
        {"multipart/alternative takes the plain part",
         "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
         "Content-Type: text/html\n\n<p>HTML</p>\n--b\nContent-Type: text/plain\n\nPlain\n--b--\n",
         "Plain"},
        {"HTML only, made readable",
         "Content-Type: text/html; charset=utf-8\n\n<html><head><title>t</title><style>p{x:y}</style>"
         "<script>alert(1)</script></head><body><h1>News</h1><p>One &amp; <b>two</b>\n   three</p>"
         "<ul><li>A</li><li>B</li></ul>line<br>next &eacute;<a href=\"https://example.com/x\">here</a></body></html>\n",
         "News\n\nOne & two three\n\n* A\n* B\nline\nnext \xC3\xA9here <https://example.com/x>"},
        {"a Content-Type without a subtype reads as plain text", "Content-Type: text; charset=us-ascii\n\nHi\n", "Hi\n"},
        {"a multipart whose boundary never comes gives its body",
         "Content-Type: multipart/mixed; boundary=B\n\nHello\n\n[image omitted]\n", "Hello\n\n[image omitted]\n"},
        {"the whole body a forwarded message: its text",
         "Content-Type: message/rfc822\n\nFrom: a@example.com\nSubject: inner\n\nInner\n", "Inner\n"},
        {"the message's own text before a forwarded one's",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\nSubject: inner\n\nInner\n"
         "--b\nContent-Type: text/html\n\n<p>Own</p>\n--b--\n",
         "Own\n\n[Attachment: forwarded message, 51 bytes]\n"},
    };
    for (const Case& c : cases) {
        const ReadMessage m = Parse(c.message);
        EXPECT_TRUE(m.hasText) << c.what;
        EXPECT_EQ(m.text, c.text) << c.what;
    }
}

TEST(MessageReaderTest, AttachmentsOnlyWhenAsked) {
    const std::string message =
        "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nSee the file.\n"
        "--x\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\n"
        "Content-Transfer-Encoding: base64\n\nAAEC\n--x--\n";
    EXPECT_TRUE(Parse(message, false).attachments.empty());
    const ReadMessage m = Parse(message, true);
    EXPECT_EQ(m.text, "See the file.");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].fileName, "../../etc/passwd");  // a name to show, nothing more
    EXPECT_EQ(m.attachments[0].bytes, std::string("\0\1\2", 3));
}

TEST(MessageReaderTest, NoTextPartAndNoSender) {
    const ReadMessage m =
        Parse("Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n", true);
    EXPECT_FALSE(m.hasText);
    EXPECT_FALSE(m.hasSender);
    EXPECT_EQ(m.attachments.size(), 1u);
}

TEST(MessageReaderTest, UnknownCharsetKeepsTheBytes) {
    const ReadMessage m = Parse("Content-Type: text/plain; charset=x-no-such-charset\n\nabc \xE9\n");
    EXPECT_EQ(maildir::Utf8ToCp1252(m.text), "abc \xE9\n");
}

// Hostile messages: each is read within a second and without growing past the parse limit.
TEST(MessageReaderTest, HostileMessagesAreReadWithinBounds) {
    std::string deep = "Content-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 0; i < 10000; ++i)
        deep += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) + "\n\n";
    deep += "--b10000\nContent-Type: text/plain\n\ndeep text\n";
    const std::string longHeader = "Subject: " + std::string(100u << 20, 'a') + "\n\nbody\n";
    struct Case {
        const char* what;
        const std::string* message;
    };
    const Case cases[] = {{"MIME nested 10,000 deep", &deep}, {"a 100 MB header line", &longHeader}};
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        ReadMessage m;
        ParseMessage(*c.message, true, m);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << c.what;
        EXPECT_LE(m.subject.size(), 64u << 10) << c.what;  // the header line was cut
    }
}

TEST(MessageReaderTest, OverlongHeaderLinesAreCutAndTheRestIsRead) {
    const std::string subject(200000, 's');
    std::string manyLines;
    for (int i = 0; i < 40; ++i) manyLines += "X-Filler-" + std::to_string(i) + ": " + std::string(60000, 'x') + "\n";
    ReadMessage m = Parse("Subject: " + subject + "\nFrom: Ann <ann@example.com>\n" + manyLines + "To: bob@example.com\n\nbody\n");
    // The line cut at 64 KiB, "Subject: " included.
    EXPECT_EQ(m.subject.size(), (64u << 10) - std::strlen("Subject: "));
    EXPECT_EQ(m.subject.find_first_not_of('s'), std::string::npos);
    EXPECT_EQ(m.sender.address, "ann@example.com");
    EXPECT_TRUE(m.recipients.empty());  // past the first 256 KiB of header: dropped
    EXPECT_EQ(m.text, "body\n");
}

}  // namespace

namespace {

std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string NestedMultiparts(int levels) {
    std::string message = "Content-Type: multipart/mixed; boundary=0\n\n";
    for (int i = 0; i < levels; ++i)
        message += "--" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=" + std::to_string(i + 1) + "\n\n";
    return message;
}

}  // namespace

// Whatever lies past the bounds (parts, carried messages, text, size) is left out, what lies within
// is read, and the text says so at its end. The boundaries a message hides from the count (declared
// in RFC 2231 pieces) still meet the count of "--" lines.
TEST(MessageReaderTest, WhatLiesPastTheBoundsIsLeftOutWithANote) {
    const std::string kPartsNote = "[The rest of this message was left out: it has more than 1000 parts.]\n";
    maildir::ReadLimits small;
    small.maxText = 100;
    maildir::ReadLimits tiny;
    tiny.maxBytes = 1000;
    struct Case {
        const char* what;
        std::string message;
        maildir::ReadLimits limits;
        std::string start;  // the text starts so
        std::string note;   // and ends so
    };
    const Case cases[] = {
        {"300,000 empty parts after a text",
         "Subject: parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n" + Repeated("--b\n\n", 300000), {},
         "first\n", kPartsNote},
        {"a thousand parts and one", "Content-Type: multipart/mixed; boundary=b\n\n" + Repeated("--b\n\nx\n", 1001), {},
         "x\n\nx\n", kPartsNote},
        {"a boundary declared in pieces", "Content-Type: multipart/mixed; boundary*0=b; boundary*1=c\n\n--bc\n\nfirst\n" +
                                              Repeated("--bc\n\n", 20000), {}, "first\n", kPartsNote},
        {"deep nesting", NestedMultiparts(5000) + "--5000\n\ndeep\n", {}, "", kPartsNote},
        {"carried messages inside each other",
         "Content-Type: message/rfc822\n\n" + Repeated("Content-Type: message/rfc822\n\n", 5000) + "\ninner\n", {}, "",
         kPartsNote},
        {"a text longer than the room", "Subject: long\n\n" + Repeated("0123456789", 30), small,
         Repeated("0123456789", 10), "\n\n[The rest of this message was left out: the text is longer than 100 bytes.]\n"},
        {"a message larger than the read limit", "Subject: big\n\n" + Repeated("abcdefghi\n", 200), tiny, "abcdefghi\n",
         "[The rest of this message was left out: it is larger than 1000 bytes.]\n"},
    };
    for (const Case& c : cases) {
        ReadMessage m;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(maildir::ParseMessage(c.message, false, m, c.limits)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(m.text.substr(0, c.start.size()), c.start) << c.what;
        ASSERT_GE(m.text.size(), c.note.size()) << c.what;
        EXPECT_EQ(m.text.substr(m.text.size() - c.note.size()), c.note) << c.what << "\n" << m.text.substr(0, 300);
    }
    // Within the bounds nothing is noted.
    const ReadMessage within = Parse("Content-Type: multipart/mixed; boundary=b\n\n" + Repeated("--b\n\nx\n", 999) + "--b--\n");
    EXPECT_EQ(within.text.find("[The rest"), std::string::npos);
    EXPECT_EQ(within.text.size(), 999 * 3u - 2);  // "x" each (the line end is the boundary's), an empty line between
}

// Every inline text part arrives, in order, each after an empty line; of alternatives one; each
// attachment is named in a line of its own with its size; a signature is no attachment to name.
TEST(MessageReaderTest, EveryInlineTextPartAndEachAttachmentByName) {
    struct Case {
        const char* what;
        std::string message;
        std::string text;
    };
    const Case cases[] = {
        {"two inline text parts, an inline text file and an attachment",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nOne\n--b\n"
         "Content-Type: text/plain\n\nTwo\n--b\nContent-Type: text/plain\nContent-Disposition: inline; filename=notes.txt\n\n"
         "Notes\n--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"report.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQ=\n--b--\n",
         "One\n\nTwo\n\nNotes\n\n[Attachment: report.pdf, 8 bytes]\n"},
        {"signed: the texts, not the signature",
         "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\n\n--s\n"
         "Content-Type: multipart/mixed; boundary=m\n\n--m\n\nFirst\n--m\n\nSecond\n--m--\n--s\n"
         "Content-Type: application/pgp-signature; name=signature.asc\n\nSIG\n--s--\n",
         "First\n\nSecond"},
        {"alternatives inside mixed: one of them, then the attachment",
         "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: multipart/alternative; boundary=a\n\n--a\n"
         "Content-Type: text/plain\n\nPlain\n--a\nContent-Type: text/html\n\n<p>HTML</p>\n--a--\n--m\n"
         "Content-Type: image/png; name=\"pic.png\"\n\nPNG\n--m--\n",
         "Plain\n\n[Attachment: pic.png, 3 bytes]\n"},
        {"an attachment alone", "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: application/zip\n\nZIP\n--m--\n",
         "[Attachment: unnamed, 3 bytes]\n"},
    };
    for (const Case& c : cases) {
        const ReadMessage m = Parse(c.message);
        EXPECT_TRUE(m.hasText) << c.what;
        EXPECT_EQ(m.text, c.text) << c.what;
    }
    // Attachments handed over are not named in the text as well.
    ReadMessage withFiles;
    ASSERT_TRUE(maildir::ParseMessage(cases[0].message, true, withFiles));
    EXPECT_EQ(withFiles.text, "One\n\nTwo\n\nNotes");
    ASSERT_EQ(withFiles.attachments.size(), 1u);
    EXPECT_EQ(withFiles.attachments[0].fileName, "report.pdf");
}

// A NUL ends neither a subject nor a text; a broken transfer encoding or charset keeps what decodes
// and the rest as it stands, never leaving the text empty.
TEST(MessageReaderTest, NulBytesAndBrokenEncodingsKeepTheText) {
    const ReadMessage subject = Parse(std::string("Subject: Sub\0ject\n\nx\n", 21));
    EXPECT_EQ(subject.subject, "Sub ject");
    struct Case {
        const char* what;
        std::string message;
        std::string text;
    };
    const Case cases[] = {
        {"a NUL in an 8bit body", std::string("Subject: x\n\nbody\0 more\n", 23), std::string("body\0 more\n", 11)},
        {"a NUL in base64", "Content-Transfer-Encoding: base64\n\nYm9keQAgbW9yZQ==\n", std::string("body\0 more", 10)},
        {"base64 broken in the middle", "Content-Transfer-Encoding: base64\n\nSGVsbG8gd29ybGQ*&^%$\n", "Hello world*&^%$\n"},
        {"junk after the padding", "Content-Transfer-Encoding: base64\n\nSGVsbG8gd29ybGQ=\n!!! not base64\n",
         "Hello world!!! not base64\n"},
        {"bytes that are no UTF-8 though declared so",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nQ2Fm6Q==\n", "Caf\xE9"},
        {"quoted-printable with a broken escape",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nCaf=C3=A9 =ZZ end\n",
         "Caf\xC3\xA9 =ZZ end\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.message).text, c.text) << c.what;
}

// A quoted "=?" that starts no encoded word, beside encoded words in a display name: every part of
// the phrase decoded in its place, the quoted text as it stands.
TEST(MessageReaderTest, QuotedEqualsQuestionBesideEncodedWordsInAName) {
    const struct {
        const char* from;
        const char* name;
    } cases[] = {
        {"\"=?x\" =?UTF-8?Q?Ren=C3=A9e?= <a@example.org>", "=?x Ren\xC3\xA9" "e"},
        {"=?UTF-8?B?w6k=?= \"x=?y\" =?UTF-8?B?w6k=?= <a@example.org>", "\xC3\xA9 x=?y \xC3\xA9"},
        {"\"a =?\" =?UTF-8?B?w6k=?= \"b\" <a@example.org>", "a =? \xC3\xA9 b"},
        {"=?UTF-8?Q?Ren=C3=A9e?= \"=?not a word?=\" <a@example.org>", "Ren\xC3\xA9" "e =?not a word?="},
        {"\"Plain =?\" <a@example.org>, =?UTF-8?Q?Z=C3=B6e?= <z@example.org>", "Plain =?"},
    };
    for (const auto& c : cases) {
        const ReadMessage m = Parse(std::string("From: ") + c.from + "\nTo: " + c.from + "\n\nx\n");
        EXPECT_EQ(m.sender.name, c.name) << c.from;
        EXPECT_EQ(m.sender.address, "a@example.org") << c.from;
        ASSERT_FALSE(m.recipients.empty()) << c.from;
        EXPECT_EQ(m.recipients[0].who.name, c.name) << c.from;
    }
    const ReadMessage two = Parse("To: \"Plain =?\" <a@example.org>, =?UTF-8?Q?Z=C3=B6e?= <z@example.org>\n\nx\n");
    ASSERT_EQ(two.recipients.size(), 2u);
    EXPECT_EQ(two.recipients[1].who.name, "Z\xC3\xB6" "e");
}
