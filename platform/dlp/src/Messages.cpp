// The typed Desktop Link Protocol messages: each one's fields laid out in its argument.
#include "dlp/Messages.h"

#include <algorithm>

#include "Bytes.h"

namespace dlp {
namespace {

constexpr uint8_t kSecondArgId = kFirstArgId + 1;

Request MakeRequest(Command command, std::string arg, uint8_t id = kFirstArgId) {
    return Request{static_cast<uint8_t>(command), {Arg{id, std::move(arg)}}};
}
Answer MakeAnswer(Command command, std::string arg) {
    return Answer{static_cast<uint8_t>(command), 0, {Arg{kFirstArgId, std::move(arg)}}};
}

// The first argument of a request or answer when it is the command's, else null.
const Arg* FirstArg(const Request& request, Command command) {
    return request.command == static_cast<uint8_t>(command) ? request.Find(kFirstArgId) : nullptr;
}
const Arg* FirstArg(const Answer& answer) { return answer.error == 0 ? answer.Find(kFirstArgId) : nullptr; }

void PutDate(ByteWriter& out, const Date& date) {
    out.U16(date.year);
    out.U8(date.month);
    out.U8(date.day);
    out.U8(date.hour);
    out.U8(date.minute);
    out.U8(date.second);
    out.U8(0);
}
Date GetDate(ByteReader& in) {
    Date date;
    date.year = in.U16();
    date.month = in.U8();
    date.day = in.U8();
    date.hour = in.U8();
    date.minute = in.U8();
    date.second = in.U8();
    in.Skip(1);
    return date;
}

// A text and its NUL.
void PutText(ByteWriter& out, const std::string& text) {
    out.Bytes(text);
    out.U8(0);
}
// A text running to its NUL within the rest of the argument, at most maxSize bytes with the NUL;
// the NUL must be the argument's last byte when atEnd.
std::string GetText(ByteReader& in, size_t maxSize, bool atEnd = true) {
    std::string_view rest = in.Rest();
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos || nul + 1 > maxSize || (atEnd && nul + 1 != rest.size())) {
        in.Fail();
        return {};
    }
    return std::string(rest.substr(0, nul));
}

template <typename T, typename Read>
std::optional<T> Decode(const Arg* arg, Read read) {
    if (arg == nullptr) return std::nullopt;
    ByteReader in(arg->data);
    T value = read(in);
    if (!in.AtEnd()) return std::nullopt;
    return value;
}

}  // namespace

Date DateFromUnix(std::time_t time) {
    if (time == 0) return {};
    std::tm tm{};
    if (gmtime_r(&time, &tm) == nullptr) return {};
    Date date;
    date.year = static_cast<uint16_t>(tm.tm_year + 1900);
    date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    date.day = static_cast<uint8_t>(tm.tm_mday);
    date.hour = static_cast<uint8_t>(tm.tm_hour);
    date.minute = static_cast<uint8_t>(tm.tm_min);
    date.second = static_cast<uint8_t>(tm.tm_sec);
    return date;
}

std::time_t UnixFromDate(const Date& date) {
    if (date.year == 0) return 0;
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = date.hour;
    tm.tm_min = date.minute;
    tm.tm_sec = date.second;
    return timegm(&tm);
}

// ---- User information ----
// userId, viewerId, lastSyncPc (4 bytes each), successful and last sync dates, name length and
// password length (1 byte each, the name's NUL counted), name, password.
Answer UserInfoAnswer(const UserInfo& info) {
    ByteWriter out;
    out.U32(info.userId);
    out.U32(info.viewerId);
    out.U32(info.lastSyncPc);
    PutDate(out, info.successfulSync);
    PutDate(out, info.lastSync);
    out.U8(static_cast<uint8_t>(info.userName.empty() ? 0 : info.userName.size() + 1));
    out.U8(static_cast<uint8_t>(info.password.size()));
    if (!info.userName.empty()) PutText(out, info.userName);
    out.Bytes(info.password);
    return MakeAnswer(Command::ReadUserInfo, out.Take());
}

