// The Desktop Link Protocol messages a HotSync of the memo database uses, and those a desktop
// tool needs to list, back up, install and fetch databases, as typed values: each is built into a
// Request or Answer and read back from one. Readers refuse (nullopt) an argument missing, of the
// wrong length or holding a text without its NUL; nothing is sized from the wire before it is
// checked against the bytes at hand.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dlp/Dlp.h"

namespace dlp {

// A date as the protocol sends it: year (2 bytes), month, day, hour, minute, second, a zero byte.
// Year 0 stands for "never".
struct Date {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Date&) const = default;
};
inline constexpr size_t kDateSize = 8;
// Calendar time in UTC; 0 <-> year 0 ("never").
Date DateFromUnix(std::time_t time);
std::time_t UnixFromDate(const Date& date);

inline constexpr size_t kMaxNameSize = 32;    // database names, their NUL included
inline constexpr size_t kMaxUserNameSize = 128;

// ---- ReadUserInfo (no arguments) / its answer, and WriteUserInfo ----
struct UserInfo {
    uint32_t userId = 0;
    uint32_t viewerId = 0;
    uint32_t lastSyncPc = 0;        // the desktop id of the last HotSync; 0: never synced
    Date successfulSync;
    Date lastSync;
    std::string userName;           // without its NUL
    std::string password;           // the encrypted password bytes, kept as they are
    bool operator==(const UserInfo&) const = default;
};
Answer UserInfoAnswer(const UserInfo& info);
std::optional<UserInfo> ReadUserInfoAnswer(const Answer& answer);

// Which fields WriteUserInfo changes.
inline constexpr uint8_t kUserModUserId = 0x80;
inline constexpr uint8_t kUserModSyncPc = 0x40;
inline constexpr uint8_t kUserModSyncDate = 0x20;
inline constexpr uint8_t kUserModName = 0x10;
inline constexpr uint8_t kUserModViewerId = 0x08;
struct UserInfoWrite {
    uint32_t userId = 0;
    uint32_t viewerId = 0;
    uint32_t lastSyncPc = 0;
    Date lastSync;
    uint8_t modified = 0;           // kUserMod* bits
    std::string userName;
    bool operator==(const UserInfoWrite&) const = default;
};
Request WriteUserInfoRequest(const UserInfoWrite& write);
std::optional<UserInfoWrite> ReadWriteUserInfo(const Request& request);

// ---- ReadSysInfo: the desktop's protocol version in, the handheld's system and version out ----
struct SysInfo {
    uint32_t romVersion = 0;
    uint32_t locale = 0;
    std::string productId;          // at most 255 bytes
    uint16_t dlpMajor = 1, dlpMinor = 2;
    uint16_t compatMajor = 1, compatMinor = 1;
    uint32_t maxRecordSize = 0xFFFF;
    bool operator==(const SysInfo&) const = default;
};
Request ReadSysInfoRequest(uint16_t desktopMajor, uint16_t desktopMinor);
Answer SysInfoAnswer(const SysInfo& info);
std::optional<SysInfo> ReadSysInfoAnswer(const Answer& answer);

// ---- Requests that name one open database by its handle ----
// CloseDB, ReadNextModifiedRec, CleanUpDatabase (purge deleted records), ResetSyncFlags,
// ReadOpenDBInfo, ResetRecordIndex.
Request HandleRequest(Command command, uint8_t dbHandle);
std::optional<uint8_t> ReadHandleRequest(const Request& request);
// The answer of OpenDB and CreateDB: the handle.
Answer HandleAnswer(Command command, uint8_t dbHandle);
std::optional<uint8_t> ReadHandleAnswer(const Answer& answer);
// The answer of ReadOpenDBInfo: the number of records.
Answer RecordCountAnswer(uint16_t count);
std::optional<uint16_t> ReadRecordCountAnswer(const Answer& answer);

// ---- OpenDB, CreateDB, DeleteDB ----
inline constexpr uint8_t kOpenRead = 0x80, kOpenWrite = 0x40, kOpenExclusive = 0x20, kOpenSecret = 0x10;
struct OpenDb {
    uint8_t card = 0;
    uint8_t mode = kOpenRead | kOpenWrite;
    std::string name;
    bool operator==(const OpenDb&) const = default;
};
Request OpenDbRequest(const OpenDb& open);
std::optional<OpenDb> ReadOpenDb(const Request& request);

