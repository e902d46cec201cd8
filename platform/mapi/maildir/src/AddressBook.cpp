// The aliases file and address parsing, with GMime's address parser.
#include "AddressBook.h"

#include <gmime/gmime.h>
#include <strings.h>

#include <sstream>

namespace maildir {
namespace {

std::vector<MailAddress> ParseList(const std::string& text) {
    EnsureGMime();
    std::vector<MailAddress> out;
    InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
    if (list == nullptr) return out;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
        const char* name = internet_address_get_name(a);
        if (addr == nullptr || std::string_view(addr).find('@') == std::string_view::npos) continue;
        out.push_back({name != nullptr && *name != '\0' ? name : addr, addr});
    }
    g_object_unref(list);
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool ParseAddress(std::string_view text, MailAddress& out) {
    std::string value = Trim(text);
    if (value.size() > 5 && strncasecmp(value.c_str(), "SMTP:", 5) == 0) value = value.substr(5);
    if (value.find('@') == std::string::npos) return false;
    const std::vector<MailAddress> list = ParseList(value);
    if (list.size() != 1) return false;
    out = list.front();
    return true;
}

void AddressBook::Load(std::string_view text) {
    aliases_.clear();
    std::istringstream in{std::string(text)};
    std::string logical;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '\\') {
            logical += line.substr(0, line.size() - 1);
            continue;
        }
        logical += line;
        std::istringstream words(logical);
        std::string command, key;
        words >> command >> key;
        std::string rest;
        std::getline(words, rest);
        logical.clear();
        if (command != "alias" || key.empty()) continue;
        // A trailing "# comment" is not part of the list.
        if (const size_t hash = rest.find(" #"); hash != std::string::npos) rest.resize(hash);
        std::vector<MailAddress> addresses = ParseList(Trim(rest));
        if (!addresses.empty()) aliases_.push_back({key, std::move(addresses)});
    }
}

mapi::ULONG AddressBook::Resolve(std::string_view name, std::vector<MailAddress>& out) const {
    out.clear();
    const std::string wanted = Trim(name);
    if (wanted.empty()) return mapi::MAPI_E_UNKNOWN_RECIPIENT;
    for (const Alias& alias : aliases_) {
        if (SameText(alias.key, wanted)) {
            out = alias.addresses;
            return mapi::SUCCESS_SUCCESS;
        }
    }
    MailAddress address;
    if (ParseAddress(wanted, address)) {
        out.push_back(address);
        return mapi::SUCCESS_SUCCESS;
    }
    for (const Alias& alias : aliases_) {
        for (const MailAddress& a : alias.addresses) {
            if (!SameText(a.name, wanted)) continue;
            if (!out.empty() && !SameText(out.front().address, a.address)) {
                out.clear();
                return mapi::MAPI_E_AMBIGUOUS_RECIPIENT;
            }
            if (out.empty()) out.push_back(a);
        }
    }
    return out.empty() ? mapi::MAPI_E_UNKNOWN_RECIPIENT : mapi::SUCCESS_SUCCESS;
}

}  // namespace maildir
