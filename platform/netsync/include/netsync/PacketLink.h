// The desktop's side of a network HotSync over one connection: the opening exchange, then each
// request sent with a new transaction id and its answer awaited within a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dlp/Link.h"
#include "netsync/Socket.h"

namespace netsync {

class PacketLink : public dlp::Link {
public:
    // timeoutMs bounds every wait for the handheld's next packet.
    PacketLink(std::unique_ptr<PacketStream> connection, int timeoutMs);

    // The opening exchange a connecting handheld starts: its hello, our hello, its reply, our
    // ready, its acknowledgement. "" when done; otherwise what went wrong (the link is then gone).
    std::string Open();

    // A packet whose transaction id differs from the request's, or a stream that is no packets,
    // ends the link like a broken connection.
    std::optional<std::string> Exchange(std::string_view request) override;

    // From now on no wait reaches past the deadline, whatever timeoutMs allows: a handheld that
    // sends a byte now and then still ends its turn at the deadline.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    const std::string& LastError() const { return lastError_; }
    void Close();

private:
    int TimeoutMs() const;

    std::optional<dlp::Frame> Await(const char* what);

    std::unique_ptr<PacketStream> connection_;
    int timeoutMs_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    uint8_t nextTransaction_ = 1;
    std::string lastError_;
};

}  // namespace netsync