struct CreateDb {
    uint32_t creator = 0;
    uint32_t type = 0;
    uint8_t card = 0;
    uint16_t flags = 0;
    uint16_t version = 0;
    std::string name;
    bool operator==(const CreateDb&) const = default;
};
Request CreateDbRequest(const CreateDb& create);
std::optional<CreateDb> ReadCreateDb(const Request& request);

struct DeleteDb {
    uint8_t card = 0;
    std::string name;
    bool operator==(const DeleteDb&) const = default;
};
Request DeleteDbRequest(const DeleteDb& del);
std::optional<DeleteDb> ReadDeleteDb(const Request& request);

// ---- ReadAppBlock / ReadSortBlock, WriteAppBlock / WriteSortBlock ----
inline constexpr uint16_t kWholeBlock = 0xFFFF;
struct BlockRead {
    uint8_t dbHandle = 0;
    uint16_t offset = 0;
    uint16_t length = kWholeBlock;
    bool operator==(const BlockRead&) const = default;
};
Request BlockReadRequest(Command command, const BlockRead& read);
std::optional<BlockRead> ReadBlockRead(const Request& request);
Answer BlockAnswer(Command command, const std::string& block);
std::optional<std::string> ReadBlockAnswer(const Answer& answer);
struct BlockWrite {
    uint8_t dbHandle = 0;
    std::string block;              // at most 65535 bytes
    bool operator==(const BlockWrite&) const = default;
};
Request BlockWriteRequest(Command command, const BlockWrite& write);
std::optional<BlockWrite> ReadBlockWrite(const Request& request);

// ---- Records ----
// Attribute bits of a record on the wire.
inline constexpr uint8_t kRecDeleted = 0x80, kRecDirty = 0x40, kRecBusy = 0x20, kRecSecret = 0x10,
                         kRecArchived = 0x08;

// ReadRecord by id (argument 0x20) or by index (argument 0x21).
struct RecordRead {
    uint8_t dbHandle = 0;
    bool byIndex = false;
    uint32_t id = 0;
    uint16_t index = 0;
    uint16_t offset = 0;
    uint16_t maxLength = 0xFFFF;
    bool operator==(const RecordRead&) const = default;
};
Request RecordReadRequest(const RecordRead& read);
std::optional<RecordRead> ReadRecordRead(const Request& request);

// ReadNextRecInCategory: the next record of one category from the open database's read position.
struct CategoryRead {
    uint8_t dbHandle = 0;
    uint8_t category = 0;
    bool operator==(const CategoryRead&) const = default;
};
Request CategoryReadRequest(const CategoryRead& read);
std::optional<CategoryRead> ReadCategoryRead(const Request& request);

// A record as ReadRecord, ReadNextModifiedRec and ReadNextRecInCategory answer it.
struct Record {
    uint32_t id = 0;
    uint16_t index = 0;
    uint8_t attributes = 0;
    uint8_t category = 0;
    std::string data;               // at most 65535 bytes
    bool operator==(const Record&) const = default;
};
Answer RecordAnswer(Command command, const Record& record);
std::optional<Record> ReadRecordAnswer(const Answer& answer);

// WriteRecord; its answer carries the record's id (the new one for id 0).
inline constexpr uint8_t kWriteRecordFlags = 0x80;
struct RecordWrite {
    uint8_t dbHandle = 0;
    uint8_t flags = kWriteRecordFlags;
    uint32_t id = 0;
    uint8_t attributes = 0;
    uint8_t category = 0;
    std::string data;
    bool operator==(const RecordWrite&) const = default;
};
Request RecordWriteRequest(const RecordWrite& write);
std::optional<RecordWrite> ReadRecordWrite(const Request& request);
Answer RecordIdAnswer(uint32_t id);
std::optional<uint32_t> ReadRecordIdAnswer(const Answer& answer);

// DeleteRecord: one record by id, or every record (kDeleteAll), or those of a category.
inline constexpr uint8_t kDeleteAll = 0x80, kDeleteCategory = 0x40;
struct RecordDelete {
    uint8_t dbHandle = 0;
    uint8_t flags = 0;
    uint32_t id = 0;
    bool operator==(const RecordDelete&) const = default;
};
Request RecordDeleteRequest(const RecordDelete& del);
std::optional<RecordDelete> ReadRecordDelete(const Request& request);

