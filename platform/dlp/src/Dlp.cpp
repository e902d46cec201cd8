// Requests and answers of the Desktop Link Protocol: argument wrappers in and out.
#include "dlp/Dlp.h"

#include <cstdio>

#include "Bytes.h"

namespace dlp {
namespace {

void EncodeArgs(ByteWriter& out, const std::vector<Arg>& args) {
    for (const Arg& arg : args) {
        const uint8_t id = arg.id & kArgIdMask;
        if (arg.data.size() <= 0xFF) {
            out.U8(id);
            out.U8(static_cast<uint8_t>(arg.data.size()));
        } else if (arg.data.size() <= 0xFFFF) {
            out.U8(id | kArgFormSmall);
            out.U8(0);
            out.U16(static_cast<uint16_t>(arg.data.size()));
        } else {
            out.U8(id | kArgFormLong);
            out.U8(0);
            out.U32(static_cast<uint32_t>(arg.data.size()));
        }
        out.Bytes(arg.data);
    }
}

bool Refuse(std::string* why, const char* text) {
    if (why != nullptr) *why = text;
    return false;
}

bool DecodeArgs(ByteReader& in, size_t count, std::vector<Arg>& args, std::string* why) {
    if (count > kMaxArgs) return Refuse(why, "too many arguments");
    for (size_t i = 0; i < count; ++i) {
        const uint8_t head = in.U8();
        size_t length = 0;
        if ((head & 0xC0) == 0) {
            length = in.U8();
        } else if ((head & 0xC0) == kArgFormSmall) {
            in.Skip(1);
            length = in.U16();
        } else if ((head & 0xC0) == kArgFormLong) {
            in.Skip(1);
            length = in.U32();
        } else {
            return Refuse(why, "an argument of an unknown form");
        }
        if (!in.Ok()) return Refuse(why, "an argument header cut short");
        if (length > in.Left()) return Refuse(why, "an argument longer than the packet");
        args.push_back(Arg{static_cast<uint8_t>(head & kArgIdMask), std::string(in.Bytes(length))});
    }
    if (!in.AtEnd()) return Refuse(why, "bytes after the last argument");
    return true;
}

const Arg* FindArg(const std::vector<Arg>& args, uint8_t id) {
    for (const Arg& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

}  // namespace

const Arg* Request::Find(uint8_t id) const { return FindArg(args, id); }
const Arg* Answer::Find(uint8_t id) const { return FindArg(args, id); }

std::string EncodeRequest(const Request& request) {
    ByteWriter out;
    out.U8(request.command & ~kAnswerBit);
    out.U8(static_cast<uint8_t>(request.args.size()));
    EncodeArgs(out, request.args);
    return out.Take();
}

std::string EncodeAnswer(const Answer& answer) {
    ByteWriter out;
    out.U8(answer.command | kAnswerBit);
    out.U8(static_cast<uint8_t>(answer.args.size()));
    out.U16(answer.error);
    EncodeArgs(out, answer.args);
    return out.Take();
}

std::optional<Request> DecodeRequest(std::string_view payload, std::string* why) {
    ByteReader in(payload);
    Request request;
    request.command = in.U8();
    const size_t count = in.U8();
    if (!in.Ok()) return Refuse(why, "a request cut short"), std::nullopt;
    if (request.command & kAnswerBit) return Refuse(why, "an answer where a request belongs"), std::nullopt;
    if (!DecodeArgs(in, count, request.args, why)) return std::nullopt;
    return request;
}

std::optional<Answer> DecodeAnswer(std::string_view payload, std::string* why) {
    ByteReader in(payload);
    Answer answer;
    const uint8_t head = in.U8();
    const size_t count = in.U8();
    answer.error = in.U16();
    if (!in.Ok()) return Refuse(why, "an answer cut short"), std::nullopt;
    if (!(head & kAnswerBit)) return Refuse(why, "a request where an answer belongs"), std::nullopt;
    answer.command = head & ~kAnswerBit;
    if (!DecodeArgs(in, count, answer.args, why)) return std::nullopt;
    return answer;
}

const char* CommandName(uint8_t command) {
    static const char* const kNames[] = {
        "ReadUserInfo", "WriteUserInfo", "ReadSysInfo", "GetSysDateTime", "SetSysDateTime", "ReadStorageInfo",
        "ReadDBList", "OpenDB", "CreateDB", "CloseDB", "DeleteDB", "ReadAppBlock", "WriteAppBlock",
        "ReadSortBlock", "WriteSortBlock", "ReadNextModifiedRec", "ReadRecord", "WriteRecord", "DeleteRecord",
        "ReadResource", "WriteResource", "DeleteResource", "CleanUpDatabase", "ResetSyncFlags",
        "CallApplication", "ResetSystem", "AddSyncLogEntry", "ReadOpenDBInfo", "MoveCategory", "ProcessRpc",
        "OpenConduit", "EndOfSync", "ResetRecordIndex", "ReadRecordIdList", "ReadNextRecInCategory",
        "ReadNextModifiedRecInCategory", "ReadAppPreference", "WriteAppPreference", "ReadNetSyncInfo",
        "WriteNetSyncInfo", "ReadFeature", "FindDB", "SetDBInfo"};
    constexpr uint8_t kFirst = 0x10;
    if (command >= kFirst && command < kFirst + sizeof kNames / sizeof kNames[0]) return kNames[command - kFirst];
    static thread_local char unknown[8];
    std::snprintf(unknown, sizeof unknown, "0x%02X", command);
    return unknown;
}

}  // namespace dlp
