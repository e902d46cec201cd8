// The handheld's answers: each request decoded, carried out on the in-memory handheld through the
// same operations the Sync Manager uses, and its result put into an answer.
#include "handheld/SimulatedHandheld.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "synckit/PdbFile.h"
#include "synckit/SyncMgr.h"

namespace handheld {
namespace {

using dlp::Command;
using dlp::Error;

dlp::Answer Failure(uint8_t command, Error error) {
    return dlp::Answer{command, static_cast<uint16_t>(error), {}};
}
dlp::Answer Failure(const dlp::Request& request, Error error) { return Failure(request.command, error); }
dlp::Answer Failure(const dlp::Request& request, int32_t code) { return Failure(request, ErrorFromSyncCode(code)); }
dlp::Answer Empty(const dlp::Request& request) { return dlp::Answer{request.command, 0, {}}; }

dlp::Date DateFromPdb(uint32_t seconds) {
    if (seconds == 0) return {};
    return dlp::DateFromUnix(static_cast<std::time_t>(seconds) - static_cast<std::time_t>(synckit::kPdbEpochToUnixEpoch));
}

// The largest record the link carries.
constexpr size_t kMaxRecordSize = 0xFFFF;

}  // namespace

dlp::Error ErrorFromSyncCode(int32_t code) {
    switch (code) {
    case kSyncErrNone: return Error::None;
    case kSyncErrBadArgument: return Error::Param;
    case kSyncErrNotFound: return Error::NotFound;
    case kSyncErrBadHandle: return Error::NoneOpen;
    case kSyncErrAlreadyOpen: return Error::AlreadyOpen;
    case kSyncErrExists: return Error::AlreadyExists;
    case kSyncErrTooSmall: return Error::Param;
    case kSyncErrNoSpace: return Error::NotEnoughSpace;
    case kSyncErrMemoryFull: return Error::Memory;
    default: return Error::System;
    }
}

SimulatedHandheld::SimulatedHandheld(synckit::MemoryHandheld& memory, synckit::DeviceInfo& info,
                                     std::map<std::string, DatabaseHeader> headers)
    : memory_(memory), info_(info), headers_(std::move(headers)) {}

std::string SimulatedHandheld::Answer(std::string_view requestPayload) {
    ++requests_;
    const std::optional<dlp::Request> request = dlp::DecodeRequest(requestPayload);
    if (!request) {
        const uint8_t command = requestPayload.empty() ? 0 : static_cast<uint8_t>(requestPayload[0]) & ~dlp::kAnswerBit;
        return dlp::EncodeAnswer(Failure(command, Error::IllegalRequest));
    }
    return dlp::EncodeAnswer(Handle(*request));
}

dlp::Answer SimulatedHandheld::Handle(const dlp::Request& request) {
    switch (static_cast<Command>(request.command)) {
    case Command::ReadUserInfo: return UserInfo();
    case Command::WriteUserInfo: return WriteUserInfo(request);
    case Command::ReadSysInfo: {
        HandheldSystemInfo info{};
        char productId[32] = {};
        info.productId = reinterpret_cast<uint8_t*>(productId);
        info.productIdSize = sizeof productId;
        if (int32_t code = memory_.ReadSystemInfo(info)) return Failure(request, code);
        dlp::SysInfo sys;
        sys.romVersion = info.romSoftVersion;
        sys.locale = info.localeId;
        sys.productId = std::string(productId, strnlen(productId, sizeof productId));
        return dlp::SysInfoAnswer(sys);
    }
    case Command::OpenDB: {
        const std::optional<dlp::OpenDb> open = dlp::ReadOpenDb(request);
        if (!open) return Failure(request, Error::Param);
        uint8_t handle = 0;
        if (int32_t code = memory_.OpenDB(open->name.c_str(), open->card, handle, open->mode)) return Failure(request, code);
        openNames_[handle] = open->name;
        return dlp::HandleAnswer(Command::OpenDB, handle);
    }
    case Command::CreateDB: return CreateDatabase(request);
    case Command::CloseDB: {
        // Argument 0x21 closes every open database.
        if (request.Find(dlp::kFirstArgId + 1) != nullptr) {
            for (const auto& [handle, name] : openNames_) memory_.CloseDB(handle);
            openNames_.clear();
            return Empty(request);
        }
        const std::optional<uint8_t> handle = dlp::ReadHandleRequest(request);
        if (!handle) return Failure(request, Error::Param);
        if (int32_t code = memory_.CloseDB(*handle)) return Failure(request, code);
        openNames_.erase(*handle);
        return Empty(request);
    }
    case Command::DeleteDB: return DeleteDatabase(request);
    case Command::ReadAppBlock: return ReadAppBlock(request);
    case Command::WriteAppBlock: return WriteAppBlock(request);
    case Command::ReadSortBlock: return Failure(request, Error::NotFound);   // the image keeps no sort blocks
    case Command::ReadNextModifiedRec:
    case Command::ReadNextRecInCategory: return ReadNext(request);
    case Command::ReadRecord: return ReadRecord(request);
    case Command::WriteRecord: return WriteRecord(request);
    case Command::DeleteRecord: return DeleteRecord(request);
    case Command::CleanUpDatabase:
    case Command::ResetSyncFlags:
    case Command::ReadOpenDBInfo:
    case Command::ResetRecordIndex: return OnHandle(request);
    case Command::MoveCategory: {
        const std::optional<dlp::CategoryMove> move = dlp::ReadCategoryMove(request);
        if (!move) return Failure(request, Error::Param);
        if (int32_t code = memory_.ChangeCategory(move->dbHandle, move->from, move->to)) return Failure(request, code);
        return Empty(request);
    }
    case Command::ReadRecordIdList: return ReadIdList(request);
    case Command::AddSyncLogEntry: {
        const std::optional<std::string> text = dlp::ReadLogEntry(request);
        if (!text) return Failure(request, Error::Param);
        log_.push_back(*text);
        return Empty(request);
    }
    case Command::OpenConduit: return Empty(request);
    case Command::EndOfSync: {
        const std::optional<uint16_t> status = dlp::ReadEndOfSync(request);
        endStatus_ = status.value_or(dlp::kEndOtherError);
        ended_ = true;
        return Empty(request);
    }
    case Command::ReadDBList: return ListDatabases(request);
    case Command::FindDB: return FindDatabase(request);
    case Command::ReadStorageInfo: {
        const std::optional<uint8_t> card = dlp::ReadStorageInfoRequest(request);
        if (!card) return Failure(request, Error::Param);
        if (*card != 0) return Failure(request, Error::NotFound);
        dlp::CardInfo info;
        info.name = "RAM";
        info.manufacturer = "Tervano";
        info.ramSize = 8 << 20;
        info.freeRam = 4 << 20;
        return dlp::StorageInfoAnswer(info);
    }
    default: return Failure(request, Error::NotSupported);
    }
}

dlp::Answer SimulatedHandheld::UserInfo() const {
    dlp::UserInfo user;
    user.lastSyncPc = info_.lastSyncDesktopId;
    user.userId = info_.userId;
    user.password = info_.password.substr(0, 255);
    user.userName = info_.userName.substr(0, dlp::kMaxUserNameSize - 1);
    user.successfulSync = user.lastSync = dlp::DateFromUnix(lastSync_);
    return dlp::UserInfoAnswer(user);
}

dlp::Answer SimulatedHandheld::WriteUserInfo(const dlp::Request& request) {
    const std::optional<dlp::UserInfoWrite> write = dlp::ReadWriteUserInfo(request);
    if (!write) return Failure(request, Error::Param);
    if (write->modified & dlp::kUserModName) {
        if (write->userName.find_first_of("\r\n") != std::string::npos) return Failure(request, Error::Param);
        info_.userName = write->userName;
    }
    if (write->modified & dlp::kUserModSyncPc) info_.lastSyncDesktopId = write->lastSyncPc;
    if (write->modified & dlp::kUserModUserId) info_.userId = write->userId;
    if (write->modified & dlp::kUserModSyncDate) lastSync_ = dlp::UnixFromDate(write->lastSync);
    return Empty(request);
}

dlp::Answer SimulatedHandheld::OnHandle(const dlp::Request& request) {
    const std::optional<uint8_t> handle = dlp::ReadHandleRequest(request);
    if (!handle) return Failure(request, Error::Param);
    switch (static_cast<Command>(request.command)) {
    case Command::CleanUpDatabase:
        if (int32_t code = memory_.PurgeDeletedRecs(*handle)) return Failure(request, code);
        return Empty(request);
    case Command::ResetSyncFlags:
        if (int32_t code = memory_.ResetSyncFlags(*handle)) return Failure(request, code);
        return Empty(request);
    case Command::ReadOpenDBInfo: {
        uint16_t count = 0;
        if (int32_t code = memory_.GetDBRecordCount(*handle, count)) return Failure(request, code);
        return dlp::RecordCountAnswer(count);
    }
    default:  // ResetRecordIndex
        if (int32_t code = memory_.ResetRecordIndex(*handle)) return Failure(request, code);
        return Empty(request);
    }
}

dlp::Answer SimulatedHandheld::ReadRecord(const dlp::Request& request) {
    const std::optional<dlp::RecordRead> read = dlp::ReadRecordRead(request);
    if (!read) return Failure(request, Error::Param);
    std::vector<uint8_t> buffer(kMaxRecordSize);
    RawRecord raw{};
    raw.dbHandle = read->dbHandle;
    raw.recordId = read->id;
    raw.recordIndex = read->index;
    raw.buffer = buffer.data();
    raw.bufferSize = static_cast<uint16_t>(buffer.size());
    const int32_t code = read->byIndex ? memory_.ReadRecordByIndex(raw) : memory_.ReadRecordById(raw);
    if (code != 0) return Failure(request, code);
    dlp::Record record{raw.recordId, raw.recordIndex, raw.attributes, static_cast<uint8_t>(raw.category & 0x0F), {}};
    const size_t size = std::min<size_t>(raw.dataSize, buffer.size());
    if (read->offset < size) {
        record.data.assign(reinterpret_cast<const char*>(buffer.data()) + read->offset,
                           std::min<size_t>(size - read->offset, read->maxLength));
    }
    return dlp::RecordAnswer(Command::ReadRecord, record);
}

dlp::Answer SimulatedHandheld::ReadNext(const dlp::Request& request) {
    const bool byCategory = request.command == static_cast<uint8_t>(Command::ReadNextRecInCategory);
    std::vector<uint8_t> buffer(kMaxRecordSize);
    RawRecord raw{};
    raw.buffer = buffer.data();
    raw.bufferSize = static_cast<uint16_t>(buffer.size());
    int32_t code = 0;
    if (byCategory) {
        const std::optional<dlp::CategoryRead> read = dlp::ReadCategoryRead(request);
        if (!read) return Failure(request, Error::Param);
        raw.dbHandle = read->dbHandle;
        raw.category = read->category;
        code = memory_.ReadNextRecInCategory(raw);
    } else {
        const std::optional<uint8_t> handle = dlp::ReadHandleRequest(request);
        if (!handle) return Failure(request, Error::Param);
        raw.dbHandle = *handle;
        code = memory_.ReadNextModifiedRec(raw);
    }
    if (code != 0) return Failure(request, code);
    dlp::Record record{raw.recordId, raw.recordIndex, raw.attributes, static_cast<uint8_t>(raw.category & 0x0F),
                       std::string(reinterpret_cast<const char*>(buffer.data()), std::min<size_t>(raw.dataSize, buffer.size()))};
    return dlp::RecordAnswer(static_cast<Command>(request.command), record);
}

dlp::Answer SimulatedHandheld::WriteRecord(const dlp::Request& request) {
    const std::optional<dlp::RecordWrite> write = dlp::ReadRecordWrite(request);
    if (!write || write->data.size() > kMaxRecordSize) return Failure(request, Error::Param);
    std::string data = write->data;
    RawRecord raw{};
    raw.dbHandle = write->dbHandle;
    raw.recordId = write->id;
    raw.attributes = write->attributes;
    raw.category = write->category;
    raw.dataSize = static_cast<uint32_t>(data.size());
    raw.bufferSize = static_cast<uint16_t>(data.size());
    uint8_t empty = 0;
    raw.buffer = data.empty() ? &empty : reinterpret_cast<uint8_t*>(data.data());
    if (int32_t code = memory_.WriteRec(raw)) return Failure(request, code);
    return dlp::RecordIdAnswer(raw.recordId);
}

dlp::Answer SimulatedHandheld::DeleteRecord(const dlp::Request& request) {
    const std::optional<dlp::RecordDelete> del = dlp::ReadRecordDelete(request);
    if (!del) return Failure(request, Error::Param);
    if (del->flags & dlp::kDeleteCategory) return Failure(request, Error::NotSupported);
    if (del->flags & dlp::kDeleteAll) {
        if (int32_t code = memory_.PurgeAllRecs(del->dbHandle)) return Failure(request, code);
        return Empty(request);
    }
    RawRecord raw{};
    raw.dbHandle = del->dbHandle;
    raw.recordId = del->id;
    if (int32_t code = memory_.DeleteRec(raw)) return Failure(request, code);
    return Empty(request);
}

dlp::Answer SimulatedHandheld::ReadAppBlock(const dlp::Request& request) {
    const std::optional<dlp::BlockRead> read = dlp::ReadBlockRead(request);
    if (!read) return Failure(request, Error::Param);
    std::vector<uint8_t> buffer(0xFFFF);
    AppInfoBlock block{};
    block.buffer = buffer.data();
    block.bufferSize = static_cast<uint16_t>(buffer.size());
    if (int32_t code = memory_.ReadAppInfo(read->dbHandle, block)) return Failure(request, code);
    std::string data;
    if (read->offset < block.length) {
        data.assign(reinterpret_cast<const char*>(buffer.data()) + read->offset,
                    std::min<size_t>(block.length - read->offset, read->length));
    }
    return dlp::BlockAnswer(Command::ReadAppBlock, data);
}

dlp::Answer SimulatedHandheld::WriteAppBlock(const dlp::Request& request) {
    std::optional<dlp::BlockWrite> write = dlp::ReadBlockWrite(request);
    if (!write) return Failure(request, Error::Param);
    uint8_t none = 0;
    AppInfoBlock block{};
    block.buffer = write->block.empty() ? &none : reinterpret_cast<uint8_t*>(write->block.data());
    block.bufferSize = static_cast<uint16_t>(write->block.size());
    block.length = block.bufferSize;
    if (int32_t code = memory_.WriteAppInfo(write->dbHandle, block)) return Failure(request, code);
    return Empty(request);
}

dlp::Answer SimulatedHandheld::ReadIdList(const dlp::Request& request) {
    const std::optional<dlp::IdListRead> read = dlp::ReadIdListRead(request);
    if (!read) return Failure(request, Error::Param);
    const uint16_t wanted = static_cast<uint16_t>(std::min<size_t>(read->maxCount, dlp::kMaxIdsPerAnswer));
    std::vector<uint32_t> big(wanted);
    PositionMap map{};
    map.dbHandle = read->dbHandle;
    map.firstPosition = read->start;
    map.entriesWanted = wanted;
    map.bufferSize = static_cast<uint16_t>(wanted * 4);
    map.ids = big.data();
    if (int32_t code = memory_.ReadPositionMap(map)) return Failure(request, code);
    std::vector<uint32_t> ids;
    ids.reserve(map.entriesReturned);
    for (size_t i = 0; i < map.entriesReturned; ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(&big[i]);
        ids.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    return dlp::IdListAnswer(ids);
}

dlp::Answer SimulatedHandheld::ListDatabases(const dlp::Request& request) {
    const std::optional<dlp::DbListRead> read = dlp::ReadDbListRead(request);
    if (!read) return Failure(request, Error::Param);
    const std::vector<synckit::HandheldDatabase>& databases = memory_.Databases();
    // Every database lives in RAM on card 0.
    if (!(read->flags & dlp::kListRam) || read->card != 0 || read->start >= databases.size())
        return Failure(request, Error::NotFound);
    dlp::DbList list;
    const size_t count = (read->flags & dlp::kListMultiple) ? 16 : 1;
    for (size_t i = read->start; i < databases.size() && list.databases.size() < count; ++i) {
        list.databases.push_back(InfoOf(i));
        list.lastIndex = static_cast<uint16_t>(i);
    }
    list.more = list.lastIndex + 1u < databases.size();
    return dlp::DbListAnswer(list);
}

dlp::DbInfo SimulatedHandheld::InfoOf(size_t index) const {
    const synckit::HandheldDatabase& db = memory_.Databases()[index];
    dlp::DbInfo info;
    info.miscFlags = 0x40;   // held in RAM
    info.flags = static_cast<uint16_t>(db.flags);
    info.type = db.type;
    info.creator = db.creator;
    info.index = static_cast<uint16_t>(index);
    info.name = db.name;
    if (auto it = headers_.find(db.name); it != headers_.end()) {
        info.version = it->second.version;
        info.modificationNumber = it->second.modificationNumber;
        info.created = DateFromPdb(it->second.creationDate);
        info.modified = DateFromPdb(it->second.modificationDate);
        info.backedUp = DateFromPdb(it->second.backupDate);
    }
    return info;
}

dlp::Answer SimulatedHandheld::FindDatabase(const dlp::Request& request) {
    const std::optional<dlp::FindDb> find = dlp::ReadFindDb(request);
    if (!find) return Failure(request, Error::Param);
    const std::vector<synckit::HandheldDatabase>& databases = memory_.Databases();
    for (size_t i = 0; i < databases.size(); ++i) {
        if (databases[i].name != find->name || find->card != 0) continue;
        dlp::FoundDb found;
        found.localId = static_cast<uint32_t>(i + 1);
        for (const auto& [handle, name] : openNames_)
            if (name == find->name) found.openRef = handle;
        found.info = InfoOf(i);
        if (find->flags & dlp::kFindGetSize) {
            dlp::DbSizes sizes;
            sizes.records = static_cast<uint32_t>(databases[i].records.size());
            for (const synckit::HandheldRecord& record : databases[i].records) {
                sizes.dataBytes += static_cast<uint32_t>(record.data.size());
                sizes.maxRecordSize = std::max(sizes.maxRecordSize, static_cast<uint32_t>(record.data.size()));
            }
            sizes.appBlockSize = static_cast<uint32_t>(databases[i].appInfo.value_or("").size());
            // The database's header and record list as the file keeps them, with the blocks and data.
            sizes.totalBytes = static_cast<uint32_t>(synckit::kPdbHeaderSize + synckit::kPdbRecordEntrySize * sizes.records +
                                                     sizes.appBlockSize + sizes.dataBytes);
            found.sizes = sizes;
        }
        return dlp::FoundDbAnswer(found);
    }
    return Failure(request, Error::NotFound);
}

dlp::Answer SimulatedHandheld::CreateDatabase(const dlp::Request& request) {
    const std::optional<dlp::CreateDb> create = dlp::ReadCreateDb(request);
    if (!create || create->name.empty()) return Failure(request, Error::Param);
    // The image keeps record databases only.
    if (create->flags & synckit::kPdbAttrResource) return Failure(request, Error::NotSupported);
    DbCreateBlock block{};
    block.creator = create->creator;
    block.type = create->type;
    block.flags = create->flags;
    block.cardByte = create->card;
    std::memcpy(block.name, create->name.c_str(), create->name.size() + 1);
    if (int32_t code = memory_.CreateDB(block)) return Failure(request, code);
    openNames_[block.dbHandle] = create->name;
    headers_[create->name] = DatabaseHeader{create->version, 0, 0, 0, 0};
    return dlp::HandleAnswer(Command::CreateDB, block.dbHandle);
}

dlp::Answer SimulatedHandheld::DeleteDatabase(const dlp::Request& request) {
    const std::optional<dlp::DeleteDb> del = dlp::ReadDeleteDb(request);
    if (!del) return Failure(request, Error::Param);
    // Open databases are known by their place in the list, which a removal would shift.
    if (!openNames_.empty()) return Failure(request, Error::AlreadyOpen);
    std::vector<synckit::HandheldDatabase>& databases = memory_.Databases();
    auto it = std::find_if(databases.begin(), databases.end(),
                           [&](const synckit::HandheldDatabase& db) { return db.name == del->name; });
    if (it == databases.end()) return Failure(request, Error::NotFound);
    databases.erase(it);
    headers_.erase(del->name);
    return Empty(request);
}

}  // namespace handheld
