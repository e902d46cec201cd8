// The GMime side of reading: the message object, its addresses, and a walk over its parts that
// needs no recursion and never goes deeper than the limit.
#include "MessageReader.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "GObjectPtr.h"
#include "HtmlText.h"

namespace maildir {
namespace {

std::string TakeGString(char* text) {
    if (text == nullptr) return {};
    std::string out(text);
    g_free(text);
    return out;
}

std::string ToLf(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A header value as one line: each folding line break with the blanks after it becomes one blank.
std::string Unfold(const char* value) {
    std::string out;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            while (p[1] == '\r' || p[1] == '\n' || p[1] == ' ' || p[1] == '\t') ++p;
            out += ' ';
        } else {
            out += *p;
        }
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The bytes of an encoded word's base64 text; false when it is no base64 (then the word stays as it
// stands). Padding may be missing, as some mailers leave it out, but never stands inside.
bool DecodeBase64Word(std::string_view text, std::string& out) {
    const size_t data = std::min(text.find('='), text.size());
    const size_t padding = text.size() - data;
    if (data % 4 == 1 || padding > 2 || (padding > 0 && text.size() % 4 != 0)) return false;
    if (text.find_first_not_of('=', data) != std::string_view::npos) return false;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < data; ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return true;
}

// GMime joins adjacent encoded words of one charset before it decodes them: right for
// quoted-printable, where that also mends a character split over two words, but base64 then stops
// at the first word's padding and "=?UTF-8?B?YWI=?= =?UTF-8?B?Yw==?=" reads "ab". So each base64
// word of a header line is rewritten as the quoted-printable word of the same bytes and charset
// before GMime reads it; joined or not, those decode to what each word holds. Anything that is not
// a well-formed base64 word is left as it stands. Every search stops at the next '?' or blank, so
// the work stays linear in the line.
std::string QuotedPrintableWords(std::string_view line) {
    constexpr std::string_view kEnds = "? \t\r\n";
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t copied = 0;
    for (size_t at = line.find("=?"); at != std::string_view::npos; at = line.find("=?", at)) {
        const size_t charsetEnd = line.find_first_of(kEnds, at + 2);
        if (charsetEnd == std::string_view::npos || charsetEnd == at + 2 || line[charsetEnd] != '?' ||
            charsetEnd + 2 >= line.size() || (line[charsetEnd + 1] != 'B' && line[charsetEnd + 1] != 'b') ||
            line[charsetEnd + 2] != '?') {
            at += 2;
            continue;
        }
        const size_t textStart = charsetEnd + 3;
        const size_t textEnd = line.find_first_of(kEnds, textStart);
        std::string bytes;
        if (textEnd == std::string_view::npos || line[textEnd] != '?' || textEnd + 1 >= line.size() ||
            line[textEnd + 1] != '=' || !DecodeBase64Word(line.substr(textStart, textEnd - textStart), bytes)) {
            at += 2;
            continue;
        }
        out.append(line.substr(copied, at - copied));
        out.append(line.substr(at, charsetEnd + 1 - at));
        out += "Q?";
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
                out += c;
            } else {
                out += '=';
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        }
        out += "?=";
        copied = at = textEnd + 2;
    }
    if (copied == 0) return std::string(line);
    out.append(line.substr(copied));
    return out;
}

// The message with its header held to the limits: each header line cut at maxHeaderLine, lines
// past maxHeader dropped, base64 encoded words made quoted-printable (above), the body as it is. A
// subject can show only a few hundred characters on the handheld; a header of megabytes would only
// cost the parser time and memory.
std::string BoundHeader(std::string_view bytes, const ReadLimits& limits) {
    std::string out;
    out.reserve(bytes.size());
    size_t at = 0;
    size_t headerBytes = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(at, end - at);
        at = end;
        if (line == "\n" || line == "\r\n") {  // the end of the header
            out.append(line);
            break;
        }
        const bool cut = line.size() > limits.maxHeaderLine;
        if (cut) line = line.substr(0, limits.maxHeaderLine);
        headerBytes += line.size();
        if (headerBytes > limits.maxHeader) continue;
        if (line.find("=?") == std::string_view::npos) {
            out.append(line);
        } else {
            out.append(QuotedPrintableWords(line));
        }
        if (cut) out += '\n';
    }
    out.append(bytes.substr(at));
    return out;
}

// Collects the mailboxes of a list, groups opened, iteratively.
void CollectMailboxes(InternetAddressList* list, std::vector<MailAddress>& out) {
    std::vector<InternetAddressList*> pending{list};
    while (!pending.empty()) {
        InternetAddressList* current = pending.back();
        pending.pop_back();
        if (current == nullptr) continue;
        const int count = internet_address_list_length(current);
        for (int i = 0; i < count; ++i) {
            InternetAddress* address = internet_address_list_get_address(current, i);
            if (INTERNET_ADDRESS_IS_GROUP(address)) {
                if (pending.size() < 16) pending.push_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
                continue;
            }
            if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
            MailAddress who;
            const char* name = internet_address_get_name(address);
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            who.address = addr != nullptr ? addr : "";
            who.name = name != nullptr && *name != '\0' ? Unfold(name) : who.address;
            out.push_back(std::move(who));
        }
    }
}

// The decoded content of a leaf part, transfer encoding undone.
std::string DecodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A text part's content in UTF-8. GMime converts from the declared charset; when it cannot (a
// charset nobody knows), the bytes come as they stand and the later conversion keeps them.
std::string TextOf(GMimeTextPart* part) { return ToLf(TakeGString(g_mime_text_part_get_text(part))); }

std::string FileNameOf(GMimePart* part, size_t number) {
    const char* name = g_mime_part_get_filename(part);
    if (name != nullptr && *name != '\0') return name;
    return "attachment-" + std::to_string(number);
}

// A Content-Type that is not "type/subtype" (a subtype left out, say) counts as text/plain, as the
// MIME rules say; GMime reads such a part as text but names it application/octet-stream.
bool MalformedContentType(GMimeObject* object) {
    const char* raw = g_mime_object_get_header(object, "Content-Type");
    if (raw == nullptr) return false;
    std::string_view type(raw);
    type = type.substr(0, type.find(';'));
    const size_t first = type.find_first_not_of(" \t\r\n");
    const size_t last = type.find_last_not_of(" \t\r\n");
    type = first == std::string_view::npos ? std::string_view() : type.substr(first, last + 1 - first);
    const size_t slash = type.find('/');
    return slash == std::string_view::npos || slash == 0 || slash + 1 == type.size();
}

bool HasText(const char* text) {
    return text != nullptr && std::string_view(text).find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// The text candidates of one message body, each the first of its kind in document order.
struct TextFound {
    GMimeTextPart* plain = nullptr;
    GMimeTextPart* html = nullptr;
    // A multipart whose boundary never came (or none was declared): its whole body is the prologue.
    GMimeMultipart* unparted = nullptr;

    bool Any() const { return plain != nullptr || html != nullptr || unparted != nullptr; }
    // The text in UTF-8 (an unparted body's bytes as they stand, like an unknown charset's).
    std::string Text() const {
        if (plain != nullptr) return TextOf(plain);
        if (html != nullptr) return HtmlToText(TextOf(html));
        return ToLf(g_mime_multipart_get_prologue(unparted));
    }
};

// Whether the bytes start as a stored message does: with a header field ("Name:"), or with the
// "From " line a delivery agent may leave. An empty file, a binary one, or one that starts with a
// blank line or plain text is no message, though a lenient parser would make one of it.
bool StartsWithHeader(std::string_view bytes) {
    if (bytes.rfind("From ", 0) == 0) return true;
    size_t name = 0;
    while (name < bytes.size() && bytes[name] > ' ' && bytes[name] < 0x7F && bytes[name] != ':') ++name;
    size_t colon = name;
    while (colon < bytes.size() && (bytes[colon] == ' ' || bytes[colon] == '\t')) ++colon;
    return name > 0 && colon < bytes.size() && bytes[colon] == ':';
}

}  // namespace

void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

bool ParseMessage(std::string_view bytes, bool withAttachments, ReadMessage& out, const ReadLimits& limits) {
    EnsureGMime();
    out = ReadMessage();
    if (!StartsWithHeader(bytes)) return false;
    const std::string bounded = BoundHeader(bytes.substr(0, std::min(bytes.size(), limits.maxBytes)), limits);
    // The memory stream copies the bytes; the parser reads them from there.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bounded.data(), bounded.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return false;

    if (const char* subject = g_mime_message_get_subject(message.get())) out.subject = Unfold(subject);
    std::vector<MailAddress> from;
    CollectMailboxes(g_mime_message_get_from(message.get()), from);
    if (from.empty()) CollectMailboxes(g_mime_message_get_sender(message.get()), from);
    if (!from.empty()) {
        out.hasSender = true;
        out.sender = std::move(from.front());
    }
    const std::pair<GMimeAddressType, RecipientClass> classes[] = {
        {GMIME_ADDRESS_TYPE_TO, RecipientClass::To},
        {GMIME_ADDRESS_TYPE_CC, RecipientClass::Cc},
        {GMIME_ADDRESS_TYPE_BCC, RecipientClass::Bcc},
    };
    for (const auto& [type, recipClass] : classes) {
        std::vector<MailAddress> list;
        CollectMailboxes(g_mime_message_get_addresses(message.get(), type), list);
        for (MailAddress& who : list) out.recipients.push_back({recipClass, std::move(who)});
    }

    // The parts in document order, with their depth and whether they belong to a message carried
    // inside this one (forwarded, a digest's entry, a returned message). The first plain text wins,
    // the first HTML stands in when there is none, then the text of a multipart whose parts were
    // never found; a carried message's text stands in only when the message has none of its own.
    // Every other leaf of the message's own can be an attachment.
    struct Pending {
        GMimeObject* object;
        int depth;
        bool carried;
    };
    std::vector<Pending> pending;
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) pending.push_back({body, 0, false});
    TextFound own;
    TextFound carried;
    std::vector<GMimePart*> leaves;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        TextFound& found = next.carried ? carried : own;
        if (next.depth >= limits.maxDepth && (GMIME_IS_MULTIPART(next.object) || GMIME_IS_MESSAGE_PART(next.object)))
            continue;
        if (GMIME_IS_MULTIPART(next.object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(next.object);
            const int count = g_mime_multipart_get_count(multipart);
            if (count == 0 && found.unparted == nullptr && HasText(g_mime_multipart_get_prologue(multipart)))
                found.unparted = multipart;
            for (int i = count - 1; i >= 0; --i)
                pending.push_back({g_mime_multipart_get_part(multipart, i), next.depth + 1, next.carried});
            continue;
        }
        if (GMIME_IS_MESSAGE_PART(next.object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(next.object));
            GMimeObject* body = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr;
            if (body != nullptr) pending.push_back({body, next.depth + 1, true});
            continue;
        }
        if (!GMIME_IS_PART(next.object)) continue;
        GMimePart* part = GMIME_PART(next.object);
        GMimeContentType* type = g_mime_object_get_content_type(next.object);
        const bool attachment = g_mime_part_is_attachment(part);
        const bool text = !attachment && GMIME_IS_TEXT_PART(next.object);
        if (text && (g_mime_content_type_is_type(type, "text", "plain") || MalformedContentType(next.object))) {
            if (found.plain == nullptr) {
                found.plain = GMIME_TEXT_PART(next.object);
                continue;
            }
        } else if (text && g_mime_content_type_is_type(type, "text", "html")) {
            if (found.html == nullptr) {
                found.html = GMIME_TEXT_PART(next.object);
                continue;
            }
        }
        if (!next.carried) leaves.push_back(part);
    }
    for (const TextFound* found : {&own, &carried}) {
        if (found->Any()) {
            out.hasText = true;
            out.text = found->Text();
            break;
        }
    }
    if (withAttachments) {
        for (GMimePart* part : leaves) {
            // An alternative HTML body of a plain message is no attachment of its own.
            if (!g_mime_part_is_attachment(part) && GMIME_IS_TEXT_PART(part)) continue;
            out.attachments.push_back({FileNameOf(part, out.attachments.size() + 1), DecodedContent(part)});
        }
    }
    return true;
}

}  // namespace maildir
