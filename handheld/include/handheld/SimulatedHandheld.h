// A handheld's side of the Desktop Link Protocol over an in-memory handheld: each request's payload
// in, its answer's payload out, as a Palm handheld answers. No sockets: HotSyncClient.h carries the
// packets.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/Messages.h"
#include "synckit/DeviceImage.h"
#include "synckit/MemoryHandheld.h"

namespace handheld {

// What a database list tells about a database beyond what the in-memory handheld keeps (its file's
// header); databases without an entry are listed with version 0 and no dates.
struct DatabaseHeader {
    uint16_t version = 0;
    uint32_t modificationNumber = 0;
    uint32_t creationDate = 0;       // seconds since 1904, as the database file keeps them
    uint32_t modificationDate = 0;
    uint32_t backupDate = 0;
};

// The Sync Manager code of the in-memory handheld as the protocol's error, and back.
dlp::Error ErrorFromSyncCode(int32_t code);

class SimulatedHandheld {
public:
    // memory holds the databases, info the user name and last-sync desktop id (both changed by
    // the requests). Neither is owned.
    SimulatedHandheld(synckit::MemoryHandheld& memory, synckit::DeviceInfo& info,
                      std::map<std::string, DatabaseHeader> headers = {});

    // The answer to one request. A payload that is no request gets an answer to command 0 with
    // the error "illegal request"; an unknown command, "not supported". Never throws.
    std::string Answer(std::string_view requestPayload);

    bool Ended() const { return ended_; }            // EndOfSync was answered
    uint16_t EndStatus() const { return endStatus_; }
    const std::vector<std::string>& Log() const { return log_; }   // AddSyncLogEntry texts
    size_t Requests() const { return requests_; }
    // The time the handheld gives as its last successful sync, set by WriteUserInfo.
    std::time_t LastSync() const { return lastSync_; }

private:
    dlp::Answer Handle(const dlp::Request& request);
    dlp::Answer ReadRecord(const dlp::Request& request);
    dlp::Answer ReadNext(const dlp::Request& request);   // the next modified record, or of a category
    dlp::Answer WriteRecord(const dlp::Request& request);
    dlp::Answer DeleteRecord(const dlp::Request& request);
    dlp::Answer ListDatabases(const dlp::Request& request);
    dlp::Answer FindDatabase(const dlp::Request& request);
    dlp::DbInfo InfoOf(size_t index) const;   // the list entry of database index
    dlp::Answer CreateDatabase(const dlp::Request& request);
    dlp::Answer DeleteDatabase(const dlp::Request& request);
    dlp::Answer ReadAppBlock(const dlp::Request& request);
    dlp::Answer WriteAppBlock(const dlp::Request& request);
    dlp::Answer ReadIdList(const dlp::Request& request);
    dlp::Answer OnHandle(const dlp::Request& request);
    dlp::Answer UserInfo() const;
    dlp::Answer WriteUserInfo(const dlp::Request& request);

    synckit::MemoryHandheld& memory_;
    synckit::DeviceInfo& info_;
    std::map<std::string, DatabaseHeader> headers_;
    std::map<uint8_t, std::string> openNames_;   // handle -> database name
    std::vector<std::string> log_;
    bool ended_ = false;
    uint16_t endStatus_ = 0;
    size_t requests_ = 0;
    std::time_t lastSync_ = 0;
};

}  // namespace handheld
