// The handheld's end of one link, whatever carries it: the opening exchange, then each request in
// and its answer out. HotSyncClient.cpp runs a HotSync of a device image over any of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handheld/HotSyncClient.h"

namespace handheld {

class HandheldLink {
public:
    virtual ~HandheldLink() = default;
    // The opening exchange. "" or what went wrong.
    virtual std::string Open() = 0;
    // The next request's payload; nullopt with error set when the link broke or stalled.
    virtual std::optional<std::string> NextRequest(std::string& error) = 0;
    // Sends the answer to the last request. "" or what went wrong.
    virtual std::string Answer(std::string_view payload) = 0;
    // Writes bytes that are no packet, more than a desktop passes over (test seam).
    virtual void SendGarbage() = 0;
    // Tells the desktop the handheld is still at work (the network's framing has no such packet).
    virtual void KeepAlive() {}
    virtual void Close() = 0;
    // The rate agreed over the serial link (0: not a serial link).
    virtual uint32_t Rate() const { return 0; }
};

// Loads the image in folder, makes the link (null: error set), and runs the HotSync over it.
using LinkMaker = std::function<std::unique_ptr<HandheldLink>(std::string& error)>;
HotSyncClientOutcome RunOverLink(const std::filesystem::path& folder, const HotSyncClientOptions& options,
                                 const LinkMaker& makeLink);

// The network's framing over a packet stream (a TCP connection, or a USB handheld's tty); raw
// writes bytes as they are.
std::unique_ptr<HandheldLink> FramedLink(std::unique_ptr<netsync::PacketStream> stream,
                                         std::function<void(std::string_view)> raw, int timeoutMs);

// Bytes that are no packet of either framing, more than a desktop passes over.
std::string Garbage();

}  // namespace handheld