std::optional<UserInfo> ReadUserInfoAnswer(const Answer& answer) {
    return Decode<UserInfo>(FirstArg(answer), [](ByteReader& in) {
        UserInfo info;
        info.userId = in.U32();
        info.viewerId = in.U32();
        info.lastSyncPc = in.U32();
        info.successfulSync = GetDate(in);
        info.lastSync = GetDate(in);
        const size_t nameSize = in.U8();
        const size_t passwordSize = in.U8();
        if (nameSize > 0) {
            ByteReader name(in.Bytes(nameSize));
            info.userName = GetText(name, kMaxUserNameSize);
            if (!name.Ok()) in.Fail();
        }
        info.password = std::string(in.Bytes(passwordSize));
        return info;
    });
}

// userId, viewerId, lastSyncPc (4 bytes each), last sync date, modified flags, name length (NUL
// counted), name.
Request WriteUserInfoRequest(const UserInfoWrite& write) {
    ByteWriter out;
    out.U32(write.userId);
    out.U32(write.viewerId);
    out.U32(write.lastSyncPc);
    PutDate(out, write.lastSync);
    out.U8(write.modified);
    out.U8(static_cast<uint8_t>(write.userName.size() + 1));
    PutText(out, write.userName);
    return MakeRequest(Command::WriteUserInfo, out.Take());
}

std::optional<UserInfoWrite> ReadWriteUserInfo(const Request& request) {
    return Decode<UserInfoWrite>(FirstArg(request, Command::WriteUserInfo), [](ByteReader& in) {
        UserInfoWrite write;
        write.userId = in.U32();
        write.viewerId = in.U32();
        write.lastSyncPc = in.U32();
        write.lastSync = GetDate(in);
        write.modified = in.U8();
        const size_t nameSize = in.U8();
        if (nameSize > 0) {
            ByteReader name(in.Bytes(nameSize));
            write.userName = GetText(name, kMaxUserNameSize);
            if (!name.Ok()) in.Fail();
        }
        return write;
    });
}

// ---- System information ----
Request ReadSysInfoRequest(uint16_t desktopMajor, uint16_t desktopMinor) {
    ByteWriter out;
    out.U16(desktopMajor);
    out.U16(desktopMinor);
    return MakeRequest(Command::ReadSysInfo, out.Take());
}

// First argument: ROM version, locale (4 bytes each), a zero byte, product id length, product id.
// Second: protocol version and the oldest compatible one (2 + 2 bytes each), largest record size.
Answer SysInfoAnswer(const SysInfo& info) {
    ByteWriter first;
    first.U32(info.romVersion);
    first.U32(info.locale);
    first.U8(0);
    first.U8(static_cast<uint8_t>(info.productId.size()));
    first.Bytes(std::string_view(info.productId).substr(0, 0xFF));
    ByteWriter second;
    second.U16(info.dlpMajor);
    second.U16(info.dlpMinor);
    second.U16(info.compatMajor);
    second.U16(info.compatMinor);
    second.U32(info.maxRecordSize);
    Answer answer = MakeAnswer(Command::ReadSysInfo, first.Take());
    answer.args.push_back(Arg{kSecondArgId, second.Take()});
    return answer;
}

std::optional<SysInfo> ReadSysInfoAnswer(const Answer& answer) {
    std::optional<SysInfo> info = Decode<SysInfo>(FirstArg(answer), [](ByteReader& in) {
        SysInfo read;
        read.romVersion = in.U32();
        read.locale = in.U32();
        in.Skip(1);
        const size_t size = in.U8();
        read.productId = std::string(in.Bytes(size));
        return read;
    });
    if (!info) return std::nullopt;
    // The version argument is absent from the answers of old handhelds: version 1.0 then.
    if (const Arg* versions = answer.Find(kSecondArgId)) {
        ByteReader in(versions->data);
        info->dlpMajor = in.U16();
        info->dlpMinor = in.U16();
        info->compatMajor = in.U16();
        info->compatMinor = in.U16();
        info->maxRecordSize = in.U32();
        if (!in.AtEnd()) return std::nullopt;
    } else {
        info->dlpMajor = 1;
        info->dlpMinor = 0;
        info->compatMajor = 1;
        info->compatMinor = 0;
        info->maxRecordSize = 0xFFFF;
    }
    return info;
}

