// HotSyncs over the network: the sync host listens, a handheld connects, and the same HotSync as
// for a device image runs with the handheld at the other end of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "dlp/Link.h"
#include "dlp/Messages.h"
#include "host/HotSync.h"
#include "netsync/Socket.h"

namespace host {

struct ListenRequest {
    netsync::Endpoint at;                // where to listen (127.0.0.1:14238 unless given)
    std::string user;                    // --user: takes a handheld whose user this desktop does not know yet
    std::optional<int32_t> syncType;     // --sync
    bool once = false;                   // one HotSync, then return
    int answerTimeoutMs = 60000;         // the longest wait for any packet of a connected handheld
    int waitTimeoutMs = -1;              // the longest wait for a handheld to connect (negative: no limit)
    std::ostream* out = nullptr;         // the log entries as they come (null: not)
};

// One HotSync with a handheld that has connected:
// 1. the opening exchange, then the handheld's user information;
// 2. the user: the handheld's own; a handheld without a user name takes --user; a user this
//    desktop has no folder for (C:\Pilot\<user>\) is refused unless --user names it, and so is a
//    handheld whose user differs from --user;
// 3. the conduit runs as for a device image (RunHotSync), with fast or slow chosen from the
//    handheld's last-sync desktop id;
// 4. the log goes to the handheld's HotSync log, the user information is written back (this
//    desktop's id and the time, once a sync succeeded; the user name when the handheld had none),
//    and the sync is ended. A refused or failed HotSync also ends the handheld's sync, with an
//    error status, as far as the connection still carries it.
// outcome.error says what went wrong: the opening exchange, a refusal, a broken connection.
HotSyncOutcome RunNetworkHotSync(std::unique_ptr<netsync::Connection> connection, const ListenRequest& request);

// Steps 1-4 after the opening exchange, over any link to a handheld (the network's, a cradle's).
// admit (when given) is asked once the user is settled and before any database is opened: "" lets
// the HotSync go on, else it is refused with that reason. linkError says why the link broke.
using Admission = std::function<std::string(const dlp::UserInfo& user, const std::string& name)>;
HotSyncOutcome RunHotSyncOverLink(dlp::Link& link, const std::function<std::string()>& linkError,
                                  const ListenRequest& request, const Admission& admit = {});

// Listens and runs one HotSync per connecting handheld, reporting each through report; with once,
// returns after the first. "" when it ended as asked (once, or the wait for a handheld ran out),
// else why it could not listen.
std::string ServeHotSyncs(const ListenRequest& request,
                          const std::function<void(const std::string& peer, const HotSyncOutcome&)>& report,
                          const std::function<void(uint16_t port)>& listening = {});

}  // namespace host
