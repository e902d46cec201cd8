// Fuzz target: what the handheld simulator reads from a desktop. The bytes are a stream of
// packets; each payload is a request the simulator answers from a small memo database. Every
// request, however malformed, gets a well-formed answer to its command and never a crash.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "dlp/Frame.h"
#include "dlp/Messages.h"
#include "handheld/SimulatedHandheld.h"
#include "synckit/PdbFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synckit::MemoryHandheld memory;
    synckit::HandheldDatabase& memo = memory.AddDatabase("MemoDB", synckit::kMemoDbCreator, synckit::kMemoDbType);
    memo.appInfo = synckit::DefaultMemoAppInfo();
    memory.AddRecord(memo, std::string("one\0", 4), kRecAttrDirty, 1);
    memory.AddRecord(memo, std::string("two\0", 4), kRecAttrDeleted | kRecAttrArchived, 0);
    synckit::DeviceInfo info;
    info.userName = "Fuzz";
    handheld::SimulatedHandheld simulator(memory, info);

    dlp::FrameReader reader;
    reader.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
    while (std::optional<dlp::Frame> frame = reader.Next()) {
        const std::optional<dlp::Request> request = dlp::DecodeRequest(frame->payload);
        if (request) FUZZ_CHECK(dlp::DecodeRequest(dlp::EncodeRequest(*request)) == request);
        const std::optional<dlp::Answer> answer = dlp::DecodeAnswer(simulator.Answer(frame->payload));
        FUZZ_CHECK(answer.has_value());
        if (request) FUZZ_CHECK(answer->command == request->command);
        FUZZ_CHECK(answer->error != 0 || request.has_value());
        FUZZ_CHECK(info.userName.find('\n') == std::string::npos);
    }
    return 0;
}