// ---- Handles and counts ----
Request HandleRequest(Command command, uint8_t dbHandle) { return MakeRequest(command, std::string(1, static_cast<char>(dbHandle))); }

std::optional<uint8_t> ReadHandleRequest(const Request& request) {
    const Arg* arg = request.Find(kFirstArgId);
    if (arg == nullptr || arg->data.size() != 1) return std::nullopt;
    return static_cast<uint8_t>(arg->data[0]);
}

Answer HandleAnswer(Command command, uint8_t dbHandle) { return MakeAnswer(command, std::string(1, static_cast<char>(dbHandle))); }

std::optional<uint8_t> ReadHandleAnswer(const Answer& answer) {
    return Decode<uint8_t>(FirstArg(answer), [](ByteReader& in) { return in.U8(); });
}

Answer RecordCountAnswer(uint16_t count) {
    ByteWriter out;
    out.U16(count);
    return MakeAnswer(Command::ReadOpenDBInfo, out.Take());
}

std::optional<uint16_t> ReadRecordCountAnswer(const Answer& answer) {
    return Decode<uint16_t>(FirstArg(answer), [](ByteReader& in) { return in.U16(); });
}

// ---- Databases ----
// card, mode, name and its NUL.
Request OpenDbRequest(const OpenDb& open) {
    ByteWriter out;
    out.U8(open.card);
    out.U8(open.mode);
    PutText(out, open.name);
    return MakeRequest(Command::OpenDB, out.Take());
}

std::optional<OpenDb> ReadOpenDb(const Request& request) {
    return Decode<OpenDb>(FirstArg(request, Command::OpenDB), [](ByteReader& in) {
        OpenDb open;
        open.card = in.U8();
        open.mode = in.U8();
        open.name = GetText(in, kMaxNameSize);
        return open;
    });
}

// creator, type (4 bytes each), card, a zero byte, flags, version (2 bytes each), name and its NUL.
Request CreateDbRequest(const CreateDb& create) {
    ByteWriter out;
    out.U32(create.creator);
    out.U32(create.type);
    out.U8(create.card);
    out.U8(0);
    out.U16(create.flags);
    out.U16(create.version);
    PutText(out, create.name);
    return MakeRequest(Command::CreateDB, out.Take());
}

std::optional<CreateDb> ReadCreateDb(const Request& request) {
    return Decode<CreateDb>(FirstArg(request, Command::CreateDB), [](ByteReader& in) {
        CreateDb create;
        create.creator = in.U32();
        create.type = in.U32();
        create.card = in.U8();
        in.Skip(1);
        create.flags = in.U16();
        create.version = in.U16();
        create.name = GetText(in, kMaxNameSize);
        return create;
    });
}

// card, a zero byte, name and its NUL.
Request DeleteDbRequest(const DeleteDb& del) {
    ByteWriter out;
    out.U8(del.card);
    out.U8(0);
    PutText(out, del.name);
    return MakeRequest(Command::DeleteDB, out.Take());
}

std::optional<DeleteDb> ReadDeleteDb(const Request& request) {
    return Decode<DeleteDb>(FirstArg(request, Command::DeleteDB), [](ByteReader& in) {
        DeleteDb del;
        del.card = in.U8();
        in.Skip(1);
        del.name = GetText(in, kMaxNameSize);
        return del;
    });
}

// ---- Application-info and sort-info blocks ----
// handle, a zero byte, offset, length (2 bytes each).
Request BlockReadRequest(Command command, const BlockRead& read) {
    ByteWriter out;
    out.U8(read.dbHandle);
    out.U8(0);
    out.U16(read.offset);
    out.U16(read.length);
    return MakeRequest(command, out.Take());
}

std::optional<BlockRead> ReadBlockRead(const Request& request) {
    return Decode<BlockRead>(request.Find(kFirstArgId), [](ByteReader& in) {
        BlockRead read;
        read.dbHandle = in.U8();
        in.Skip(1);
        read.offset = in.U16();
        read.length = in.U16();
        return read;
    });
}

