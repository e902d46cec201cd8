// TCP sockets for a network HotSync: poll-based waits with time limits, errno mapped to Status.
#include "netsync/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace netsync {
namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool ToAddress(const Endpoint& endpoint, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    const std::string host = endpoint.address == "localhost" ? "127.0.0.1" : endpoint.address;
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// Milliseconds left until deadline, at least 0.
int Left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd; 1 ready, 0 time-out, -1 error.
int Wait(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? 1 : n;
    }
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string* error) {
    Endpoint endpoint;
    const size_t colon = text.rfind(':');
    const std::string_view address = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (!address.empty()) endpoint.address = std::string(address);
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        unsigned long value = 0;
        bool ok = !port.empty() && port.size() <= 5;
        for (char c : port) {
            ok = ok && c >= '0' && c <= '9';
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!ok || value == 0 || value > 65535) {
            if (error != nullptr) *error = std::string("\"").append(port).append("\" is not a port (1-65535)");
            return std::nullopt;
        }
        endpoint.port = static_cast<uint16_t>(value);
    }
    sockaddr_in check{};
    if (!ToAddress(endpoint, check)) {
        if (error != nullptr) *error = "\"" + endpoint.address + "\" is not an IPv4 address";
        return std::nullopt;
    }
    return endpoint;
}

bool IsLoopback(const Endpoint& endpoint) {
    sockaddr_in address{};
    return ToAddress(endpoint, address) && (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

const char* StatusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Closed: return "the other side closed the connection";
    case Status::TimedOut: return "the other side did not answer in time";
    case Status::Garbage: return "the other side sent bytes that are no packet";
    case Status::Failed: return "the connection failed";
    }
    return "unknown";
}

Connection::~Connection() { Close(); }

void Connection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string Connection::PeerText() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
        return {};
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

Status Connection::Fail(Status status, std::string text) {
    lastError_ = std::move(text);
    Close();
    return status;
}

std::unique_ptr<Connection> Connection::Connect(const Endpoint& to, int timeoutMs, std::string& error) {
    sockaddr_in address{};
    if (!ToAddress(to, address)) {
        error = "\"" + to.address + "\" is not an IPv4 address";
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = Errno("socket");
        return nullptr;
    }
    std::unique_ptr<Connection> connection(new Connection(fd));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            error = Errno(("connect to " + to.Text()).c_str());
            return nullptr;
        }
        if (Wait(fd, POLLOUT, timeoutMs) <= 0) {
            error = "connect to " + to.Text() + ": no answer in time";
            return nullptr;
        }
        int soError = 0;
        socklen_t size = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
        if (soError != 0) {
            error = "connect to " + to.Text() + ": " + std::strerror(soError);
            return nullptr;
        }
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return connection;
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
            if (Wait(fd_, POLLOUT, Left(deadline)) <= 0) return Fail(Status::TimedOut, "sending: no progress in time");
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
        const int ready = Wait(fd_, POLLIN, Left(deadline));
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
    sockaddr_in address{};
    if (!ToAddress(at, address)) {
        error = "\"" + at.address + "\" is not an IPv4 address";
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = Errno("socket");
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        error = Errno(("listening on " + at.Text()).c_str());
        ::close(fd);
        return nullptr;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return std::unique_ptr<Listener>(new Listener(fd, ntohs(address.sin_port)));
}

std::unique_ptr<Connection> Listener::Accept(int timeoutMs, std::string& error) {
    error.clear();
    const int ready = Wait(fd_, POLLIN, timeoutMs);
    if (ready == 0) return nullptr;
    if (ready < 0) {
        error = Errno("waiting for a handheld");
        return nullptr;
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return nullptr;
        error = Errno("accept");
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<Connection>(new Connection(fd));
}

}  // namespace netsync
