// The sync host's HotSync over the network: connections identified side by side, the paired ones
// admitted one at a time, a DlpHandheld attached for the conduit, the outcome told to the handheld.
#include "host/NetHotSync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "host/Pairing.h"
#include "host/Registry.h"
#include "host/RemoteHandheld.h"
#include "host/Text.h"
#include "host/UserPaths.h"
#include "netsync/PacketLink.h"
#include "synckit/DlpHandheld.h"
#include "win/Paths.h"
#include "win/Time.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdentifying = 64;            // connections not yet admitted or refused, in all
constexpr size_t kMaxIdentifyingPerAddress = 16;  // ... and from one address
constexpr int kMaxHeldRefusals = 256;         // refusals waiting out their slow-down
constexpr int kAcceptSliceMs = 200;            // how often the accept loop looks at the stop signal

// The handheld's answers during the conduit's run, checked against what it said it holds: a
// database reports its record count when it is opened, and no handheld holds more, so a stream
// of changed records beyond it (or a record at an index beyond it) is forged. The HotSync then
// ends as a broken connection and the host keeps nothing of it.
class GuardedHandheld : public synckit::DlpHandheld {
public:
    // cut (when given) closes the link, so that a handheld caught forging hears nothing more.
    GuardedHandheld(dlp::Link& link, std::function<void()> cut) : DlpHandheld(link), cut_(std::move(cut)) {}

    int32_t OpenDB(const char* name, int32_t cardNumber, uint8_t& dbHandle, uint8_t mode) override {
        if (!forged_.empty()) return kSyncErrLinkLost;
        const int32_t result = DlpHandheld::OpenDB(name, cardNumber, dbHandle, mode);
        if (result != 0) return result;
        uint16_t count = 0;
        if (const int32_t counted = DlpHandheld::GetDBRecordCount(dbHandle, count); counted != 0) return counted;
        databases_[dbHandle] = Volume{count, 0, 0};
        return 0;
    }
    int32_t CreateDB(DbCreateBlock& block) override {
        if (!forged_.empty()) return kSyncErrLinkLost;
        const int32_t result = DlpHandheld::CreateDB(block);
        if (result == 0) databases_[block.dbHandle] = Volume{};
        return result;
    }
    int32_t CloseDB(uint8_t dbHandle) override {
        databases_.erase(dbHandle);
        return DlpHandheld::CloseDB(dbHandle);
    }
    int32_t ReadNextModifiedRec(RawRecord& record) override {
        if (!forged_.empty()) return kSyncErrLinkLost;
        const int32_t result = DlpHandheld::ReadNextModifiedRec(record);
        if (result != 0) return result;
        Volume& volume = databases_[record.dbHandle];
        if (++volume.modifiedRead > volume.Most())
            return Forge("the handheld sent more changed records than its database holds (" +
                         std::to_string(volume.Most()) + ")");
        return 0;
    }
    int32_t ReadRecordByIndex(RawRecord& record) override {
        if (!forged_.empty()) return kSyncErrLinkLost;
        const int32_t result = DlpHandheld::ReadRecordByIndex(record);
        if (result == 0 && record.recordIndex >= databases_[record.dbHandle].Most())
            return Forge("the handheld sent a record beyond the " + std::to_string(databases_[record.dbHandle].Most()) +
                         " its database holds");
        return result;
    }
    int32_t WriteRec(RawRecord& record) override {
        if (!forged_.empty()) return kSyncErrLinkLost;
        const bool added = record.recordId == 0;
        const int32_t result = DlpHandheld::WriteRec(record);
        if (result == 0 && added) ++databases_[record.dbHandle].added;
        return result;
    }

    const std::string& Forged() const { return forged_; }

private:
    struct Volume {
        uint32_t held = 0;          // the count the handheld gave when the database was opened
        uint32_t added = 0;         // records the desktop added since
        uint32_t modifiedRead = 0;
        uint32_t Most() const { return std::min<uint32_t>(held + added, 0xFFFF); }
    };
    int32_t Forge(std::string why) {
        forged_ = std::move(why);
        if (cut_) cut_();
        return kSyncErrLinkLost;
    }

