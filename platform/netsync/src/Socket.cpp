// TCP sockets for a network HotSync: poll-based waits with time limits, errno mapped to Status.
#include "netsync/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace netsync {
namespace {

// The text in double quotes, built by appending: GCC 12 at -O3 takes a literal put in front of a
// temporary string for an overlapping copy (-Wrestrict).
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted.append(text);
    quoted += '"';
    return quoted;
}

using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes a descriptor when it goes out of scope unless released.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

// Milliseconds left until deadline, at least 0.
int Left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd, or for the stop signal; 1 ready, 0 time-out, -1 error, -2 stopped.
int WaitFor(int fd, short events, int timeoutMs, const StopSignal* stop) {
    pollfd p[2] = {{fd, events, 0}, {stop != nullptr ? stop->Fd() : -1, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, stop != nullptr ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && stop != nullptr && p[1].revents != 0) return -2;
        return n > 0 ? 1 : n;
    }
}

bool IsDottedOrDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.') return false;
    return text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
           std::string_view::npos;
}

std::optional<Address> ParseNumeric(std::string_view text) {
    const std::string copy(text);
    Address address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes) == 1) return address;
    address.v6 = true;
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes) == 1) return address;
    return std::nullopt;
}

Address FromSockaddr(const sockaddr_storage& storage) {
    Address address;
    if (storage.ss_family == AF_INET) {
        std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, 4);
        return address;
    }
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(address.bytes, v6.s6_addr + 12, 4);
        return address;
    }
    address.v6 = true;
    std::memcpy(address.bytes, v6.s6_addr, 16);
    return address;
}

uint16_t PortOf(const sockaddr_storage& storage) {
    return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

// The socket addresses of an endpoint ("localhost" is 127.0.0.1, as before names resolved).
struct Resolved {
    std::vector<sockaddr_storage> addresses;
    std::string error;
};
Resolved Resolve(const Endpoint& endpoint, bool passive) {
    Resolved resolved;
    const std::string host = endpoint.address == "localhost" ? "127.0.0.1" : endpoint.address;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); failed != 0) {
        resolved.error = "\"" + endpoint.address + "\": " + ::gai_strerror(failed);
        return resolved;
    }
    for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
        if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, at->ai_addr, std::min<size_t>(at->ai_addrlen, sizeof storage));
        resolved.addresses.push_back(storage);
    }
    ::freeaddrinfo(list);
    if (resolved.addresses.empty()) resolved.error = "\"" + endpoint.address + "\": no IPv4 or IPv6 address";
    return resolved;
}

socklen_t SizeOf(const sockaddr_storage& storage) {
    return storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

}  // namespace

std::string Endpoint::Text() const {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string* error) {
    auto refuse = [&](std::string why) -> std::optional<Endpoint> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    Endpoint endpoint;
    std::string_view address = text;
    std::optional<std::string_view> port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return refuse(Quoted(text) + ": no closing ]");
        address = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return refuse(Quoted(text) + ": only :PORT may follow ]");
        if (!rest.empty()) port = rest.substr(1);
        if (!ParseNumeric(address) || address.find(':') == std::string_view::npos)
            return refuse(Quoted(address) + " is not an IPv6 address");
    } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) {
            // Two colons or more: a bare IPv6 address, without a port.
            if (!ParseNumeric(text)) return refuse(Quoted(text) + " is not an IPv6 address");
        } else {
            address = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (!address.empty()) endpoint.address = std::string(address);
    if (port) {
        unsigned long value = 0;
        bool ok = !port->empty() && port->size() <= 5;
        for (char c : *port) {
            ok = ok && c >= '0' && c <= '9';
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!ok || value == 0 || value > 65535) return refuse(Quoted(*port) + " is not a port (1-65535)");
        endpoint.port = static_cast<uint16_t>(value);
    }
    if (ParseNumeric(endpoint.address)) return endpoint;
    if (IsDottedOrDigits(endpoint.address)) return refuse("\"" + endpoint.address + "\" is not an IPv4 address");
    if (!IsHostName(endpoint.address))
        return refuse("\"" + endpoint.address + "\" is neither an IPv4 or IPv6 address nor a host name");
    return endpoint;
}

bool IsLoopback(const Endpoint& endpoint) {
    if (endpoint.address == "localhost") return true;
    const std::optional<Address> address = ParseNumeric(endpoint.address);
    if (!address) return false;
    if (!address->v6) return address->bytes[0] == 127;
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(address->bytes, kLoopback6, 16) == 0;
}

std::string Address::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}

bool Address::operator<(const Address& other) const {
    if (v6 != other.v6) return !v6;
    return std::memcmp(bytes, other.bytes, sizeof bytes) < 0;
}

bool Cidr::Contains(const Address& address) const {
    if (address.v6 != base.v6) return false;
    const int whole = bits / 8;
    if (std::memcmp(address.bytes, base.bytes, static_cast<size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (base.bytes[whole] & mask);
}

std::optional<Cidr> ParseCidr(std::string_view text, std::string* error) {
    auto refuse = [&]() -> std::optional<Cidr> {
        if (error != nullptr) *error = Quoted(text) + " is not an address or an address block (ADDR/BITS)";
        return std::nullopt;
    };
    const size_t slash = text.find('/');
    const std::optional<Address> base = ParseNumeric(text.substr(0, slash));
    if (!base) return refuse();
    Cidr cidr;
    cidr.base = *base;
    const int most = base->v6 ? 128 : 32;
    cidr.bits = most;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos) return refuse();
        cidr.bits = std::stoi(std::string(bits));
        if (cidr.bits > most) return refuse();
    }
    return cidr;
}

StopSignal::StopSignal() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

