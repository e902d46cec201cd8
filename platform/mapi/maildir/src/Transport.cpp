// The three transports and the Maildir writer.
#include "Transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "Process.h"

namespace maildir {
namespace fs = std::filesystem;

std::string NewUniqueName() {
    static std::atomic<unsigned> counter{0};
    timeval now{};
    ::gettimeofday(&now, nullptr);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string hostName;
    for (const char* p = host; *p != '\0'; ++p) {
        // '/' and ':' cannot stand in a Maildir name; they are written as octal escapes.
        if (*p == '/') hostName += "\\057";
        else if (*p == ':') hostName += "\\072";
        else hostName += *p;
    }
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++counter) + "." + (hostName.empty() ? "localhost" : hostName);
}

mapi::ULONG WriteToMaildir(const fs::path& root, const std::string& bytes, const std::string& flags, std::string& error,
                           std::string* uniqueName) {
    for (const char* sub : {"", "tmp", "new", "cur"}) {
        const fs::path dir = *sub == '\0' ? root : root / sub;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = dir.string() + ": " + std::strerror(errno);
            return mapi::MAPI_E_FAILURE;
        }
    }
    const std::string unique = NewUniqueName();
    const fs::path temporary = root / "tmp" / unique;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temporary.string() + ": " + std::strerror(errno);
        return errno == ENOSPC || errno == EDQUOT ? mapi::MAPI_E_DISK_FULL : mapi::MAPI_E_FAILURE;
    }
    const std::string local = LocalLineEnds(bytes);
    size_t done = 0;
    int failure = 0;
    while (done < local.size()) {
        const ssize_t n = ::write(fd, local.data() + done, local.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    const fs::path target = flags.empty() ? root / "new" / unique : root / "cur" / (unique + ":2," + flags);
    if (failure == 0 && ::link(temporary.c_str(), target.c_str()) != 0) failure = errno;
    ::unlink(temporary.c_str());
    if (failure != 0) {
        error = target.string() + ": " + std::strerror(failure);
        return failure == ENOSPC || failure == EDQUOT ? mapi::MAPI_E_DISK_FULL : mapi::MAPI_E_FAILURE;
    }
    if (uniqueName != nullptr) *uniqueName = unique;
    return mapi::SUCCESS_SUCCESS;
}

namespace {

struct Upload {
    const std::string* bytes;
    size_t offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->bytes->size() - upload->offset);
    std::memcpy(buffer, upload->bytes->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

mapi::ULONG MapCurlError(CURLcode code, long response) {
    switch (code) {
        case CURLE_OK: return mapi::SUCCESS_SUCCESS;
        case CURLE_LOGIN_DENIED: return mapi::MAPI_E_LOGON_FAILURE;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR: return mapi::MAPI_E_NETWORK_FAILURE;
        default: break;
    }
    // A refused recipient ends the transfer with the server's 55x answer to RCPT TO.
    if (response == 550 || response == 551 || response == 553) return mapi::MAPI_E_UNKNOWN_RECIPIENT;
    return mapi::MAPI_E_FAILURE;
}

// The host part of a URL names this machine.
bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// The netrc file that the transfer consults has an entry for host (or a default entry): its
// credentials would be sent. A file that cannot be read has none.
bool NetrcHasEntryFor(const TransportSettings& settings, const std::string& host) {
    std::string path = settings.netrcFile;
    if (path.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr) return false;
        path = std::string(home) + "/.netrc";
    }
    std::ifstream in(path);
    std::string token;
    bool machine = false;
    while (in >> token) {
        if (machine && token == host) return true;
        if (token == "default") return true;
        machine = token == "machine";
    }
    return false;
}

}  // namespace

bool TlsRequired(const TransportSettings& settings) {
    if (settings.requireTls) return true;
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, settings.destination.c_str(), 0) != CURLUE_OK) return true;
    char* part = nullptr;
    std::string host, user;
    if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_USER, &part, 0) == CURLUE_OK) user = part;
    curl_free(part);
    const bool sendsCredentials = !user.empty() || !settings.user.empty() || !settings.passwordCommand.empty() ||
                                  NetrcHasEntryFor(settings, host);
    return sendsCredentials && !IsLoopbackHost(host);
}