// MoveCategory: every record of one category into another.
struct CategoryMove {
    uint8_t dbHandle = 0;
    uint8_t from = 0;
    uint8_t to = 0;
    bool operator==(const CategoryMove&) const = default;
};
Request CategoryMoveRequest(const CategoryMove& move);
std::optional<CategoryMove> ReadCategoryMove(const Request& request);

// ReadRecordIdList: record ids in the handheld's order from start, at most maxCount.
struct IdListRead {
    uint8_t dbHandle = 0;
    uint8_t flags = 0;
    uint16_t start = 0;
    uint16_t maxCount = 0xFFFF;
    bool operator==(const IdListRead&) const = default;
};
Request IdListRequest(const IdListRead& read);
std::optional<IdListRead> ReadIdListRead(const Request& request);
Answer IdListAnswer(const std::vector<uint32_t>& ids);   // at most 16383 ids fit one answer
std::optional<std::vector<uint32_t>> ReadIdListAnswer(const Answer& answer);
inline constexpr size_t kMaxIdsPerAnswer = 16383;

// ---- AddSyncLogEntry, OpenConduit, EndOfSync ----
Request LogEntryRequest(const std::string& text);   // a NUL is added
std::optional<std::string> ReadLogEntry(const Request& request);
Request OpenConduitRequest();
inline constexpr uint16_t kEndNormal = 0, kEndOutOfMemory = 1, kEndCancelled = 2, kEndOtherError = 3;
Request EndOfSyncRequest(uint16_t status);
std::optional<uint16_t> ReadEndOfSync(const Request& request);

// ---- ReadDBList: the databases of a card, from a start index ----
inline constexpr uint8_t kListRam = 0x80, kListRom = 0x40, kListMultiple = 0x20;
struct DbListRead {
    uint8_t flags = kListRam;
    uint8_t card = 0;
    uint16_t start = 0;
    bool operator==(const DbListRead&) const = default;
};
Request DbListRequest(const DbListRead& read);
std::optional<DbListRead> ReadDbListRead(const Request& request);

struct DbInfo {
    uint8_t miscFlags = 0;
    uint16_t flags = 0;             // the database's attributes (resource 0x0001, backup 0x0008, ...)
    uint32_t type = 0;
    uint32_t creator = 0;
    uint16_t version = 0;
    uint32_t modificationNumber = 0;
    Date created, modified, backedUp;
    uint16_t index = 0;
    std::string name;
    bool operator==(const DbInfo&) const = default;
};
struct DbList {
    uint16_t lastIndex = 0;
    bool more = false;
    std::vector<DbInfo> databases;  // at most 255
    bool operator==(const DbList&) const = default;
};
Answer DbListAnswer(const DbList& list);
std::optional<DbList> ReadDbListAnswer(const Answer& answer);

// ---- FindDB: a database by name, with its description and (asked for) its sizes ----
inline constexpr uint8_t kFindGetAttributes = 0x80, kFindGetSize = 0x40;
struct FindDb {
    uint8_t flags = kFindGetAttributes;
    uint8_t card = 0;
    std::string name;
    bool operator==(const FindDb&) const = default;
};
Request FindDbRequest(const FindDb& find);
std::optional<FindDb> ReadFindDb(const Request& request);   // by name (argument 0x20) only
struct DbSizes {
    uint32_t records = 0, totalBytes = 0, dataBytes = 0, appBlockSize = 0, sortBlockSize = 0, maxRecordSize = 0;
    bool operator==(const DbSizes&) const = default;
};
struct FoundDb {
    uint8_t card = 0;
    uint32_t localId = 0;
    uint32_t openRef = 0;           // the handle when the database is open, else 0
    DbInfo info;
    std::optional<DbSizes> sizes;   // present when kFindGetSize was asked for
    bool operator==(const FoundDb&) const = default;
};
Answer FoundDbAnswer(const FoundDb& found);
std::optional<FoundDb> ReadFoundDbAnswer(const Answer& answer);

// ---- ReadStorageInfo: one card's description ----
struct CardInfo {
    uint8_t card = 0;
    uint16_t version = 1;
    Date created;
    uint32_t romSize = 0, ramSize = 0, freeRam = 0;
    std::string name, manufacturer;
    bool operator==(const CardInfo&) const = default;
};
std::optional<uint8_t> ReadStorageInfoRequest(const Request& request);   // the first card asked for
Answer StorageInfoAnswer(const CardInfo& card);

}  // namespace dlp