StopSignal::~StopSignal() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void StopSignal::Raise() const {
    // The byte is never read: the pipe stays readable, so every later wait sees it at once.
    const char byte = 1;
    if (fds_[1] >= 0) [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
}

bool StopSignal::Raised() const {
    pollfd p{fds_[0], POLLIN, 0};
    return fds_[0] >= 0 && ::poll(&p, 1, 0) > 0;
}

const char* StatusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Closed: return "the other side closed the connection";
    case Status::TimedOut: return "the other side did not answer in time";
    case Status::Garbage: return "the other side sent bytes that are no packet";
    case Status::Failed: return "the connection failed";
    case Status::Stopped: return "the desktop was stopped";
    }
    return "unknown";
}

Connection::~Connection() { Close(); }

void Connection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string Connection::PeerText() const {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return {};
    const Address address = FromSockaddr(storage);
    return (address.v6 ? std::string("[").append(address.Text()).append("]") : address.Text()) + ":" + std::to_string(PortOf(storage));
}

std::optional<Address> Connection::PeerAddress() const {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return std::nullopt;
    return FromSockaddr(storage);
}

int Connection::Wait(short events, int timeoutMs) const { return WaitFor(fd_, events, timeoutMs, stop_); }

Status Connection::Fail(Status status, std::string text) {
    lastError_ = std::move(text);
    Close();
    return status;
}

std::unique_ptr<Connection> Connection::Connect(const Endpoint& to, int timeoutMs, std::string& error) {
    const Resolved resolved = Resolve(to, false);
    if (!resolved.error.empty()) {
        error = "connect to " + to.Text() + ": " + resolved.error;
        return nullptr;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each address of the name in turn, within the one time limit.
    for (const sockaddr_storage& address : resolved.addresses) {
        FdGuard fd{::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (fd.fd < 0) {
            error = Errno("socket");
            continue;
        }
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), SizeOf(address)) != 0) {
            if (errno != EINPROGRESS) {
                error = Errno(("connect to " + to.Text()).c_str());
                continue;
            }
            if (WaitFor(fd.fd, POLLOUT, Left(deadline), nullptr) <= 0) {
                error = "connect to " + to.Text() + ": no answer in time";
                continue;
            }
            int soError = 0;
            socklen_t size = sizeof soError;
            ::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &soError, &size);
            if (soError != 0) {
                error = "connect to " + to.Text() + ": " + std::strerror(soError);
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(fd.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        error.clear();
        return std::unique_ptr<Connection>(new Connection(fd.Release()));
    }
    return nullptr;
}

Status Connection::Send(uint8_t transactionId, std::string_view payload, int timeoutMs) {
    return SendBytes(dlp::EncodeFrame(transactionId, payload), timeoutMs);
}

Status Connection::SendBytes(std::string_view bytes, int timeoutMs) {
    if (fd_ < 0) return Status::Closed;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = Wait(POLLOUT, Left(deadline));
            if (ready == -2) return Fail(Status::Stopped, "sending: stopped");
            if (ready <= 0) return Fail(Status::TimedOut, "sending: no progress in time");
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) return Fail(Status::Closed, Errno("sending"));
        return Fail(Status::Failed, Errno("sending"));
    }
    return Status::Ok;
}

Status Connection::Receive(dlp::Frame& frame, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::optional<dlp::Frame> next = reader_.Next()) {
            frame = std::move(*next);
            return Status::Ok;
        }
        if (reader_.Error() != dlp::FrameError::None)
            return Fail(Status::Garbage, dlp::FrameErrorText(reader_.Error()));
        if (fd_ < 0) return Status::Closed;
        const int ready = Wait(POLLIN, Left(deadline));
        if (ready == -2) return Fail(Status::Stopped, "stopped");
        if (ready == 0) return Fail(Status::TimedOut, "no packet in time");
        if (ready < 0) return Fail(Status::Failed, Errno("waiting"));
        // Never more than the packet under way still needs, so a stream is read packet by packet.
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, reader_.Wanted()), 0);
        if (n == 0) return Fail(Status::Closed, "the connection was closed");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNRESET) return Fail(Status::Closed, Errno("receiving"));
            return Fail(Status::Failed, Errno("receiving"));
        }
        reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Listener> Listener::Listen(const Endpoint& at, std::string& error) {
    const Resolved resolved = Resolve(at, true);
    if (!resolved.error.empty()) {
        error = "listening on " + at.Text() + ": " + resolved.error;
        return nullptr;
    }
    sockaddr_storage address = resolved.addresses.front();
    FdGuard fd{::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (fd.fd < 0) {
        error = Errno("socket");
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A backlog of many: connections wait there only until the next accept, which comes at once.
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), SizeOf(address)) != 0 || ::listen(fd.fd, SOMAXCONN) != 0) {
        error = Errno(("listening on " + at.Text()).c_str());
        return nullptr;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&address), &size);
    const uint16_t port = PortOf(address);
    return std::unique_ptr<Listener>(new Listener(fd.Release(), port));
}

std::unique_ptr<Connection> Listener::Accept(int timeoutMs, std::string& error, const StopSignal* stop) {
    error.clear();
    const int ready = WaitFor(fd_, POLLIN, timeoutMs, stop);
    if (ready == 0 || ready == -2) return nullptr;
    if (ready < 0) {
        error = Errno("waiting for a handheld");
        return nullptr;
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A connection that went away before it was taken: the listener goes on.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return nullptr;
        // No descriptor left for the moment: the listener goes on after a pause (the waiting
        // connection keeps the listening socket readable, so without one it would spin).
        if (errno == EMFILE || errno == ENFILE) {
            WaitFor(fd_, 0, 100, stop);
            return nullptr;
        }
        error = Errno("accept");
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<Connection>(new Connection(fd));
}

}  // namespace netsync
