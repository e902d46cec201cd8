// HotSyncs over the network: the sync host listens, a handheld connects, and the same HotSync as
// for a device image runs with the handheld at the other end of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dlp/Link.h"
#include "host/HotSync.h"
#include "netsync/Socket.h"

namespace host {

struct ListenRequest {
    netsync::Endpoint at;                // where to listen (127.0.0.1:14238 unless given)
    std::string user;                    // --user: the user a handheld without a user name is paired as;
                                         // with --pair, the only user paired
    std::optional<int32_t> syncType;     // --sync
    bool once = false;                   // one connection's outcome, then return
    bool pair = false;                   // --pair: pair handhelds this desktop does not know (new or reset)
    std::vector<netsync::Cidr> allow;    // --allow: the only addresses that may connect (empty: any)
    int answerTimeoutMs = 60000;         // the longest wait for any packet of a connected handheld
    int identifyTimeoutMs = 10000;       // from connecting to being admitted or refused, all packets together
    int deadlineMs = 30 * 60 * 1000;     // --deadline: the longest a whole HotSync may take
    int waitTimeoutMs = -1;              // the longest wait for a handheld to connect (negative: no limit)
    std::ostream* out = nullptr;         // the log entries as they come (null: not)
    // Raised (SIGINT, SIGTERM): no more connections are taken, HotSyncs under way end as failed ones.
    const netsync::StopSignal* stop = nullptr;
};

// What the handheld hears when it is refused, whatever the reason, so that user names cannot be
// probed: an unknown user and a handheld that is not the paired one get the same answer.
inline constexpr char kRefusedText[] = "HotSync refused: this handheld is not paired with this desktop";

// Listens and serves connecting handhelds, side by side until each is identified (its opening
// exchange and user information, within identifyTimeoutMs), then one HotSync at a time:
// 1. an address outside --allow is closed at once; a connection beyond the limits of those being
//    identified (64 in all, 16 from one address) pushes out the oldest one from its address (or
//    of all);
// 2. the user: the handheld's own; a handheld without a user name takes --user;
// 3. a handheld whose identity matches its user's pairing (Pairing.h) is admitted; one that does
//    not is admitted and paired only with --pair or while a pairing window is open (`tervano sync
//    --pair`; the window closes with its first pairing), and only as --user when that is given;
// 4. any other is refused before any database is opened: nothing read, written or sent; the
//    handheld hears kRefusedText, later and later as refusals from its address repeat; the
//    reason goes to report and one line to the user's HotSync.log when the user exists;
// 5. an admitted handheld waits for the HotSync before it, then its HotSync runs as for a device
//    image (RunHotSync), within deadlineMs; a handheld that reports more records than it holds
//    ends it and nothing of it is kept;
// 6. the log goes to the handheld's HotSync log, the user information is written back (its user
//    id; this desktop's id and the time, once a sync succeeded; the user name when the handheld
//    had none), and the sync is ended, with an error status when it failed.
// report is called once per connection (from the connection's thread, never two at once).
// Returns "" when it ended as asked (once, the wait for a handheld ran out, or stop), else why it
// could not listen.
// The HotSync of a handheld on a link this desktop trusts (a cradle: the handheld is physically
// here), after the link's opening exchange: the user is the handheld's own (a handheld without a
// user name takes --user; a user this desktop has no folder for only as --user names it), no
// pairing is asked for, and a HotSync that succeeds pairs the handheld with this desktop. The
// HotSync runs as a network one does, with its guard against forged volume. linkError says why the
// link broke.
HotSyncOutcome RunTrustedHotSync(dlp::Link& link, const std::function<std::string()>& linkError,
                                 const ListenRequest& request);

std::string ServeHotSyncs(const ListenRequest& request,
                          const std::function<void(const std::string& peer, const HotSyncOutcome&)>& report,
                          const std::function<void(uint16_t port)>& listening = {});

}  // namespace host
