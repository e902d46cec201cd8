// The desktop's view of a connection to a handheld: one request out, its answer back. The socket
// behind it (netsync) or a test's stand-in implements it; the protocol code only sees payloads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dlp {

class Link {
public:
    virtual ~Link() = default;
    // Sends one request's payload and returns the answer's payload; nullopt when the connection
    // broke, timed out or carried something that is no answer to it. After a nullopt the link is
    // gone: every later exchange answers nullopt too.
    virtual std::optional<std::string> Exchange(std::string_view request) = 0;
    // The desktop is still at work between requests: a link whose other end gives up on silence
    // (the serial link's handheld) hears a keep-alive packet; others do nothing.
    virtual void KeepAlive() {}
};

}  // namespace dlp
