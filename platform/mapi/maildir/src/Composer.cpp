// GMime composes and folds the message. Two things are made here around its encoders: a text line
// holding a lone dot is written "=2E" after GMime's quoted-printable encoder, and a name or subject
// that needs encoding is handed to GMime as encoded words of our own, which it passes on unchanged.
#include "Composer.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "GObjectPtr.h"

namespace maildir {
namespace {

// One line of header text: control characters (CR, LF, TAB, NUL, ...) become blanks.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// A word this long in a name or subject GMime would encode itself, to fold it.
constexpr size_t kLongestPlainWord = 72;

// Whether a name or subject goes out as encoded words of our own. GMime's encoders write a name's
// "=" bare inside a quoted-printable word (it reads back with one "=" fewer) and mix encoded words
// with quoted parts in one name (where a quoted "=?" then swallows the word beside it), and a text
// holding "=?" as it stands would read back decoded. So anything GMime would encode (text that is
// not ASCII, a word too long for a line) and anything holding "=?" is encoded here; the rest is
// plain ASCII that GMime writes as atoms or a quoted string.
bool NeedsEncodedWords(const std::string& text) {
    if (text.find("=?") != std::string::npos) return true;
    size_t word = 0;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        word = c == ' ' ? 0 : word + 1;
        if (word > kLongestPlainWord) return true;
    }
    return false;
}

// The text as RFC 2047 base64 words in UTF-8, one blank apart (a reader drops the blanks between
// encoded words, so every blank of the text is inside a word). Each word holds at most 45 bytes
// ("=?UTF-8?B?", 60 base64 characters and "?=": 72 characters, under the limit of 75) and ends
// between whole UTF-8 characters, so folding between words never cuts a character. Only bytes
// that start no character within reach (not UTF-8 at all) are cut where the word is full.
std::string EncodedWords(const std::string& text) {
    constexpr size_t kWordBytes = 45;
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + kWordBytes);
        while (end > at && end < text.size() && continuation(text[end])) --end;
        if (end == at) end = std::min(text.size(), at + kWordBytes);
        gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(text.data() + at), end - at);
        if (!out.empty()) out += ' ';
        out += "=?UTF-8?B?";
        out += base64;
        out += "?=";
        g_free(base64);
        at = end;
    }
    return out;
}

// A name or subject as GMime is to write it: one line, encoded here when it needs encoding.
std::string HeaderText(const std::string& text) {
    const std::string line = OneLine(text);
    return NeedsEncodedWords(line) ? EncodedWords(line) : line;
}

std::string DomainOf(const std::string& address) {
    const size_t at = address.rfind('@');
    return at == std::string::npos || at + 1 == address.size() ? "localhost" : address.substr(at + 1);
}

// A line holding only "." ends the message for a sendmail-compatible command run without -i.
bool HasLoneDotLine(const std::string& text) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start == 1 && text[start] == '.') return true;
        start = end + 1;
    }
    return false;
}

// Quoted-printable by GMime's encoder, with every line that holds only "." (in the text, or made by
// a soft line break) written "=2E", which reads back as the same dot.
std::string QuotedPrintableWithoutLoneDots(const std::string& text) {
    GMimeEncoding encoder;
    g_mime_encoding_init_encode(&encoder, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    std::string encoded(g_mime_encoding_outlen(&encoder, text.size()), '\0');
    encoded.resize(g_mime_encoding_flush(&encoder, text.data(), text.size(), encoded.data()));
    std::string out;
    out.reserve(encoded.size() + 16);
    for (size_t start = 0; start < encoded.size();) {
        size_t end = encoded.find('\n', start);
        end = end == std::string::npos ? encoded.size() : end + 1;
        if (encoded[start] == '.' && (start + 1 == end || encoded[start + 1] == '\n')) {
            out += "=2E";
            ++start;
        }
        out.append(encoded, start, end - start);
        start = end;
    }
    return out;
}

// The text goes out as UTF-8 whatever it holds, so a reader never has to guess its charset. Its
// encoded form never has a line holding only ".", so no way of sending can end it early there.
GMimeObject* MakeTextPart(const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
    const std::string local = LocalLineEnds(CanonicalLineEnds(text));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(local.data(), local.size()));
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part), content.get());
    g_mime_text_part_set_charset(part, "utf-8");
    GMimeContentEncoding encoding =
        g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT);
    const bool plain = encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT;
    if (plain && HasLoneDotLine(local)) encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
        // Content already in the part's encoding is written as it stands.
        const std::string encoded = QuotedPrintableWithoutLoneDots(local);
        GPtr<GMimeStream> encodedStream(g_mime_stream_mem_new_with_buffer(encoded.data(), encoded.size()));
        GPtr<GMimeDataWrapper> encodedContent(
            g_mime_data_wrapper_new_with_stream(encodedStream.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
        g_mime_part_set_content(GMIME_PART(part), encodedContent.get());
    }
    g_mime_part_set_content_encoding(GMIME_PART(part), encoding);
    return GMIME_OBJECT(part);
}

GMimeObject* MakeAttachment(const MailAttachment& attachment) {
    GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(attachment.bytes.data(), attachment.bytes.size()));
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    g_mime_part_set_filename(part, OneLine(attachment.fileName).c_str());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

}  // namespace

std::string CanonicalLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string LocalLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool ComposeMessage(const OutgoingMessage& message, ComposedMessage& out, std::string& error) {
    EnsureGMime();
    out = ComposedMessage();
    GPtr<GMimeMessage> mime(g_mime_message_new(TRUE));
    const std::string fromAddress = OneLine(message.from.address);
    g_mime_message_add_mailbox(mime.get(), GMIME_ADDRESS_TYPE_FROM, HeaderText(message.from.name).c_str(), fromAddress.c_str());
    out.envelope.from = fromAddress;
    for (const MailRecipient& r : message.recipients) {
        const std::string address = OneLine(r.who.address);
        out.envelope.recipients.push_back(address);
        if (r.recipClass == RecipientClass::Bcc) continue;
        const std::string name = HeaderText(r.who.name == r.who.address ? std::string() : r.who.name);
        g_mime_message_add_mailbox(mime.get(), r.recipClass == RecipientClass::Cc ? GMIME_ADDRESS_TYPE_CC : GMIME_ADDRESS_TYPE_TO,
                                   name.c_str(), address.c_str());
    }
    g_mime_message_set_subject(mime.get(), HeaderText(message.subject).c_str(), "utf-8");
    GDateTime* date = g_date_time_new_from_unix_local(message.date);
    g_mime_message_set_date(mime.get(), date);
    g_date_time_unref(date);
    char* id = g_mime_utils_generate_message_id(DomainOf(fromAddress).c_str());
    g_mime_message_set_message_id(mime.get(), id);
    g_free(id);

    GPtr<GMimeObject> text(MakeTextPart(message.text));
    if (message.attachments.empty()) {
        g_mime_message_set_mime_part(mime.get(), text.get());
    } else {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), text.get());
        for (const MailAttachment& a : message.attachments) {
            GPtr<GMimeObject> part(MakeAttachment(a));
            g_mime_multipart_add(mixed.get(), part.get());
        }
        g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* bytes = g_mime_object_to_string(GMIME_OBJECT(mime.get()), options);
    g_mime_format_options_free(options);
    if (bytes == nullptr) {
        error = "the message could not be composed";
        return false;
    }
    out.bytes = CanonicalLineEnds(bytes);
    g_free(bytes);
    return true;
}

}  // namespace maildir