    std::function<void()> cut_;
    std::map<uint8_t, Volume> databases_;
    std::string forged_;
};

// The remote handheld as RunHotSync sees it.
class NetworkHandheld : public RemoteHandheld {
public:
    NetworkHandheld(GuardedHandheld& handheld, const dlp::UserInfo& user) : handheld_(handheld), user_(user) {
        info_.userName = user.userName;
        info_.lastSyncDesktopId = user.lastSyncPc;
        info_.userId = user.userId;
        info_.password = user.password;
    }
    synckit::Handheld& Handheld() override { return handheld_; }
    const synckit::DeviceInfo& Info() const override { return info_; }
    std::string Forged() const override { return handheld_.Forged(); }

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
        write.userId = keep.userId;
        write.viewerId = user_.viewerId;
        write.lastSyncPc = keep.lastSyncDesktopId;
        if (keep.userName != user_.userName) {
            write.userName = keep.userName;
            write.modified |= dlp::kUserModName;
        }
        if (keep.userId != user_.userId) write.modified |= dlp::kUserModUserId;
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
    GuardedHandheld& handheld_;
    dlp::UserInfo user_;
    synckit::DeviceInfo info_;
    bool finished_ = false;
};

// The HotSync of an admitted handheld: the conduit's start, the conduit's run as for a device image
// (pairing the handheld when pair is set), and the outcome told to the handheld.
HotSyncOutcome RunAdmitted(GuardedHandheld& handheld, NetworkHandheld& remote, const ListenRequest& request,
                           const std::string& name, bool pair, const netsync::StopSignal* stop,
                           const std::function<std::string()>& linkError) {
    HotSyncOutcome outcome;
    if (int32_t code = handheld.OpenConduit()) {
        outcome.user = name;
        outcome.error = "the handheld did not take the conduit's start (code " + std::to_string(code) + ")";
        return outcome;
    }
    HotSyncRequest sync;
    sync.remote = &remote;
    sync.user = name;
    sync.syncType = request.syncType;
    sync.out = request.out;
    sync.pair = pair;
    sync.stop = stop;
    outcome = RunHotSync(sync);
    if (!remote.Finished()) {
        // The HotSync could not run (no setup, no conduit, the desktop file in use): say so.
        const std::vector<synckit::LogEntry> why = {synckit::LogEntry{"HotSync failed: " + outcome.error, 0, 0}};
        remote.Finish(remote.Info(), false, why);
    }
    if (!handheld.Forged().empty()) outcome.error = "refused: " + handheld.Forged();
    if (outcome.error.empty() && handheld.Broken()) outcome.error = "the connection broke: " + linkError();
    return outcome;
}

// The handheld's user information: "" when it was read, else why not.
std::string ReadHandheldUser(GuardedHandheld& handheld, dlp::UserInfo& user) {
    const int32_t code = handheld.ReadUserInfo(user);
    if (code == 0) return {};
    return "the handheld's user information could not be read (code " + std::to_string(code) + ")";
}

// The user a HotSync is for: the handheld's own, or --user for a handheld without a user name.
std::string UserOf(const dlp::UserInfo& user, const ListenRequest& request) {
    return !user.userName.empty() ? user.userName : request.user;
}

bool KnownUser(const std::string& user) {
    std::error_code ec;
    return !UserFolderName(user).empty() && std::filesystem::is_directory(win::HostPath(UserFolder(user)), ec);
}

