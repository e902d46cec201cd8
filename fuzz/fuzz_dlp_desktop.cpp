// Fuzz target: what the desktop reads from a handheld. The bytes are a stream of packets; each
// payload is read as an answer and by every typed reader, and the whole stream answers a run of
// Sync Manager calls through DlpHandheld. Nothing read may crash, and whatever reads back builds
// again into the same value.
#include <deque>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "dlp/Frame.h"
#include "dlp/Messages.h"
#include "synckit/DlpHandheld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

// Answers each request with the next packet of the stream; none left: the link is gone.
class StreamLink : public dlp::Link {
public:
    explicit StreamLink(std::deque<std::string> answers) : answers_(std::move(answers)) {}
    std::optional<std::string> Exchange(std::string_view) override {
        if (answers_.empty()) return std::nullopt;
        std::string next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }

private:
    std::deque<std::string> answers_;
};

template <typename T, typename Read, typename Build>
void RoundTrip(const dlp::Answer& answer, Read read, Build build) {
    if (std::optional<T> value = read(answer)) {
        const std::optional<dlp::Answer> again = dlp::DecodeAnswer(dlp::EncodeAnswer(build(*value)));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(read(*again) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dlp::FrameReader reader;
    reader.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
    std::deque<std::string> payloads;
    while (std::optional<dlp::Frame> frame = reader.Next()) {
        FUZZ_CHECK(frame->payload.size() <= dlp::kMaxFramePayload);
        payloads.push_back(frame->payload);
        const std::optional<dlp::Answer> answer = dlp::DecodeAnswer(frame->payload);
        if (!answer) continue;
        FUZZ_CHECK(dlp::DecodeAnswer(dlp::EncodeAnswer(*answer)) == answer);
        using C = dlp::Command;
        RoundTrip<dlp::UserInfo>(*answer, dlp::ReadUserInfoAnswer, dlp::UserInfoAnswer);
        RoundTrip<dlp::SysInfo>(*answer, dlp::ReadSysInfoAnswer, dlp::SysInfoAnswer);
        RoundTrip<uint8_t>(*answer, dlp::ReadHandleAnswer, [](uint8_t h) { return dlp::HandleAnswer(C::OpenDB, h); });
        RoundTrip<uint16_t>(*answer, dlp::ReadRecordCountAnswer, dlp::RecordCountAnswer);
        RoundTrip<std::string>(*answer, dlp::ReadBlockAnswer, [](const std::string& b) { return dlp::BlockAnswer(C::ReadAppBlock, b); });
        RoundTrip<dlp::Record>(*answer, dlp::ReadRecordAnswer, [](const dlp::Record& r) { return dlp::RecordAnswer(C::ReadRecord, r); });
        RoundTrip<uint32_t>(*answer, dlp::ReadRecordIdAnswer, dlp::RecordIdAnswer);
        RoundTrip<std::vector<uint32_t>>(*answer, dlp::ReadIdListAnswer, dlp::IdListAnswer);
        RoundTrip<dlp::FoundDb>(*answer, dlp::ReadFoundDbAnswer, dlp::FoundDbAnswer);
        if (std::optional<dlp::DbList> list = dlp::ReadDbListAnswer(*answer)) FUZZ_CHECK(list->databases.size() <= 255);
    }

    // The same stream as a handheld's answers to the Sync Manager's calls.
    StreamLink link(std::move(payloads));
    synckit::DlpHandheld handheld(link);
    dlp::UserInfo user;
    handheld.ReadUserInfo(user);
    HandheldSystemInfo info{};
    uint8_t productId[8];
    info.productId = productId;
    info.productIdSize = sizeof productId;
    handheld.ReadSystemInfo(info);
    uint8_t db = 0;
    handheld.OpenDB("MemoDB", 0, db, 0xE0);
    uint8_t buffer[64];
    RawRecord record{};
    record.dbHandle = db;
    record.buffer = buffer;
    record.bufferSize = sizeof buffer;
    for (int i = 0; i < 4 && !handheld.Broken(); ++i) {
        const int32_t code = handheld.ReadNextModifiedRec(record);
        FUZZ_CHECK(code != 0 || record.dataSize <= sizeof buffer);
    }
    // A record held back as too large is handed over only to a buffer that holds it.
    for (int i = 0; i < 4 && !handheld.Broken(); ++i) {
        record.category = 1;
        record.bufferSize = static_cast<uint16_t>(i % 2 == 0 ? 8 : sizeof buffer);
        const int32_t code = handheld.ReadNextRecInCategory(record);
        FUZZ_CHECK(code != 0 || record.dataSize <= record.bufferSize);
    }
    record.bufferSize = sizeof buffer;
    handheld.ResetRecordIndex(db);
    uint8_t block[32];
    AppInfoBlock app{};
    app.buffer = block;
    app.bufferSize = sizeof block;
    if (handheld.ReadAppInfo(db, app) == 0) FUZZ_CHECK(app.length <= sizeof block);
    uint32_t ids[4];
    PositionMap map{db, 0, 4, 0, sizeof ids, ids};
    if (handheld.ReadPositionMap(map) == 0) FUZZ_CHECK(map.entriesReturned <= 4);
    uint16_t count = 0;
    handheld.GetDBRecordCount(db, count);
    if (handheld.Broken()) FUZZ_CHECK(handheld.CloseDB(db) == kSyncErrLinkLost);
    return 0;
}