// length (2 bytes), the block.
Answer BlockAnswer(Command command, const std::string& block) {
    ByteWriter out;
    out.U16(static_cast<uint16_t>(block.size()));
    out.Bytes(block);
    return MakeAnswer(command, out.Take());
}

std::optional<std::string> ReadBlockAnswer(const Answer& answer) {
    return Decode<std::string>(FirstArg(answer), [](ByteReader& in) {
        const size_t size = in.U16();
        return std::string(in.Bytes(size));
    });
}

// handle, a zero byte, length (2 bytes), the block.
Request BlockWriteRequest(Command command, const BlockWrite& write) {
    ByteWriter out;
    out.U8(write.dbHandle);
    out.U8(0);
    out.U16(static_cast<uint16_t>(write.block.size()));
    out.Bytes(write.block);
    return MakeRequest(command, out.Take());
}

std::optional<BlockWrite> ReadBlockWrite(const Request& request) {
    return Decode<BlockWrite>(request.Find(kFirstArgId), [](ByteReader& in) {
        BlockWrite write;
        write.dbHandle = in.U8();
        in.Skip(1);
        const size_t size = in.U16();
        write.block = std::string(in.Bytes(size));
        return write;
    });
}

// ---- Records ----
// By id (argument 0x20): handle, a zero byte, id (4 bytes), offset, maximum length (2 bytes each).
// By index (argument 0x21): handle, a zero byte, index, offset, maximum length (2 bytes each).
Request RecordReadRequest(const RecordRead& read) {
    ByteWriter out;
    out.U8(read.dbHandle);
    out.U8(0);
    if (read.byIndex) out.U16(read.index);
    else out.U32(read.id);
    out.U16(read.offset);
    out.U16(read.maxLength);
    return MakeRequest(Command::ReadRecord, out.Take(), read.byIndex ? kSecondArgId : kFirstArgId);
}

std::optional<RecordRead> ReadRecordRead(const Request& request) {
    if (request.command != static_cast<uint8_t>(Command::ReadRecord) || request.args.size() != 1) return std::nullopt;
    const bool byIndex = request.args[0].id == kSecondArgId;
    if (!byIndex && request.args[0].id != kFirstArgId) return std::nullopt;
    return Decode<RecordRead>(&request.args[0], [byIndex](ByteReader& in) {
        RecordRead read;
        read.byIndex = byIndex;
        read.dbHandle = in.U8();
        in.Skip(1);
        if (byIndex) read.index = in.U16();
        else read.id = in.U32();
        read.offset = in.U16();
        read.maxLength = in.U16();
        return read;
    });
}

// handle, category.
Request CategoryReadRequest(const CategoryRead& read) {
    ByteWriter out;
    out.U8(read.dbHandle);
    out.U8(read.category);
    return MakeRequest(Command::ReadNextRecInCategory, out.Take());
}

std::optional<CategoryRead> ReadCategoryRead(const Request& request) {
    return Decode<CategoryRead>(FirstArg(request, Command::ReadNextRecInCategory), [](ByteReader& in) {
        CategoryRead read;
        read.dbHandle = in.U8();
        read.category = in.U8();
        return read;
    });
}

// id (4 bytes), index, size (2 bytes each), attributes, category, the data.
Answer RecordAnswer(Command command, const Record& record) {
    ByteWriter out;
    out.U32(record.id);
    out.U16(record.index);
    out.U16(static_cast<uint16_t>(record.data.size()));
    out.U8(record.attributes);
    out.U8(record.category);
    out.Bytes(record.data);
    return MakeAnswer(command, out.Take());
}

std::optional<Record> ReadRecordAnswer(const Answer& answer) {
    return Decode<Record>(FirstArg(answer), [](ByteReader& in) {
        Record record;
        record.id = in.U32();
        record.index = in.U16();
        const size_t size = in.U16();
        record.attributes = in.U8();
        record.category = in.U8();
        record.data = std::string(in.Bytes(size));
        return record;
    });
}

