// The sync host's HotSync over the network: a connection in, a DlpHandheld attached for the
// conduit, the outcome told to the handheld.
#include "host/NetHotSync.h"

#include <filesystem>

#include "host/RemoteHandheld.h"
#include "host/UserPaths.h"
#include "netsync/PacketLink.h"
#include "synckit/DlpHandheld.h"
#include "win/Paths.h"
#include "win/Time.h"

namespace host {
namespace {

// The remote handheld as RunHotSync sees it.
class NetworkHandheld : public RemoteHandheld {
public:
    NetworkHandheld(synckit::DlpHandheld& handheld, const dlp::UserInfo& user) : handheld_(handheld), user_(user) {
        info_.userName = user.userName;
        info_.lastSyncDesktopId = user.lastSyncPc;
    }
    synckit::Handheld& Handheld() override { return handheld_; }
    const synckit::DeviceInfo& Info() const override { return info_; }

    std::string Finish(const synckit::DeviceInfo& keep, bool succeeded, const std::vector<synckit::LogEntry>& log) override {
        finished_ = true;
        std::string text;
        for (const synckit::LogEntry& entry : log) {
            if (entry.text.empty()) continue;
            if (!text.empty()) text += '\n';
            text += entry.text;
        }
        // Each request is tried even after one failed, so a handheld that still listens hears the end.
        int32_t failed = 0;
        auto keepFirst = [&](int32_t code) {
            if (code != 0 && failed == 0) failed = code;
        };
        if (!text.empty()) keepFirst(handheld_.AddLogEntry(text.substr(0, kMaxLogText)));
        dlp::UserInfoWrite write;
        write.userId = user_.userId;
        write.viewerId = user_.viewerId;
        write.lastSyncPc = keep.lastSyncDesktopId;
        if (keep.userName != user_.userName) {
            write.userName = keep.userName;
            write.modified |= dlp::kUserModName;
        }
        if (succeeded) {
            write.lastSync = dlp::DateFromUnix(win::Now());
            write.modified |= dlp::kUserModSyncPc | dlp::kUserModSyncDate;
        }
        if (write.modified != 0) keepFirst(handheld_.WriteUserInfo(write));
        keepFirst(handheld_.EndOfSync(succeeded ? dlp::kEndNormal : dlp::kEndOtherError));
        return failed == 0 ? std::string() : "the connection failed (code " + std::to_string(failed) + ")";
    }
    bool Finished() const { return finished_; }

private:
    // The handheld's log keeps a few kilobytes; a longer text is cut.
    static constexpr size_t kMaxLogText = 4000;
    synckit::DlpHandheld& handheld_;
    dlp::UserInfo user_;
    synckit::DeviceInfo info_;
    bool finished_ = false;
};

bool KnownUser(const std::string& user) {
    std::error_code ec;
    return std::filesystem::is_directory(win::HostPath(UserFolder(user)), ec);
}

}  // namespace

HotSyncOutcome RunNetworkHotSync(std::unique_ptr<netsync::Connection> connection, const ListenRequest& request) {
    netsync::PacketLink link(std::move(connection), request.answerTimeoutMs);
    if (std::string opened = link.Open(); !opened.empty()) {
        HotSyncOutcome outcome;
        outcome.error = "the handheld broke off the opening exchange (" + opened + ")";
        return outcome;
    }
    return RunHotSyncOverLink(link, [&link] { return link.LastError(); }, request);
}

HotSyncOutcome RunHotSyncOverLink(dlp::Link& link, const std::function<std::string()>& linkError,
                                  const ListenRequest& request, const Admission& admit) {
    HotSyncOutcome outcome;
    synckit::DlpHandheld handheld(link);
    dlp::UserInfo user;
    if (int32_t code = handheld.ReadUserInfo(user)) {
        outcome.error = "the handheld's user information could not be read (code " + std::to_string(code) + ")";
        return outcome;
    }
    NetworkHandheld remote(handheld, user);
    auto refuse = [&](std::string why) {
        remote.Finish(remote.Info(), false, {synckit::LogEntry{"HotSync refused: " + why, 0, 0}});
        outcome.error = std::move(why);
        return outcome;
    };
    const std::string name = !user.userName.empty() ? user.userName : request.user;
    if (name.empty()) return refuse("the handheld has no user name yet: name one with --user");
    if (!request.user.empty() && request.user != name)
        return refuse("the handheld belongs to user \"" + name + "\", not \"" + request.user + "\"");
    if (request.user.empty() && !KnownUser(name))
        return refuse("this desktop does not know user \"" + name + "\": take it with --user");
    if (admit)
        if (std::string why = admit(user, name); !why.empty()) return refuse(std::move(why));
    if (int32_t code = handheld.OpenConduit()) {
        outcome.error = "the handheld did not take the conduit's start (code " + std::to_string(code) + ")";
        return outcome;
    }

    HotSyncRequest sync;
    sync.remote = &remote;
    sync.user = name;
    sync.syncType = request.syncType;
    sync.out = request.out;
    outcome = RunHotSync(sync);
    if (!remote.Finished()) {
        // The HotSync could not run (no setup, no conduit, the desktop file in use): say so.
        const std::vector<synckit::LogEntry> why = {synckit::LogEntry{"HotSync failed: " + outcome.error, 0, 0}};
        remote.Finish(remote.Info(), false, why);
    }
    if (outcome.error.empty() && handheld.Broken()) outcome.error = "the connection broke: " + linkError();
    return outcome;
}

std::string ServeHotSyncs(const ListenRequest& request,
                          const std::function<void(const std::string& peer, const HotSyncOutcome&)>& report,
                          const std::function<void(uint16_t port)>& listening) {
    std::string error;
    std::unique_ptr<netsync::Listener> listener = netsync::Listener::Listen(request.at, error);
    if (!listener) return error;
    if (listening) listening(listener->Port());
    for (;;) {
        std::unique_ptr<netsync::Connection> connection = listener->Accept(request.waitTimeoutMs, error);
        if (!connection) {
            if (!error.empty()) return error;
            return {};  // the wait ran out
        }
        const std::string peer = connection->PeerText();
        report(peer, RunNetworkHotSync(std::move(connection), request));
        if (request.once) return {};
    }
}

}  // namespace host