// Refusals by address: from the third one on, each waits twice as long as the one before (up to
// 16 s) before the handheld hears it. An address is forgotten after ten quiet minutes.
class RefusalThrottle {
public:
    std::chrono::milliseconds Refused(const netsync::Address& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (refusals_.size() >= kMaxAddresses) Forget(now);
        auto [at, added] = refusals_.try_emplace(address, Entry{0, now});
        if (!added && now - at->second.last > kForgetAfter) at->second.count = 0;
        if (refusals_.size() > kMaxAddresses) {  // too many addresses at once: this one is not kept
            refusals_.erase(at);
            return std::chrono::milliseconds(0);
        }
        const int count = ++at->second.count;
        at->second.last = now;
        if (count < 3) return std::chrono::milliseconds(0);
        return std::min<std::chrono::milliseconds>(kFirstDelay * (1LL << std::min(count - 3, 10)), kLongestDelay);
    }

private:
    struct Entry {
        int count;
        Clock::time_point last;
    };
    static constexpr size_t kMaxAddresses = 4096;
    static constexpr std::chrono::minutes kForgetAfter{10};
    static constexpr std::chrono::milliseconds kFirstDelay{500};
    static constexpr std::chrono::milliseconds kLongestDelay{16000};
    void Forget(Clock::time_point now) {
        std::erase_if(refusals_, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    }
    std::mutex mutex_;
    std::map<netsync::Address, Entry> refusals_;
};

// The listener's state shared by the connections' threads.
class Service {
public:
    Service(const ListenRequest& request, const std::function<void(const std::string&, const HotSyncOutcome&)>& report)
        : request_(request), report_(report) {}
    ~Service() { EndAll(); }

    // Takes a connection: turned away at once, or served in a thread of its own. A connection beyond
    // the limits of those being identified pushes out the oldest one from its address (or of all),
    // so connections that only wait cannot keep a handheld out: a handheld is identified in moments.
    void Take(std::unique_ptr<netsync::Connection> connection) {
        Reap();
        const std::string peer = connection->PeerText();
        const std::optional<netsync::Address> address = connection->PeerAddress();
        if (!address) return;  // gone already
        if (!Allowed(*address)) return TurnAway(peer, "the address is not one --allow names");
        auto cut = std::make_shared<netsync::StopSignal>();
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto oldestFrom = identifying_.end();
            size_t fromAddress = 0;
            for (auto at = identifying_.begin(); at != identifying_.end(); ++at) {
                if (at->second.address != *address) continue;
                if (fromAddress++ == 0) oldestFrom = at;
            }
            if (fromAddress >= kMaxIdentifyingPerAddress) PushOut(oldestFrom);
            else if (identifying_.size() >= kMaxIdentifying) PushOut(identifying_.begin());
            id = nextId_++;
            identifying_.emplace(id, Identifying{*address, cut});
        }
        connection->WatchStop(cut.get());
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back(Worker{std::thread([this, id, peer, cut, done, c = std::move(connection)]() mutable {
                                      Serve(std::move(c), Turn{id, peer, cut});
                                      done->store(true);
                                  }),
                                  done, cut});
    }

    // Whether no connection is being served.
    bool Idle() {
        Reap();
        return threads_.empty();
    }

    // Whether the listener is to stop taking connections: stopped, or once served.
    bool Ending() const { return ending_.Raised(); }

    // Ends every connection still open and waits for their threads.
    void EndAll() {
        ending_.Raise();
        for (Worker& worker : threads_) worker.cut->Raise();
        for (Worker& worker : threads_)
            if (worker.thread.joinable()) worker.thread.join();
        threads_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<netsync::StopSignal> cut;   // raised: every wait of its connection ends
    };
    // One connection being served: its number in the order of arrival, its peer, its cut.
    struct Turn {
        uint64_t id;
        std::string peer;
        std::shared_ptr<netsync::StopSignal> cut;
    };
    struct Identifying {
        netsync::Address address;
        std::shared_ptr<netsync::StopSignal> cut;
    };

    // Cuts a connection still being identified (under mutex_).
    void PushOut(std::map<uint64_t, Identifying>::iterator at) {
        at->second.cut->Raise();
        identifying_.erase(at);
    }

    bool Allowed(const netsync::Address& address) const {
        if (request_.allow.empty()) return true;
        for (const netsync::Cidr& cidr : request_.allow)
            if (cidr.Contains(address)) return true;
        return false;
    }

    // Closed before a word was read: reported, but no HotSync that --once waits for.
    void TurnAway(const std::string& peer, const std::string& why) {
        HotSyncOutcome outcome;
        outcome.refused = true;
        outcome.error = "connection closed: " + why;
        Report(peer, outcome, false);
    }

    void Report(const std::string& peer, const HotSyncOutcome& outcome, bool served = true) {
        {
            std::lock_guard<std::mutex> lock(reportMutex_);
            report_(peer, outcome);
        }
        if (request_.once && served) ending_.Raise();
    }