// handle, flags, id (4 bytes), attributes, category, the data.
Request RecordWriteRequest(const RecordWrite& write) {
    ByteWriter out;
    out.U8(write.dbHandle);
    out.U8(write.flags);
    out.U32(write.id);
    out.U8(write.attributes);
    out.U8(write.category);
    out.Bytes(write.data);
    return MakeRequest(Command::WriteRecord, out.Take());
}

std::optional<RecordWrite> ReadRecordWrite(const Request& request) {
    return Decode<RecordWrite>(FirstArg(request, Command::WriteRecord), [](ByteReader& in) {
        RecordWrite write;
        write.dbHandle = in.U8();
        write.flags = in.U8();
        write.id = in.U32();
        write.attributes = in.U8();
        write.category = in.U8();
        if (!in.Ok()) return write;
        write.data = std::string(in.Rest());
        return write;
    });
}

Answer RecordIdAnswer(uint32_t id) {
    ByteWriter out;
    out.U32(id);
    return MakeAnswer(Command::WriteRecord, out.Take());
}

std::optional<uint32_t> ReadRecordIdAnswer(const Answer& answer) {
    return Decode<uint32_t>(FirstArg(answer), [](ByteReader& in) { return in.U32(); });
}

// handle, flags, id (4 bytes).
Request RecordDeleteRequest(const RecordDelete& del) {
    ByteWriter out;
    out.U8(del.dbHandle);
    out.U8(del.flags);
    out.U32(del.id);
    return MakeRequest(Command::DeleteRecord, out.Take());
}

std::optional<RecordDelete> ReadRecordDelete(const Request& request) {
    return Decode<RecordDelete>(FirstArg(request, Command::DeleteRecord), [](ByteReader& in) {
        RecordDelete del;
        del.dbHandle = in.U8();
        del.flags = in.U8();
        del.id = in.U32();
        return del;
    });
}

// handle, from, to, a zero byte.
Request CategoryMoveRequest(const CategoryMove& move) {
    ByteWriter out;
    out.U8(move.dbHandle);
    out.U8(move.from);
    out.U8(move.to);
    out.U8(0);
    return MakeRequest(Command::MoveCategory, out.Take());
}

std::optional<CategoryMove> ReadCategoryMove(const Request& request) {
    return Decode<CategoryMove>(FirstArg(request, Command::MoveCategory), [](ByteReader& in) {
        CategoryMove move;
        move.dbHandle = in.U8();
        move.from = in.U8();
        move.to = in.U8();
        in.Skip(1);
        return move;
    });
}

// handle, flags, start, maximum count (2 bytes each).
Request IdListRequest(const IdListRead& read) {
    ByteWriter out;
    out.U8(read.dbHandle);
    out.U8(read.flags);
    out.U16(read.start);
    out.U16(read.maxCount);
    return MakeRequest(Command::ReadRecordIdList, out.Take());
}

std::optional<IdListRead> ReadIdListRead(const Request& request) {
    return Decode<IdListRead>(FirstArg(request, Command::ReadRecordIdList), [](ByteReader& in) {
        IdListRead read;
        read.dbHandle = in.U8();
        read.flags = in.U8();
        read.start = in.U16();
        read.maxCount = in.U16();
        return read;
    });
}

// count (2 bytes), the ids (4 bytes each).
Answer IdListAnswer(const std::vector<uint32_t>& ids) {
    ByteWriter out;
    const size_t count = std::min(ids.size(), kMaxIdsPerAnswer);
    out.U16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) out.U32(ids[i]);
    return MakeAnswer(Command::ReadRecordIdList, out.Take());
}

std::optional<std::vector<uint32_t>> ReadIdListAnswer(const Answer& answer) {
    return Decode<std::vector<uint32_t>>(FirstArg(answer), [](ByteReader& in) {
        const size_t count = in.U16();
        std::vector<uint32_t> ids;
        if (count * 4 != in.Left()) {  // checked before the vector is sized
            in.Fail();
            return ids;
        }
        ids.reserve(count);
        for (size_t i = 0; i < count; ++i) ids.push_back(in.U32());
        return ids;
    });
}

