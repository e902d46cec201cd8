// The GMime side of reading: the message object, its addresses, and a walk over its parts that
// needs no recursion and never goes deeper than the limit.
#include "MessageReader.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "GObjectPtr.h"
#include "HtmlText.h"

namespace maildir {
namespace {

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

// The text of a quoted-printable encoded word holding these bytes: letters and digits as they are,
// every other byte as "=XX".
void AppendQuotedPrintableWordText(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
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
        AppendQuotedPrintableWordText(out, bytes);
        out += "?=";
        copied = at = textEnd + 2;
    }
    if (copied == 0) return std::string(line);
    out.append(line.substr(copied));
    return out;
}

// Whether an encoded word ("=?charset?B|Q?text?=") starts at pos.
bool EncodedWordAt(std::string_view text, size_t pos) {
    constexpr std::string_view kEnds = "? \t\r\n\"";
    if (text.compare(pos, 2, "=?") != 0) return false;
    const size_t charsetEnd = text.find_first_of(kEnds, pos + 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == pos + 2 || text[charsetEnd] != '?' ||
        charsetEnd + 2 >= text.size() || std::string_view("BbQq").find(text[charsetEnd + 1]) == std::string_view::npos ||
        text[charsetEnd + 2] != '?')
        return false;
    const size_t textEnd = text.find_first_of(kEnds, charsetEnd + 3);
    return textEnd != std::string_view::npos && text[textEnd] == '?' && textEnd + 1 < text.size() && text[textEnd + 1] == '=';
}

// The header fields whose values are address lists, their display names phrases.
bool AddressField(std::string_view line) {
    for (const std::string_view name : {"from:", "to:", "cc:", "bcc:", "sender:", "reply-to:", "resent-from:",
                                        "resent-to:", "resent-cc:", "resent-bcc:", "resent-sender:"})
        if (line.size() >= name.size() && g_ascii_strncasecmp(line.data(), name.data(), name.size()) == 0) return true;
    return false;
}

// A quoted string of an address field's phrase as an encoded word of the same text, when it holds
// a "=?" that starts no encoded word; other text stays as it is. GMime joins a phrase's words before
// decoding them, and such a "=?" then swallows the encoded words after it: '"=?x"
// =?UTF-8?Q?Ren=C3=A9e?=' read "=?x =?UTF-8?Q?Ren=C3=A9e?=". As an encoded word it decodes in its
// place; a blank beside it goes into the word, since the blank between two encoded words is
// dropped. inQuotes carries the quoting over folded lines (a quoted string that goes on past the
// line end stays as it is).
std::string EncodeTrickyQuotedStrings(std::string_view line, bool& inQuotes) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (inQuotes || line[i] != '"') {
            if (inQuotes && line[i] == '\\' && i + 1 < line.size()) out += line[i++];
            else if (line[i] == '"') inQuotes = false;
            out += line[i++];
            continue;
        }
        // A quoted string starts: find its end and its text.
        std::string text;
        size_t close = i + 1;
        bool tricky = false;
        for (; close < line.size() && line[close] != '"'; ++close) {
            if (line[close] == '\\' && close + 1 < line.size()) ++close;
            else if (line[close] == '=' && close + 1 < line.size() && line[close + 1] == '?' && !EncodedWordAt(line, close))
                tricky = true;
            text += line[close];
        }
        if (close >= line.size() || !tricky) {
            inQuotes = close >= line.size();
            out.append(line.substr(i, std::min(close + 1, line.size()) - i));
            i = close + 1;
            continue;
        }
        // A blank before it counts only after another word of the phrase.
        const size_t before = i == 0 ? std::string_view::npos : line.find_last_not_of(" \t", i - 1);
        const bool blankBefore = before != std::string_view::npos && before + 1 < i && line[before] != ':' && line[before] != ',';
        const bool blankAfter = close + 1 < line.size() && (line[close + 1] == ' ' || line[close + 1] == '\t');
        out += "=?UTF-8?Q?";
        if (blankBefore) out += '_';
        AppendQuotedPrintableWordText(out, text);
        if (blankAfter) out += '_';
        out += "?=";
        i = close + 1;
    }
    return out;
}