    void Reap() {
        for (auto worker = threads_.begin(); worker != threads_.end();) {
            if (worker->done->load()) {
                worker->thread.join();
                worker = threads_.erase(worker);
            } else {
                ++worker;
            }
        }
    }

    // No longer being identified: the place is free for another connection.
    void Identified(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        identifying_.erase(id);
    }

    // Sleeps for the time given, or until the listener ends.
    void Pause(std::chrono::milliseconds time) {
        if (time.count() <= 0) return;
        std::unique_lock<std::mutex> lock(mutex_);
        const Clock::time_point until = Clock::now() + time;
        while (!ending_.Raised() && Clock::now() < until) wakeUp_.wait_for(lock, std::chrono::milliseconds(kAcceptSliceMs));
    }

    // A place among the refusals held back by the throttle; false when all are taken.
    bool HoldRefusal() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ >= kMaxHeldRefusals) return false;
        ++held_;
        return true;
    }
    void ReleaseRefusal() {
        std::lock_guard<std::mutex> lock(mutex_);
        --held_;
    }

    // The one HotSync at a time; false when the listener ends first.
    bool WaitForTurn() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (syncing_) {
            if (ending_.Raised()) return false;
            wakeUp_.wait_for(lock, std::chrono::milliseconds(kAcceptSliceMs));
        }
        syncing_ = true;
        return true;
    }
    void TurnDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        syncing_ = false;
        wakeUp_.notify_all();
    }

    // Whether a handheld that is not paired may be paired now: a --pair run, or the pairing window,
    // which this handheld then uses up.
    bool MayPair() {
        if (request_.pair) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!PairingWindowOpen()) return false;
        ClosePairingWindow();
        return true;
    }

    void Serve(std::unique_ptr<netsync::Connection> connection, const Turn& turn) {
        const std::optional<netsync::Address> address = connection->PeerAddress();
        HotSyncOutcome outcome = address ? Identify(std::move(connection), turn, *address) : HotSyncOutcome{};
        Identified(turn.id);
        Report(turn.peer, outcome);
    }

    HotSyncOutcome Identify(std::unique_ptr<netsync::Connection> connection, const Turn& turn,
                            const netsync::Address& address) {
        HotSyncOutcome outcome;
        netsync::PacketLink link(std::move(connection), request_.answerTimeoutMs);
        link.SetDeadline(Clock::now() + std::chrono::milliseconds(request_.identifyTimeoutMs));
        if (std::string opened = link.Open(); !opened.empty()) {
            outcome.error = turn.cut->Raised() && !ending_.Raised()
                                ? "connection closed: newer connections from its address wait to be identified"
                                : "the handheld broke off the opening exchange (" + opened + ")";
            return outcome;
        }
        GuardedHandheld handheld(link, [&link] { link.Close(); });
        dlp::UserInfo user;
        if (std::string failed = ReadHandheldUser(handheld, user); !failed.empty()) {
            outcome.error = std::move(failed);
            return outcome;
        }
        NetworkHandheld remote(handheld, user);
        const std::string name = UserOf(user, request_);
        outcome.user = name;

        // Before any database is opened: is this the handheld paired with its user?
        std::string notPaired;
        if (name.empty()) {
            notPaired = "the handheld has no user name (name one with --user)";
        } else if (!KnownUser(name)) {
            notPaired = "this desktop does not know user \"" + name + "\"";
        } else if (const std::optional<uint32_t> desktopId = ReadDesktopId(); !desktopId) {
            notPaired = "this desktop is not set up (run `tervano setup`)";
        } else {
            notPaired = CheckPairing(name, HandheldIdentity{user.userId, user.lastSyncPc, user.password}, *desktopId);
        }
        const bool named = request_.user.empty() || request_.user == name;
        bool pair = false;
        if (!notPaired.empty() && !name.empty() && named && MayPair()) {
            pair = true;
            notPaired.clear();
        }
        if (!notPaired.empty()) {
            if (!named) notPaired += " (only user \"" + request_.user + "\" is paired in this run)";
            Identified(turn.id);
            outcome.refused = true;
            outcome.error = "refused: " + notPaired;
            if (HoldRefusal()) {
                Pause(throttle_.Refused(address));
                ReleaseRefusal();
                link.SetDeadline(Clock::now() + std::chrono::milliseconds(request_.identifyTimeoutMs));
                remote.Finish(remote.Info(), false, {synckit::LogEntry{kRefusedText, 0, 0}});
            } else {
                link.Close();  // too many refusals held already: this one is closed unanswered
            }
            if (KnownUser(name)) {
                const std::string line = "refused " + win::FormatLocalTime(win::Now(), "%Y/%m/%d %H:%M:%S") +
                                         "  from " + turn.peer + ": " + notPaired;
                if (std::string failed = AppendHotSyncLogLine(name, line); !failed.empty()) outcome.error += "; " + failed;
            }
            return outcome;
        }
        Identified(turn.id);
        if (!WaitForTurn()) {
            remote.Finish(remote.Info(), false, {synckit::LogEntry{"HotSync failed: the desktop is stopping", 0, 0}});
            outcome.error = "the desktop stopped before the HotSync could start";
            return outcome;
        }
        link.SetDeadline(Clock::now() + std::chrono::milliseconds(request_.deadlineMs));
        outcome = RunAdmitted(handheld, remote, request_, name, pair, turn.cut.get(), [&link] { return link.LastError(); });
        TurnDone();
        return outcome;
    }

    const ListenRequest& request_;
    const std::function<void(const std::string&, const HotSyncOutcome&)>& report_;
    netsync::StopSignal ending_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::mutex reportMutex_;
    std::map<uint64_t, Identifying> identifying_;   // by order of arrival
    uint64_t nextId_ = 0;
    int held_ = 0;
    bool syncing_ = false;
    RefusalThrottle throttle_;
    std::list<Worker> threads_;
};

}  // namespace