namespace {

mapi::ULONG DeliverBySmtp(const TransportSettings& settings, const ComposedMessage& message, std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        error = "the SMTP transfer could not be set up";
        return mapi::MAPI_E_INSUFFICIENT_MEMORY;
    }
    CURL* c = curl.get();
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_URL, settings.destination.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.timeoutSeconds));
    curl_easy_setopt(c, CURLOPT_USE_SSL, TlsRequired(settings) ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    if (!settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
    const std::string from = "<" + message.envelope.from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, SlistFree> recipients;
    for (const std::string& r : message.envelope.recipients) {
        curl_slist* list = curl_slist_append(recipients.get(), ("<" + r + ">").c_str());
        if (list == nullptr) return mapi::MAPI_E_INSUFFICIENT_MEMORY;
        (void)recipients.release();
        recipients.reset(list);
    }
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    std::string password;
    if (!settings.user.empty()) curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
    if (!settings.passwordCommand.empty()) {
        const CommandResult r = RunCommand(settings.passwordCommand, {}, 30, true);
        if (!r.Succeeded()) {
            error = "the password command " + r.Describe();
            return mapi::MAPI_E_LOGON_FAILURE;
        }
        password = r.output.substr(0, r.output.find_first_of("\r\n"));
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
        if (!settings.netrcFile.empty()) curl_easy_setopt(c, CURLOPT_NETRC_FILE, settings.netrcFile.c_str());
    }
    Upload upload{&message.bytes};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.bytes.size()));
    const CURLcode code = curl_easy_perform(c);
    long response = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
    std::fill(password.begin(), password.end(), '\0');
    if (code != CURLE_OK) {
        error = std::string("SMTP: ") + (curlError[0] != '\0' ? curlError : curl_easy_strerror(code));
        return MapCurlError(code, response);
    }
    return mapi::SUCCESS_SUCCESS;
}

mapi::ULONG DeliverByCommand(const TransportSettings& settings, const ComposedMessage& message, std::string& error) {
    bool readsHeader = false;
    const std::string command = WithoutRecipientsFromHeader(settings.destination, readsHeader);
    std::vector<std::string> arguments = {"-i", "--"};
    arguments.insert(arguments.end(), message.envelope.recipients.begin(), message.envelope.recipients.end());
    const CommandResult r = RunCommand(command, LocalLineEnds(message.bytes), settings.timeoutSeconds, false, arguments);
    if (r.Succeeded()) return mapi::SUCCESS_SUCCESS;
    error = "the mail command \"" + settings.destination + "\" " + r.Describe();
    return mapi::MAPI_E_FAILURE;
}

}  // namespace

std::string WithoutRecipientsFromHeader(const std::string& command, bool& hadIt) {
    hadIt = false;
    std::string out;
    size_t at = 0;
    while (at < command.size()) {
        const size_t start = command.find_first_not_of(" \t", at);
        out.append(command, at, (start == std::string::npos ? command.size() : start) - at);
        if (start == std::string::npos) break;
        const size_t end = std::min(command.find_first_of(" \t", start), command.size());
        std::string word = command.substr(start, end - start);
        const bool flags = word.size() >= 2 && word[0] == '-' && word.find_first_not_of("itv", 1) == std::string::npos;
        if (flags && word.find('t') != std::string::npos) {
            hadIt = true;
            word.erase(std::remove(word.begin(), word.end(), 't'), word.end());
            if (word == "-") word.clear();
        }
        out += word;
        at = end;
    }
    return out;
}

mapi::ULONG Deliver(const TransportSettings& settings, const ComposedMessage& message, std::string& error) {
    const std::string& destination = settings.destination;
    if (destination.rfind("smtp://", 0) == 0 || destination.rfind("smtps://", 0) == 0) return DeliverBySmtp(settings, message, error);
    if (destination.rfind("maildir:", 0) == 0) {
        const std::string path = destination.substr(8);
        if (path.empty()) {
            error = "maildir: names no folder";
            return mapi::MAPI_E_FAILURE;
        }
        return WriteToMaildir(path, message.bytes, "", error);
    }
    if (destination.empty()) {
        error = "the profile names no way to send mail";
        return mapi::MAPI_E_FAILURE;
    }
    return DeliverByCommand(settings, message, error);
}

}  // namespace maildir