// Whether a line has the form of a header field: a name of visible characters, then a colon.
bool FieldLine(std::string_view line) {
    size_t name = 0;
    while (name < line.size() && line[name] > ' ' && line[name] < 0x7F && line[name] != ':') ++name;
    return name > 0 && name < line.size() && line[name] == ':';
}

// The message as the parser gets it, held to the limits. Its own header: each line cut at
// maxHeaderLine, lines past maxHeader dropped, base64 encoded words made quoted-printable (above),
// NULs made blanks; a subject can show only a few hundred characters on the handheld, and a header
// of megabytes would only cost the parser time and memory. After it, the same bounds hold for every
// run of lines shaped as header fields with their folded continuations (the headers of the parts,
// wherever their boundaries are), so that no part header grows as large either. Put into a byte
// array the parser's stream takes over, so that it is not copied again.
GByteArray* BoundMessage(std::string_view bytes, const ReadLimits& limits) {
    GByteArray* out = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    const auto append = [&](std::string_view text) {
        g_byte_array_append(out, reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()));
    };
    size_t at = 0;
    size_t headerBytes = 0;
    bool addressField = false;
    bool inQuotes = false;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(at, end - at);
        at = end;
        if (line == "\n" || line == "\r\n") {  // the end of the header
            append(line);
            break;
        }
        const bool cut = line.size() > limits.maxHeaderLine;
        if (cut) line = line.substr(0, limits.maxHeaderLine);
        headerBytes += line.size();
        if (headerBytes > limits.maxHeader) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            addressField = AddressField(line);
            inQuotes = false;
        }
        const guint start = out->len;
        if (line.find("=?") == std::string_view::npos) {
            append(line);
        } else {
            const std::string words = QuotedPrintableWords(line);
            append(addressField ? EncodeTrickyQuotedStrings(words, inQuotes) : words);
        }
        // A NUL would end the field's value in the parser; what follows it is kept.
        std::replace(out->data + start, out->data + out->len, '\0', ' ');
        if (cut) append("\n");
    }
    bool inFields = false;
    size_t runBytes = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(at, end - at);
        at = end;
        if (FieldLine(line)) {
            inFields = true;
            runBytes = 0;
        } else if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
            inFields = false;
        }
        if (inFields) {
            const bool cut = line.size() > limits.maxHeaderLine;
            if (cut) line = line.substr(0, limits.maxHeaderLine);
            runBytes += line.size();
            if (runBytes > limits.maxHeader) continue;
            append(line);
            if (cut) append("\n");
            continue;
        }
        append(line);
    }
    return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    const char first = g_ascii_tolower(word[0]);
    for (size_t at = 0; at + word.size() <= text.size(); ++at)
        if (g_ascii_tolower(text[at]) == first && StartsWithIgnoringCase(text.substr(at), word)) return true;
    return false;
}

// The boundaries the message declares ("boundary=value" or "boundary=\"value\"", wherever it
// stands), at most kMaxBoundaries of them.
constexpr size_t kMaxBoundaries = 4096;
std::unordered_set<std::string_view> DeclaredBoundaries(std::string_view bytes) {
    std::unordered_set<std::string_view> boundaries;
    constexpr std::string_view kName = "boundary";
    for (size_t at = 0; boundaries.size() < kMaxBoundaries && at + kName.size() < bytes.size(); ++at) {
        if ((bytes[at] != 'b' && bytes[at] != 'B') || !StartsWithIgnoringCase(bytes.substr(at), kName)) continue;
        size_t value = at + kName.size();
        while (value < bytes.size() && (bytes[value] == ' ' || bytes[value] == '\t')) ++value;
        if (value >= bytes.size() || bytes[value] != '=') continue;
        ++value;
        while (value < bytes.size() && (bytes[value] == ' ' || bytes[value] == '\t')) ++value;
        size_t end = value;
        if (value < bytes.size() && bytes[value] == '"') {
            end = bytes.find_first_of("\"\r\n", ++value);
        } else {
            end = bytes.find_first_of("; \t\r\n", value);
        }
        if (end == std::string_view::npos) end = bytes.size();
        if (end > value) boundaries.insert(bytes.substr(value, end - value));
        at = end;
    }
    return boundaries;
}

