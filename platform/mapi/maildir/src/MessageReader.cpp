// The GMime side of reading: the message object, its addresses, and a walk over its parts that
// needs no recursion and never goes deeper than the limit.
#include "MessageReader.h"

#include <gmime/gmime.h>

#include <algorithm>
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

// The message with its header held to the limits: each header line cut at maxHeaderLine, lines
// past maxHeader dropped, the body as it is. A subject can show only a few hundred characters on
// the handheld; a header of megabytes would only cost the parser time and memory.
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
        out.append(line);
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

}  // namespace

void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

bool ParseMessage(std::string_view bytes, bool withAttachments, ReadMessage& out, const ReadLimits& limits) {
    EnsureGMime();
    out = ReadMessage();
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

    // The parts in document order, with their depth; the first plain text wins, the first HTML
    // stands in when there is none; everything else that is a leaf can be an attachment.
    std::vector<std::pair<GMimeObject*, int>> pending;
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) pending.emplace_back(body, 0);
    GMimeTextPart* plain = nullptr;
    GMimeTextPart* html = nullptr;
    std::vector<GMimePart*> leaves;
    while (!pending.empty()) {
        auto [object, depth] = pending.back();
        pending.pop_back();
        if (GMIME_IS_MULTIPART(object)) {
            if (depth >= limits.maxDepth) continue;
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
                pending.emplace_back(g_mime_multipart_get_part(multipart, i), depth + 1);
            continue;
        }
        if (!GMIME_IS_PART(object)) continue;  // an attached message stays unopened
        GMimePart* part = GMIME_PART(object);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        const bool attachment = g_mime_part_is_attachment(part);
        if (!attachment && GMIME_IS_TEXT_PART(object) && g_mime_content_type_is_type(type, "text", "plain")) {
            if (plain == nullptr) {
                plain = GMIME_TEXT_PART(object);
                continue;
            }
        } else if (!attachment && GMIME_IS_TEXT_PART(object) && g_mime_content_type_is_type(type, "text", "html")) {
            if (html == nullptr) {
                html = GMIME_TEXT_PART(object);
                continue;
            }
        }
        leaves.push_back(part);
    }
    if (plain != nullptr) {
        out.hasText = true;
        out.text = TextOf(plain);
    } else if (html != nullptr) {
        out.hasText = true;
        out.text = HtmlToText(TextOf(html));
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
