// A handheld reached over the Desktop Link Protocol: every Sync Manager call becomes a request on
// the link and its answer's error becomes the Sync Manager's code, so a conduit runs unchanged
// whether the handheld is in memory or at the other end of a connection.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "dlp/Link.h"
#include "dlp/Messages.h"
#include "synckit/Handheld.h"
#include "synckit/SyncMgr.h"

namespace synckit {

// The Sync Manager code for an answer's protocol error: not found -> kSyncErrNotFound (16387),
// out of memory -> kSyncErrMemoryFull (16404), not enough space -> kSyncErrNoSpace (16403), a bad
// parameter -> kSyncErrBadArgument, no such open database -> kSyncErrBadHandle, already open ->
// kSyncErrAlreadyOpen, already exists -> kSyncErrExists, anything else -> kSyncErrFailed.
int32_t SyncCodeFromDlpError(uint16_t error);

class DlpHandheld : public Handheld {
public:
    explicit DlpHandheld(dlp::Link& link) : link_(link) {}

    // The contracts of SyncMgr.h, with these choices:
    // - a link that fails (closed, timed out, garbage, an answer that does not fit its request)
    //   answers kSyncErrLinkLost, and so does every later call, without a request;
    // - conduit registration and YieldCycles make no request (YieldCycles lets the link keep the
    //   handheld waiting: dlp::Link::KeepAlive); registering twice is kSyncErrFailed,
    //   unregistering with another handle kSyncErrNotRegistered;
    // - a database name of 32 bytes or more, a null buffer, data larger than bufferSize on a
    //   write, or a category index above 15 is kSyncErrBadArgument before any request;
    // - a record larger than the reader's buffer is kSyncErrTooSmall and nothing is copied; a read of
    //   the next record keeps it, so that the same read with a larger buffer gets it without a request
    //   (the handheld's read position has gone past it), as the in-memory handheld does;
    // - the category read answers kSyncErrUnsupported, without a request, to a handheld whose
    //   system information gave a protocol older than 1.1, and when the handheld answers it as an
    //   unknown request;
    // - a failed call leaves the record, block and buffer it was given as they were.
    int32_t RegisterConduit(uint32_t& handle) override;
    int32_t UnRegisterConduit(uint32_t handle) override;
    int32_t ReadSystemInfo(HandheldSystemInfo& info) override;
    int32_t OpenDB(const char* name, int32_t cardNumber, uint8_t& dbHandle, uint8_t mode) override;
    int32_t CreateDB(DbCreateBlock& block) override;
    int32_t CloseDB(uint8_t dbHandle) override;
    int32_t ResetSyncFlags(uint8_t dbHandle) override;
    int32_t GetDBRecordCount(uint8_t dbHandle, uint16_t& count) override;
    int32_t ReadRecordByIndex(RawRecord& record) override;
    int32_t ReadRecordById(RawRecord& record) override;
    int32_t ReadNextModifiedRec(RawRecord& record) override;
    int32_t WriteRec(RawRecord& record) override;
    int32_t DeleteRec(RawRecord& record) override;
    int32_t PurgeDeletedRecs(uint8_t dbHandle) override;
    int32_t PurgeAllRecs(uint8_t dbHandle) override;
    int32_t ReadAppInfo(uint8_t dbHandle, AppInfoBlock& block) override;
    int32_t WriteAppInfo(uint8_t dbHandle, const AppInfoBlock& block) override;
    int32_t ChangeCategory(uint8_t dbHandle, uint8_t fromIndex, uint8_t toIndex) override;
    int32_t ReadPositionMap(PositionMap& map) override;
    int32_t YieldCycles(uint16_t maxMilliseconds) override;
    int32_t ReadNextRecInCategory(RawRecord& record) override;
    int32_t ResetRecordIndex(uint8_t dbHandle) override;

    // --- The sync host's own requests (not Sync Manager calls) ---
    int32_t ReadUserInfo(dlp::UserInfo& info);
    int32_t WriteUserInfo(const dlp::UserInfoWrite& write);
    int32_t AddLogEntry(const std::string& text);
    int32_t OpenConduit();
    int32_t EndOfSync(uint16_t status);

    // What went over the link: every request and its answer, counted by command, with the bytes of
    // their payloads (the link's own framing not included).
    struct Traffic {
        int64_t requests = 0;
        std::map<uint8_t, int64_t> byCommand;   // command id -> requests
        int64_t requestBytes = 0;
        int64_t answerBytes = 0;
    };

    bool Broken() const { return broken_; }
    int64_t Requests() const { return traffic_.requests; }
    const Traffic& LinkTraffic() const { return traffic_; }

private:
    // A record that a read of the next record brought but could not hand over (too large for the
    // buffer), and the request that brought it.
    struct HeldRecord {
        dlp::Request request;
        dlp::Record record;
    };

    // Sends the request; 0 with the answer set, or the Sync Manager code of what failed.
    int32_t Call(const dlp::Request& request, dlp::Answer& answer);
    int32_t Call(const dlp::Request& request);
    int32_t ReadRecord(const dlp::Request& request, RawRecord& record);
    // A read of the next record (modified, or of a category), keeping a record that did not fit.
    int32_t ReadNext(const dlp::Request& request, RawRecord& record);
    // The record into the record block: 0, or kSyncErrTooSmall with nothing copied.
    static int32_t CopyRecord(const dlp::Record& read, RawRecord& record);
    // The link is out of step or gone: this call and every later one answer kSyncErrLinkLost.
    int32_t Lost() {
        broken_ = true;
        return kSyncErrLinkLost;
    }
    // Arguments refused before any request (a broken link still answers as broken).
    int32_t Refused() const { return broken_ ? kSyncErrLinkLost : kSyncErrBadArgument; }

    dlp::Link& link_;
    bool broken_ = false;
    bool registered_ = false;
    uint32_t conduitHandle_ = 0;
    uint32_t handheldDlpVersion_ = 0;   // from the system information; 0 until read
    std::optional<HeldRecord> held_;
    Traffic traffic_;
};

}  // namespace synckit