// Where the message must end so that the parser makes no more than about maxParts parts of it,
// and no part header of more than a few thousand fields: GMime builds every part and every header
// field it meets, some kilobytes each, so a message of millions of empty parts would take
// gigabytes. Counted as parts: each line that is a delimiter of a boundary the message declares,
// and each line naming a "message/" type (a carried message is a part too). A boundary hidden from
// that count (declared in pieces, say) still meets the count of all lines starting "--", and part
// headers the count of all lines shaped as fields after the message's own header, each allowed
// sixteen times as many. bytes.size() when the message stays within all three.
size_t PartLimitEnd(std::string_view bytes, size_t maxParts, bool& tooManyFields) {
    const std::unordered_set<std::string_view> boundaries = DeclaredBoundaries(bytes);
    const size_t maxLines = 16 * maxParts;
    size_t parts = 0;
    size_t dashLines = 0;
    size_t fieldLines = 0;
    bool inHeader = true;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(at, end - at);
        if (inHeader) {
            inHeader = line != "\n" && line != "\r\n";
        } else {
            if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
                ++dashLines;
                std::string_view name = line.substr(2);
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ' || name.back() == '\t'))
                    name.remove_suffix(1);
                if (boundaries.contains(name) ||
                    (name.size() > 2 && name.ends_with("--") && boundaries.contains(name.substr(0, name.size() - 2))))
                    ++parts;
            }
            if (FieldLine(line)) ++fieldLines;
        }
        if (ContainsIgnoringCase(line, "message/")) ++parts;
        if (parts > maxParts || dashLines > maxLines || fieldLines > maxLines) {
            tooManyFields = fieldLines > maxLines;
            return at;
        }
        at = end;
    }
    return bytes.size();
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

// The decoded size of a part (counted, not kept).
size_t DecodedSize(GMimeObject* object) {
    GPtr<GMimeStream> counter(g_mime_stream_null_new());
    if (GMIME_IS_PART(object)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
            g_mime_data_wrapper_write_to_stream(content, counter.get());
    } else {
        g_mime_object_write_to_stream(object, nullptr, counter.get());
    }
    return GMIME_STREAM_NULL(counter.get())->written;
}

// Base64 decoded as far as it is base64; from the first character that is neither base64, a line
// break nor padding, the rest is kept as it stands. Text after padding is decoded afresh (some
// mailers join encoded pieces).
std::string DecodeBase64Leniently(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const int value = Base64Value(c); value >= 0) {
            bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xFFFFFF;
            held += 6;
            if (held >= 8) {
                held -= 8;
                out += static_cast<char>((bits >> held) & 0xFF);
            }
        } else if (c == '=') {
            held = 0;
        } else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            out.append(text.substr(i));
            break;
        }
    }
    return out;
}