// ---- The sync's own requests ----
Request LogEntryRequest(const std::string& text) {
    ByteWriter out;
    PutText(out, text);
    return MakeRequest(Command::AddSyncLogEntry, out.Take());
}

std::optional<std::string> ReadLogEntry(const Request& request) {
    return Decode<std::string>(FirstArg(request, Command::AddSyncLogEntry),
                               [](ByteReader& in) { return GetText(in, 0xFFFF); });
}

Request OpenConduitRequest() { return Request{static_cast<uint8_t>(Command::OpenConduit), {}}; }

Request EndOfSyncRequest(uint16_t status) {
    ByteWriter out;
    out.U16(status);
    return MakeRequest(Command::EndOfSync, out.Take());
}

std::optional<uint16_t> ReadEndOfSync(const Request& request) {
    return Decode<uint16_t>(FirstArg(request, Command::EndOfSync), [](ByteReader& in) { return in.U16(); });
}

// ---- Database list ----
// flags, card, start index (2 bytes).
Request DbListRequest(const DbListRead& read) {
    ByteWriter out;
    out.U8(read.flags);
    out.U8(read.card);
    out.U16(read.start);
    return MakeRequest(Command::ReadDBList, out.Take());
}

std::optional<DbListRead> ReadDbListRead(const Request& request) {
    return Decode<DbListRead>(FirstArg(request, Command::ReadDBList), [](ByteReader& in) {
        DbListRead read;
        read.flags = in.U8();
        read.card = in.U8();
        read.start = in.U16();
        return read;
    });
}

namespace {
// size of the entry (1 byte, itself included), misc flags, flags (2), type, creator (4 each),
// version (2), modification number (4), created, modified, backed-up dates, index (2), name and NUL.
constexpr size_t kDbInfoFixedSize = 44;

void PutDbInfo(ByteWriter& out, const DbInfo& db) {
    const std::string name = db.name.substr(0, kMaxNameSize - 1);
    out.U8(static_cast<uint8_t>(kDbInfoFixedSize + name.size() + 1));
    out.U8(db.miscFlags);
    out.U16(db.flags);
    out.U32(db.type);
    out.U32(db.creator);
    out.U16(db.version);
    out.U32(db.modificationNumber);
    PutDate(out, db.created);
    PutDate(out, db.modified);
    PutDate(out, db.backedUp);
    out.U16(db.index);
    PutText(out, name);
}

DbInfo GetDbInfo(ByteReader& in) {
    DbInfo db;
    const size_t size = in.U8();
    if (size < kDbInfoFixedSize + 1) {
        in.Fail();
        return db;
    }
    ByteReader entry(in.Bytes(size - 1));
    db.miscFlags = entry.U8();
    db.flags = entry.U16();
    db.type = entry.U32();
    db.creator = entry.U32();
    db.version = entry.U16();
    db.modificationNumber = entry.U32();
    db.created = GetDate(entry);
    db.modified = GetDate(entry);
    db.backedUp = GetDate(entry);
    db.index = entry.U16();
    db.name = GetText(entry, kMaxNameSize, false);
    if (!entry.Ok()) in.Fail();
    return db;
}
}  // namespace

// last index (2 bytes), flags (0x80: more follow), count, the entries.
Answer DbListAnswer(const DbList& list) {
    ByteWriter out;
    out.U16(list.lastIndex);
    out.U8(list.more ? 0x80 : 0);
    const size_t count = std::min<size_t>(list.databases.size(), 0xFF);
    out.U8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) PutDbInfo(out, list.databases[i]);
    return MakeAnswer(Command::ReadDBList, out.Take());
}

std::optional<DbList> ReadDbListAnswer(const Answer& answer) {
    return Decode<DbList>(FirstArg(answer), [](ByteReader& in) {
        DbList list;
        list.lastIndex = in.U16();
        list.more = (in.U8() & 0x80) != 0;
        const size_t count = in.U8();
        for (size_t i = 0; i < count && in.Ok(); ++i) list.databases.push_back(GetDbInfo(in));
        return list;
    });
}

