// Desktop Link Protocol requests and answers: the command ids, the error codes, and the argument
// lists every request and answer carries. Pure code over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlp {

// Command ids (the request's first byte; an answer carries the id with 0x80 set).
enum class Command : uint8_t {
    ReadUserInfo = 0x10, WriteUserInfo = 0x11, ReadSysInfo = 0x12, GetSysDateTime = 0x13,
    SetSysDateTime = 0x14, ReadStorageInfo = 0x15, ReadDBList = 0x16, OpenDB = 0x17, CreateDB = 0x18,
    CloseDB = 0x19, DeleteDB = 0x1A, ReadAppBlock = 0x1B, WriteAppBlock = 0x1C, ReadSortBlock = 0x1D,
    WriteSortBlock = 0x1E, ReadNextModifiedRec = 0x1F, ReadRecord = 0x20, WriteRecord = 0x21,
    DeleteRecord = 0x22, ReadResource = 0x23, WriteResource = 0x24, DeleteResource = 0x25,
    CleanUpDatabase = 0x26, ResetSyncFlags = 0x27, CallApplication = 0x28, ResetSystem = 0x29,
    AddSyncLogEntry = 0x2A, ReadOpenDBInfo = 0x2B, MoveCategory = 0x2C, ProcessRpc = 0x2D,
    OpenConduit = 0x2E, EndOfSync = 0x2F, ResetRecordIndex = 0x30, ReadRecordIdList = 0x31,
    ReadNextRecInCategory = 0x32, ReadNextModifiedRecInCategory = 0x33, ReadAppPreference = 0x34,
    WriteAppPreference = 0x35, ReadNetSyncInfo = 0x36, WriteNetSyncInfo = 0x37, ReadFeature = 0x38,
    FindDB = 0x39, SetDBInfo = 0x3A,
};
inline constexpr uint8_t kAnswerBit = 0x80;
const char* CommandName(uint8_t command);  // "ReadRecord", or "0xNN" for an unknown id

// Error codes of an answer.
enum class Error : uint16_t {
    None = 0, System = 1, IllegalRequest = 2, Memory = 3, Param = 4, NotFound = 5, NoneOpen = 6,
    AlreadyOpen = 7, TooManyOpen = 8, AlreadyExists = 9, CannotOpen = 10, RecordDeleted = 11,
    RecordBusy = 12, NotSupported = 13, ReadOnly = 15, NotEnoughSpace = 16, LimitExceeded = 17,
    CancelSync = 18, BadArgWrapper = 19, MissingArg = 20, BadArgSize = 21,
};

// Argument ids start here; a request's second argument is kFirstArgId + 1, and so on.
inline constexpr uint8_t kFirstArgId = 0x20;

// One argument: its id (0-63) and its bytes. On the wire it is wrapped in the smallest form that
// holds it: tiny (id, 1-byte length) up to 255 bytes, small (id | 0x80, a zero byte, 2-byte length)
// up to 65535, long (id | 0x40, a zero byte, 4-byte length) beyond.
struct Arg {
    uint8_t id = kFirstArgId;
    std::string data;
    bool operator==(const Arg&) const = default;
};
inline constexpr uint8_t kArgIdMask = 0x3F;
inline constexpr uint8_t kArgFormSmall = 0x80;
inline constexpr uint8_t kArgFormLong = 0x40;
inline constexpr size_t kMaxArgs = 16;   // no request or answer carries more

struct Request {
    uint8_t command = 0;
    std::vector<Arg> args;
    const Arg* Find(uint8_t id) const;
    bool operator==(const Request&) const = default;
};

struct Answer {
    uint8_t command = 0;   // the request's command id, without kAnswerBit
    uint16_t error = 0;
    std::vector<Arg> args;
    const Arg* Find(uint8_t id) const;
    bool operator==(const Answer&) const = default;
};

// Request: command, argument count, arguments. Answer: command | 0x80, argument count, error
// (2 bytes), arguments.
std::string EncodeRequest(const Request& request);
std::string EncodeAnswer(const Answer& answer);

// Decoding refuses (nullopt, why set when given): a truncated header or argument, an argument
// length beyond the payload, bytes left over after the last argument, more than kMaxArgs
// arguments, an answer whose first byte lacks 0x80 or a request whose first byte has it.
// Lengths are checked against the bytes at hand before anything is copied.
std::optional<Request> DecodeRequest(std::string_view payload, std::string* why = nullptr);
std::optional<Answer> DecodeAnswer(std::string_view payload, std::string* why = nullptr);

}  // namespace dlp
