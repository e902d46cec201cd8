// The Sync Manager's calls as Desktop Link Protocol requests, and the answers' errors as its codes.
#include "synckit/DlpHandheld.h"

#include <algorithm>
#include <cstring>

#include "synckit/SyncMgr.h"

namespace synckit {
namespace {

using dlp::Command;

// The protocol version this desktop speaks, sent with the system-information request.
constexpr uint16_t kDesktopDlpMajor = 1, kDesktopDlpMinor = 2;
constexpr uint8_t kCategoryCount = 16;
constexpr uint32_t kCategoryReadDlpVersion = 0x0101;  // major in the high byte, minor in the low

}  // namespace

int32_t SyncCodeFromDlpError(uint16_t error) {
    switch (static_cast<dlp::Error>(error)) {
    case dlp::Error::None: return kSyncErrNone;
    case dlp::Error::NotFound: return kSyncErrNotFound;
    case dlp::Error::Memory: return kSyncErrMemoryFull;
    case dlp::Error::NotEnoughSpace: return kSyncErrNoSpace;
    case dlp::Error::Param: return kSyncErrBadArgument;
    case dlp::Error::NoneOpen: return kSyncErrBadHandle;
    case dlp::Error::AlreadyOpen: return kSyncErrAlreadyOpen;
    case dlp::Error::AlreadyExists: return kSyncErrExists;
    default: return kSyncErrFailed;
    }
}

int32_t DlpHandheld::Call(const dlp::Request& request, dlp::Answer& answer) {
    if (broken_) return kSyncErrLinkLost;
    const std::string encoded = dlp::EncodeRequest(request);
    ++traffic_.requests;
    ++traffic_.byCommand[request.command];
    traffic_.requestBytes += static_cast<int64_t>(encoded.size());
    const std::optional<std::string> payload = link_.Exchange(encoded);
    std::optional<dlp::Answer> decoded;
    if (payload) {
        traffic_.answerBytes += static_cast<int64_t>(payload->size());
        decoded = dlp::DecodeAnswer(*payload);
    }
    // An answer that does not decode or answers another command leaves the conversation out of
    // step: nothing after it can be trusted.
    if (!decoded || decoded->command != request.command) return Lost();
    answer = std::move(*decoded);
    return SyncCodeFromDlpError(answer.error);
}

int32_t DlpHandheld::Call(const dlp::Request& request) {
    dlp::Answer answer;
    return Call(request, answer);
}

int32_t DlpHandheld::RegisterConduit(uint32_t& handle) {
    if (broken_) return kSyncErrLinkLost;
    if (registered_) return kSyncErrFailed;
    registered_ = true;
    handle = ++conduitHandle_;
    return kSyncErrNone;
}

int32_t DlpHandheld::UnRegisterConduit(uint32_t handle) {
    if (broken_) return kSyncErrLinkLost;
    if (!registered_ || handle != conduitHandle_) return kSyncErrNotRegistered;
    registered_ = false;
    return kSyncErrNone;
}

int32_t DlpHandheld::ReadSystemInfo(HandheldSystemInfo& info) {
    if (info.productId == nullptr && info.productIdSize > 0) return kSyncErrBadArgument;
    dlp::Answer answer;
    if (int32_t code = Call(dlp::ReadSysInfoRequest(kDesktopDlpMajor, kDesktopDlpMinor), answer)) return code;
    const std::optional<dlp::SysInfo> sys = dlp::ReadSysInfoAnswer(answer);
    if (!sys) return Lost();
    handheldDlpVersion_ = static_cast<uint32_t>(sys->dlpMajor) << 8 | (sys->dlpMinor & 0xFF);
    info.romSoftVersion = sys->romVersion;
    info.localeId = sys->locale;
    const size_t n = std::min<size_t>(info.productIdSize, sys->productId.size());
    if (n > 0) std::memcpy(info.productId, sys->productId.data(), n);
    return kSyncErrNone;
}

int32_t DlpHandheld::OpenDB(const char* name, int32_t cardNumber, uint8_t& dbHandle, uint8_t mode) {
    if (name == nullptr || std::strlen(name) >= dlp::kMaxNameSize || cardNumber < 0 || cardNumber > 255)
        return Refused();
    dlp::Answer answer;
    if (int32_t code = Call(dlp::OpenDbRequest({static_cast<uint8_t>(cardNumber), mode, name}), answer)) return code;
    const std::optional<uint8_t> handle = dlp::ReadHandleAnswer(answer);
    if (!handle) return Lost();
    dbHandle = *handle;
    return kSyncErrNone;
}

int32_t DlpHandheld::CreateDB(DbCreateBlock& block) {
    const size_t nameSize = strnlen(block.name, sizeof block.name);
    if (nameSize == 0 || nameSize >= sizeof block.name) return Refused();
    dlp::CreateDb create;
    create.creator = block.creator;
    create.type = block.type;
    create.card = block.cardByte;
    create.flags = static_cast<uint16_t>(block.flags);
    create.name.assign(block.name, nameSize);
    dlp::Answer answer;
    if (int32_t code = Call(dlp::CreateDbRequest(create), answer)) return code;
    const std::optional<uint8_t> handle = dlp::ReadHandleAnswer(answer);
    if (!handle) return Lost();
    block.dbHandle = *handle;
    return kSyncErrNone;
}

int32_t DlpHandheld::CloseDB(uint8_t dbHandle) {
    held_.reset();
    return Call(dlp::HandleRequest(Command::CloseDB, dbHandle));
}

int32_t DlpHandheld::ResetSyncFlags(uint8_t dbHandle) {
    return Call(dlp::HandleRequest(Command::ResetSyncFlags, dbHandle));
}

int32_t DlpHandheld::GetDBRecordCount(uint8_t dbHandle, uint16_t& count) {
    dlp::Answer answer;
    if (int32_t code = Call(dlp::HandleRequest(Command::ReadOpenDBInfo, dbHandle), answer)) return code;
    const std::optional<uint16_t> read = dlp::ReadRecordCountAnswer(answer);
    if (!read) return Lost();
    count = *read;
    return kSyncErrNone;
}

int32_t DlpHandheld::CopyRecord(const dlp::Record& read, RawRecord& record) {
    if (read.data.size() > record.bufferSize) return kSyncErrTooSmall;
    std::memcpy(record.buffer, read.data.data(), read.data.size());
    record.recordId = read.id;
    record.recordIndex = read.index;
    record.attributes = read.attributes;
    record.category = read.category;
    record.dataSize = static_cast<uint32_t>(read.data.size());
    return kSyncErrNone;
}

int32_t DlpHandheld::ReadRecord(const dlp::Request& request, RawRecord& record) {
    if (record.buffer == nullptr) return Refused();
    dlp::Answer answer;
    if (int32_t code = Call(request, answer)) return code;
    const std::optional<dlp::Record> read = dlp::ReadRecordAnswer(answer);
    if (!read) return Lost();
    return CopyRecord(*read, record);
}

int32_t DlpHandheld::ReadNext(const dlp::Request& request, RawRecord& record) {
    if (record.buffer == nullptr) return Refused();
    // The handheld's read position went past a record that did not fit: it is the answer to this
    // read again, not the record after it.
    if (held_ && held_->request == request) {
        if (broken_) return kSyncErrLinkLost;
        const int32_t copied = CopyRecord(held_->record, record);
        if (copied == 0) held_.reset();
        return copied;
    }
    held_.reset();
    dlp::Answer answer;
    const int32_t code = Call(request, answer);
    if (code != 0) {
        const auto error = static_cast<dlp::Error>(answer.error);
        const bool unknown = error == dlp::Error::NotSupported || error == dlp::Error::IllegalRequest;
        const bool categoryRead = request.command == static_cast<uint8_t>(Command::ReadNextRecInCategory);
        return unknown && categoryRead ? kSyncErrUnsupported : code;
    }
    std::optional<dlp::Record> read = dlp::ReadRecordAnswer(answer);
    if (!read) return Lost();
    const int32_t copied = CopyRecord(*read, record);
    if (copied == kSyncErrTooSmall) held_ = HeldRecord{request, std::move(*read)};
    return copied;
}

int32_t DlpHandheld::ReadRecordByIndex(RawRecord& record) {
    return ReadRecord(dlp::RecordReadRequest({record.dbHandle, true, 0, record.recordIndex, 0, 0xFFFF}), record);
}

int32_t DlpHandheld::ReadRecordById(RawRecord& record) {
    return ReadRecord(dlp::RecordReadRequest({record.dbHandle, false, record.recordId, 0, 0, 0xFFFF}), record);
}

int32_t DlpHandheld::ReadNextModifiedRec(RawRecord& record) {
    return ReadNext(dlp::HandleRequest(Command::ReadNextModifiedRec, record.dbHandle), record);
}

int32_t DlpHandheld::ReadNextRecInCategory(RawRecord& record) {
    if (record.category < 0 || record.category >= kCategoryCount) return Refused();
    // The request came with version 1.1 of the protocol; an older handheld is not asked.
    if (handheldDlpVersion_ != 0 && handheldDlpVersion_ < kCategoryReadDlpVersion)
        return broken_ ? kSyncErrLinkLost : kSyncErrUnsupported;
    return ReadNext(dlp::CategoryReadRequest({record.dbHandle, static_cast<uint8_t>(record.category)}), record);
}

int32_t DlpHandheld::ResetRecordIndex(uint8_t dbHandle) {
    held_.reset();
    return Call(dlp::HandleRequest(Command::ResetRecordIndex, dbHandle));
}

int32_t DlpHandheld::WriteRec(RawRecord& record) {
    if (record.buffer == nullptr || record.dataSize > record.bufferSize || record.recordId > 0x00FFFFFF)
        return Refused();
    dlp::RecordWrite write;
    write.dbHandle = record.dbHandle;
    write.id = record.recordId;
    write.attributes = record.attributes;
    write.category = static_cast<uint8_t>(record.category & 0x0F);
    write.data.assign(reinterpret_cast<const char*>(record.buffer), record.dataSize);
    dlp::Answer answer;
    if (int32_t code = Call(dlp::RecordWriteRequest(write), answer)) return code;
    const std::optional<uint32_t> id = dlp::ReadRecordIdAnswer(answer);
    if (!id) return Lost();
    record.recordId = *id;
    return kSyncErrNone;
}

int32_t DlpHandheld::DeleteRec(RawRecord& record) {
    return Call(dlp::RecordDeleteRequest({record.dbHandle, 0, record.recordId}));
}

int32_t DlpHandheld::PurgeDeletedRecs(uint8_t dbHandle) {
    return Call(dlp::HandleRequest(Command::CleanUpDatabase, dbHandle));
}

int32_t DlpHandheld::PurgeAllRecs(uint8_t dbHandle) {
    return Call(dlp::RecordDeleteRequest({dbHandle, dlp::kDeleteAll, 0}));
}

int32_t DlpHandheld::ReadAppInfo(uint8_t dbHandle, AppInfoBlock& block) {
    if (block.buffer == nullptr) return Refused();
    dlp::Answer answer;
    if (int32_t code = Call(dlp::BlockReadRequest(Command::ReadAppBlock, {dbHandle, 0, dlp::kWholeBlock}), answer))
        return code;
    const std::optional<std::string> data = dlp::ReadBlockAnswer(answer);
    if (!data) return Lost();
    const size_t n = std::min<size_t>(block.bufferSize, data->size());
    std::memcpy(block.buffer, data->data(), n);
    block.length = static_cast<uint16_t>(n);
    return kSyncErrNone;
}

int32_t DlpHandheld::WriteAppInfo(uint8_t dbHandle, const AppInfoBlock& block) {
    const uint16_t n = block.length != 0 ? block.length : block.bufferSize;
    if (block.buffer == nullptr || n > block.bufferSize) return Refused();
    dlp::BlockWrite write{dbHandle, std::string(reinterpret_cast<const char*>(block.buffer), n)};
    return Call(dlp::BlockWriteRequest(Command::WriteAppBlock, write));
}

int32_t DlpHandheld::ChangeCategory(uint8_t dbHandle, uint8_t fromIndex, uint8_t toIndex) {
    if (fromIndex >= kCategoryCount || toIndex >= kCategoryCount) return Refused();
    return Call(dlp::CategoryMoveRequest({dbHandle, fromIndex, toIndex}));
}

int32_t DlpHandheld::ReadPositionMap(PositionMap& map) {
    if (map.ids == nullptr) return Refused();
    const uint16_t wanted = static_cast<uint16_t>(std::min<size_t>(map.entriesWanted, map.bufferSize / 4u));
    dlp::Answer answer;
    if (int32_t code = Call(dlp::IdListRequest({map.dbHandle, 0, map.firstPosition, wanted}), answer)) return code;
    const std::optional<std::vector<uint32_t>> ids = dlp::ReadIdListAnswer(answer);
    if (!ids || ids->size() > wanted) return Lost();
    // The ids go to the conduit in the handheld's byte order, as they came.
    auto* out = reinterpret_cast<uint8_t*>(map.ids);
    for (size_t i = 0; i < ids->size(); ++i) {
        const uint32_t id = (*ids)[i];
        out[4 * i] = static_cast<uint8_t>(id >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(id >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(id >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(id);
    }
    map.entriesReturned = static_cast<uint16_t>(ids->size());
    return kSyncErrNone;
}

int32_t DlpHandheld::YieldCycles(uint16_t /*maxMilliseconds*/) {
    if (broken_) return kSyncErrLinkLost;
    link_.KeepAlive();
    return kSyncErrNone;
}

int32_t DlpHandheld::ReadUserInfo(dlp::UserInfo& info) {
    dlp::Answer answer;
    if (int32_t code = Call(dlp::Request{static_cast<uint8_t>(Command::ReadUserInfo), {}}, answer)) return code;
    const std::optional<dlp::UserInfo> read = dlp::ReadUserInfoAnswer(answer);
    if (!read) return Lost();
    info = *read;
    return kSyncErrNone;
}

int32_t DlpHandheld::WriteUserInfo(const dlp::UserInfoWrite& write) { return Call(dlp::WriteUserInfoRequest(write)); }

int32_t DlpHandheld::AddLogEntry(const std::string& text) { return Call(dlp::LogEntryRequest(text)); }

int32_t DlpHandheld::OpenConduit() { return Call(dlp::OpenConduitRequest()); }

int32_t DlpHandheld::EndOfSync(uint16_t status) { return Call(dlp::EndOfSyncRequest(status)); }

}  // namespace synckit