// ---- Finding a database ----
// flags, card, name and its NUL.
Request FindDbRequest(const FindDb& find) {
    ByteWriter out;
    out.U8(find.flags);
    out.U8(find.card);
    PutText(out, find.name);
    return MakeRequest(Command::FindDB, out.Take());
}

std::optional<FindDb> ReadFindDb(const Request& request) {
    return Decode<FindDb>(FirstArg(request, Command::FindDB), [](ByteReader& in) {
        FindDb find;
        find.flags = in.U8();
        find.card = in.U8();
        find.name = GetText(in, kMaxNameSize);
        return find;
    });
}

// card, a zero byte, local id, open reference (4 bytes each), the database's entry as a list gives
// it; a second argument with six sizes (4 bytes each) when they were asked for.
Answer FoundDbAnswer(const FoundDb& found) {
    ByteWriter out;
    out.U8(found.card);
    out.U8(0);
    out.U32(found.localId);
    out.U32(found.openRef);
    PutDbInfo(out, found.info);
    Answer answer = MakeAnswer(Command::FindDB, out.Take());
    if (found.sizes) {
        ByteWriter sizes;
        for (uint32_t v : {found.sizes->records, found.sizes->totalBytes, found.sizes->dataBytes,
                           found.sizes->appBlockSize, found.sizes->sortBlockSize, found.sizes->maxRecordSize})
            sizes.U32(v);
        answer.args.push_back(Arg{kSecondArgId, sizes.Take()});
    }
    return answer;
}

std::optional<FoundDb> ReadFoundDbAnswer(const Answer& answer) {
    std::optional<FoundDb> found = Decode<FoundDb>(FirstArg(answer), [](ByteReader& in) {
        FoundDb read;
        read.card = in.U8();
        in.Skip(1);
        read.localId = in.U32();
        read.openRef = in.U32();
        read.info = GetDbInfo(in);
        return read;
    });
    if (!found) return std::nullopt;
    if (const Arg* sizes = answer.Find(kSecondArgId)) {
        found->sizes = Decode<DbSizes>(sizes, [](ByteReader& in) {
            DbSizes read;
            read.records = in.U32();
            read.totalBytes = in.U32();
            read.dataBytes = in.U32();
            read.appBlockSize = in.U32();
            read.sortBlockSize = in.U32();
            read.maxRecordSize = in.U32();
            return read;
        });
        if (!found->sizes) return std::nullopt;
    }
    return found;
}

// ---- Card information ----
// Request: first card, a zero byte.
std::optional<uint8_t> ReadStorageInfoRequest(const Request& request) {
    return Decode<uint8_t>(FirstArg(request, Command::ReadStorageInfo), [](ByteReader& in) {
        const uint8_t card = in.U8();
        in.Skip(1);
        return card;
    });
}

// last card, more (1 byte), a zero byte, count; per card: its size (1 byte, itself included, kept
// even), card number, version (2), created date, ROM, RAM and free RAM sizes (4 each), name length,
// manufacturer length, name, manufacturer. A second argument counts the card's databases.
Answer StorageInfoAnswer(const CardInfo& card) {
    ByteWriter out;
    out.U8(card.card);
    out.U8(0);
    out.U8(0);
    out.U8(1);
    const std::string name = card.name.substr(0, 0xFF), maker = card.manufacturer.substr(0, 0xFF);
    size_t size = 26 + name.size() + maker.size();
    const bool pad = size % 2 != 0;
    if (pad) ++size;
    out.U8(static_cast<uint8_t>(std::min<size_t>(size, 0xFF)));
    out.U8(card.card);
    out.U16(card.version);
    PutDate(out, card.created);
    out.U32(card.romSize);
    out.U32(card.ramSize);
    out.U32(card.freeRam);
    out.U8(static_cast<uint8_t>(name.size()));
    out.U8(static_cast<uint8_t>(maker.size()));
    out.Bytes(name);
    out.Bytes(maker);
    if (pad) out.U8(0);
    return MakeAnswer(Command::ReadStorageInfo, out.Take());
}

}  // namespace dlp
