// TCP connections for a network HotSync, carrying whole packets of the frame in dlp/Frame.h. Every
// wait has a time limit; every socket error becomes a Status and a text here, never errno above.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dlp/Frame.h"

namespace netsync {

// An address and port: "[ADDR][:PORT]" with defaults for what is left out. ADDR is a dotted IPv4
// address, an IPv6 address (in brackets when a port follows: "[::1]:14238"), or a host name
// (resolved when it is used); PORT 1-65535. nullopt with error set for anything else.
struct Endpoint {
    std::string address = "127.0.0.1";
    uint16_t port = dlp::kNetSyncPort;
    std::string Text() const;   // "127.0.0.1:14238", "[::1]:14238"
};
std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string* error);
// Whether the endpoint is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool IsLoopback(const Endpoint& endpoint);

// A numeric address, IPv4 (4 bytes) or IPv6 (16 bytes). An IPv4 address reached through an IPv6
// socket (::ffff:a.b.c.d) is kept as the IPv4 address.
struct Address {
    bool v6 = false;
    uint8_t bytes[16] = {};
    std::string Text() const;
    bool operator==(const Address&) const = default;
    bool operator<(const Address& other) const;
};
// An address block "ADDR/BITS" or a single address "ADDR" (all bits), IPv4 or IPv6.
struct Cidr {
    Address base;
    int bits = 0;
    bool Contains(const Address& address) const;
};
std::optional<Cidr> ParseCidr(std::string_view text, std::string* error);

// A signal that ends every wait watching it: set once (from any thread, or from a signal handler:
// Raise is async-signal-safe), it stays set.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Raise() const;
    bool Raised() const;
    int Fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

enum class Status { Ok, Closed, TimedOut, Garbage, Failed, Stopped };
const char* StatusText(Status status);

// Whole packets of the network's framing both ways, whatever carries them: a TCP connection here,
// or a USB handheld's tty.
class PacketStream {
public:
    virtual ~PacketStream() = default;
    // Sends one packet, all of it within timeoutMs. A failure closes the stream.
    virtual Status Send(uint8_t transactionId, std::string_view payload, int timeoutMs) = 0;
    // Receives the next packet within timeoutMs (counted for the whole packet). On anything but Ok
    // the stream is closed: a peer that broke off (Closed), stalled (TimedOut) or sent bytes that
    // are no packet (Garbage) gets no second chance.
    virtual Status Receive(dlp::Frame& frame, int timeoutMs) = 0;
    // What went wrong last, for messages.
    virtual const std::string& LastError() const = 0;
    virtual void Close() = 0;
    virtual bool Open() const = 0;
};

class Connection : public PacketStream {
public:
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects within timeoutMs; null with error set when it cannot.
    static std::unique_ptr<Connection> Connect(const Endpoint& to, int timeoutMs, std::string& error);

    Status Send(uint8_t transactionId, std::string_view payload, int timeoutMs) override;
    // Sends bytes as they are, framed or not (a test plays a peer that sends something else).
    Status SendBytes(std::string_view bytes, int timeoutMs);
    Status Receive(dlp::Frame& frame, int timeoutMs) override;
    const std::string& LastError() const override { return lastError_; }
    void Close() override;
    bool Open() const override { return fd_ >= 0; }
    // "address:port" of the other side, for messages ("" when closed).
    std::string PeerText() const;
    // The other side's address (nullopt when closed).
    std::optional<Address> PeerAddress() const;
    // Every later wait of this connection ends, as Stopped, once stop is raised (null: never).
    // Not owned; it must outlive the connection.
    void WatchStop(const StopSignal* stop) { stop_ = stop; }

private:
    friend class Listener;
    explicit Connection(int fd) : fd_(fd) {}
    Status Fail(Status status, std::string text);

    // Waits for events on the socket; 1 ready, 0 time-out, -1 error, -2 stopped.
    int Wait(short events, int timeoutMs) const;

    int fd_ = -1;
    const StopSignal* stop_ = nullptr;
    dlp::FrameReader reader_;
    std::string lastError_;
};

class Listener {
public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on the endpoint (port 0: one the system picks); null with error set when it cannot.
    static std::unique_ptr<Listener> Listen(const Endpoint& at, std::string& error);
    uint16_t Port() const { return port_; }
    // The next connection, within timeoutMs (negative: no limit); null on time-out or stop (error
    // empty) or failure (error set).
    std::unique_ptr<Connection> Accept(int timeoutMs, std::string& error, const StopSignal* stop = nullptr);

private:
    Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace netsync