// The bytes decoded with GMime's decoder for the encoding (quoted-printable and uuencode, which
// keep what they cannot decode).
std::string DecodeWithGMime(std::string_view text, GMimeContentEncoding encoding) {
    GPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    {
        GPtr<GMimeStream> filter(g_mime_stream_filter_new(decoded.get()));
        GPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filter.get()), decoder.get());
        g_mime_stream_write(filter.get(), text.data(), text.size());
        g_mime_stream_flush(filter.get());
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Bytes in a charset made UTF-8. A byte that is not valid in the charset stays as it is (the
// conversion for the handheld takes such bytes as Windows-1252); an unknown charset, or none,
// leaves all bytes as they are.
std::string ToUtf8(std::string bytes, const char* charset) {
    if (charset == nullptr || g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "us-ascii") == 0)
        return bytes;
    const iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = bytes.data();
    size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* put = buffer;
        size_t room = sizeof buffer;
        const size_t r = ::iconv(cd, &in, &inLeft, &put, &room);
        out.append(buffer, static_cast<size_t>(put - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {  // a byte the charset does not have
            out += *in++;
            --inLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    g_mime_iconv_close(cd);
    return out;
}

// A text part's content in UTF-8, at most room bytes of it (cut is set when there was more). The
// transfer encoding is undone leniently, keeping what does not decode; a NUL is kept (the
// handheld's conversion makes it a blank) rather than ending the text.
std::string TextOf(GMimePart* part, size_t room, bool& cut) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    // Three encoded bytes are at most one decoded (quoted-printable's "=XX"), so reading three times
    // the room is enough.
    const size_t rawLimit = room * 3 + 4;
    std::string raw;
    g_mime_stream_reset(source);
    char buffer[65536];
    while (raw.size() < rawLimit) {
        const ssize_t n = g_mime_stream_read(source, buffer, std::min(sizeof buffer, rawLimit - raw.size()));
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    if (raw.size() >= rawLimit) cut = true;
    std::string decoded = encoding == GMIME_CONTENT_ENCODING_BASE64 ? DecodeBase64Leniently(raw)
                          : encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE || encoding == GMIME_CONTENT_ENCODING_UUENCODE
                              ? DecodeWithGMime(raw, encoding)
                              : std::move(raw);
    std::string text = ToLf(ToUtf8(std::move(decoded), g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset")));
    if (text.size() > room) {
        cut = true;
        size_t keep = room;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;  // whole characters
        text.resize(keep);
    }
    return text;
}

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

std::string SizeText(size_t bytes) {
    if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 10 * 1024 * 1024) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

// What a walk over one message's parts collects: its texts in document order and what it carries
// besides them.
struct Collected {
    struct Text {
        GMimeObject* object;
        bool html;
    };
    std::vector<Text> texts;
    std::vector<GMimeObject*> attachments;  // leaves and carried messages, in document order
};

// The child of a multipart/alternative to read: its plain text, else its HTML, else its first
// multipart (a related HTML body, say). The other alternatives say the same again.
GMimeObject* ChosenAlternative(GMimeMultipart* alternative) {
    GMimeObject* html = nullptr;
    GMimeObject* nested = nullptr;
    for (int i = 0; i < g_mime_multipart_get_count(alternative); ++i) {
        GMimeObject* child = g_mime_multipart_get_part(alternative, i);
        GMimeContentType* type = g_mime_object_get_content_type(child);
        if (GMIME_IS_TEXT_PART(child) && (g_mime_content_type_is_type(type, "text", "plain") || MalformedContentType(child)))
            return child;
        if (html == nullptr && GMIME_IS_TEXT_PART(child) && g_mime_content_type_is_type(type, "text", "html")) html = child;
        if (nested == nullptr && GMIME_IS_MULTIPART(child)) nested = child;
    }
    return html != nullptr ? html : nested;
}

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
    std::string leftOut;  // why the rest of the message was not read, when it was not
    std::string_view kept = bytes.substr(0, std::min(bytes.size(), limits.maxBytes));
    if (kept.size() < bytes.size())
        leftOut = "it is larger than " + SizeText(limits.maxBytes);
    bool tooManyFields = false;
    if (const size_t end = PartLimitEnd(kept, limits.maxParts, tooManyFields); end < kept.size()) {
        kept = kept.substr(0, end);
        leftOut = tooManyFields ? "its parts have more header lines than are read"
                                : "it has more than " + std::to_string(limits.maxParts) + " parts";
    }
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(BoundMessage(kept, limits)));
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
    // inside this one (forwarded, a digest's entry, a returned message). Every inline text part is
    // read (of alternatives, one); every other leaf, and every carried message, is carried besides.
    // A carried message's texts stand in only when the message has none of its own.
    struct Pending {
        GMimeObject* object;
        int depth;
        bool carried;
    };
    std::vector<Pending> pending;
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) pending.push_back({body, 0, false});
    Collected own;
    Collected carried;
    size_t parts = 0;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (++parts > limits.maxParts) {
            leftOut = "it has more than " + std::to_string(limits.maxParts) + " parts";
            break;
        }
        Collected& found = next.carried ? carried : own;
        if (next.depth >= limits.maxDepth && (GMIME_IS_MULTIPART(next.object) || GMIME_IS_MESSAGE_PART(next.object)))
            continue;
        if (GMIME_IS_MULTIPART(next.object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(next.object);
            GMimeContentType* type = g_mime_object_get_content_type(next.object);
            int count = g_mime_multipart_get_count(multipart);
            // A multipart whose boundary never came (or none was declared): its body is the prologue.
            if (count == 0 && HasText(g_mime_multipart_get_prologue(multipart))) found.texts.push_back({next.object, false});
            if (g_mime_content_type_is_type(type, "multipart", "alternative")) {
                if (GMimeObject* chosen = ChosenAlternative(multipart))
                    pending.push_back({chosen, next.depth + 1, next.carried});
                continue;
            }
            if (g_mime_content_type_is_type(type, "multipart", "signed")) count = std::min(count, 1);  // not the signature
            for (int i = count - 1; i >= 0; --i)
                pending.push_back({g_mime_multipart_get_part(multipart, i), next.depth + 1, next.carried});
            continue;
        }
        if (GMIME_IS_MESSAGE_PART(next.object)) {
            if (!next.carried) own.attachments.push_back(next.object);
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(next.object));
            GMimeObject* body = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr;
            if (body != nullptr) pending.push_back({body, next.depth + 1, true});
            continue;
        }
        if (!GMIME_IS_PART(next.object)) continue;
        GMimeContentType* type = g_mime_object_get_content_type(next.object);
        const bool text = !g_mime_part_is_attachment(GMIME_PART(next.object)) && GMIME_IS_TEXT_PART(next.object);
        if (text && (g_mime_content_type_is_type(type, "text", "plain") || MalformedContentType(next.object))) {
            found.texts.push_back({next.object, false});
        } else if (text && g_mime_content_type_is_type(type, "text", "html")) {
            found.texts.push_back({next.object, true});
        } else if (!next.carried) {
            own.attachments.push_back(next.object);
        }
    }

    // The texts, each after an empty line, within the room for text.
    const bool ownText = !own.texts.empty();
    std::string& text = out.text;
    bool textCut = false;
    for (const Collected::Text& piece : ownText ? own.texts : carried.texts) {
        const size_t room = limits.maxText > text.size() ? limits.maxText - text.size() : 0;
        std::string part;
        if (GMIME_IS_MULTIPART(piece.object)) {
            part = ToLf(g_mime_multipart_get_prologue(GMIME_MULTIPART(piece.object)));
            if (part.size() > room) {
                part.resize(room);
                textCut = true;
            }
        } else {
            part = TextOf(GMIME_PART(piece.object), room, textCut);
            if (piece.html) part = HtmlToText(part);
        }
        if (!part.empty()) {  // an empty part adds no empty line either
            if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
            text += part;
        }
        if (textCut) break;
    }
    if (textCut) leftOut = "the text is longer than " + SizeText(limits.maxText);
    // What is carried besides the text is handed over when asked for, else named in the text, one
    // line each, so that nothing vanishes without a trace.
    std::string named;
    for (GMimeObject* object : own.attachments) {
        const bool message = GMIME_IS_MESSAGE_PART(object);
        if (message && !ownText) continue;  // its text stands in for the message's own
        if (withAttachments) {
            if (message) continue;
            GMimePart* part = GMIME_PART(object);
            out.attachments.push_back({FileNameOf(part, out.attachments.size() + 1), DecodedContent(part)});
            continue;
        }
        const char* name = message ? nullptr : g_mime_part_get_filename(GMIME_PART(object));
        const std::string shown = name != nullptr && *name != '\0' ? Unfold(name) : message ? "forwarded message" : "unnamed";
        named += "[Attachment: " + shown + ", " + SizeText(DecodedSize(object)) + "]\n";
    }
    if (!named.empty()) {
        if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
        text += named;
    }
    if (!leftOut.empty()) {
        if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
        text += "[The rest of this message was left out: " + leftOut + ".]\n";
    }
    out.hasText = !text.empty();
    return true;
}

}  // namespace maildir
