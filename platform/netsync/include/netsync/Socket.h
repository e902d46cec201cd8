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
// address or "localhost"; PORT 1-65535. nullopt with error set for anything else.
struct Endpoint {
    std::string address = "127.0.0.1";
    uint16_t port = dlp::kNetSyncPort;
    std::string Text() const { return address + ":" + std::to_string(port); }
};
std::optional<Endpoint> ParseEndpoint(std::string_view text, std::string* error);
bool IsLoopback(const Endpoint& endpoint);

enum class Status { Ok, Closed, TimedOut, Garbage, Failed };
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

private:
    friend class Listener;
    explicit Connection(int fd) : fd_(fd) {}
    Status Fail(Status status, std::string text);

    int fd_ = -1;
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
    // The next connection, within timeoutMs (negative: no limit); null on time-out (error empty)
    // or failure (error set).
    std::unique_ptr<Connection> Accept(int timeoutMs, std::string& error);

private:
    Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace netsync