HotSyncOutcome RunTrustedHotSync(dlp::Link& link, const std::function<std::string()>& linkError,
                                 const ListenRequest& request) {
    HotSyncOutcome outcome;
    GuardedHandheld handheld(link, {});
    dlp::UserInfo user;
    if (std::string failed = ReadHandheldUser(handheld, user); !failed.empty()) {
        outcome.error = std::move(failed);
        return outcome;
    }
    NetworkHandheld remote(handheld, user);
    const std::string name = UserOf(user, request);
    outcome.user = name;
    std::string refusal;
    if (name.empty()) refusal = "the handheld has no user name (name one with --user)";
    else if (!request.user.empty() && name != request.user)
        refusal = "the handheld belongs to user \"" + name + "\", not \"" + request.user + "\"";
    else if (request.user.empty() && !KnownUser(name))
        refusal = "this desktop does not know user \"" + name + "\": take it with --user";
    if (!refusal.empty()) {
        outcome.refused = true;
        outcome.error = "refused: " + refusal;
        remote.Finish(remote.Info(), false, {synckit::LogEntry{"HotSync refused: " + refusal, 0, 0}});
        return outcome;
    }
    return RunAdmitted(handheld, remote, request, name, true, request.stop, linkError);
}

std::string ServeHotSyncs(const ListenRequest& request,
                          const std::function<void(const std::string& peer, const HotSyncOutcome&)>& report,
                          const std::function<void(uint16_t port)>& listening) {
    std::string error;
    std::unique_ptr<netsync::Listener> listener = netsync::Listener::Listen(request.at, error);
    if (!listener) return error;
    if (listening) listening(listener->Port());
    Service service(request, report);
    // The wait for a handheld counts from the moment no connection is being served.
    Clock::time_point idleSince = Clock::now();
    while (!service.Ending() && !(request.stop != nullptr && request.stop->Raised())) {
        if (!service.Idle()) {
            idleSince = Clock::now();
        } else if (request.waitTimeoutMs >= 0 && Clock::now() - idleSince >= std::chrono::milliseconds(request.waitTimeoutMs)) {
            break;
        }
        std::unique_ptr<netsync::Connection> connection = listener->Accept(kAcceptSliceMs, error);
        if (!connection) {
            if (!error.empty()) {
                service.EndAll();
                return error;
            }
            continue;
        }
        service.Take(std::move(connection));
    }
    service.EndAll();
    return {};
}

}  // namespace host
