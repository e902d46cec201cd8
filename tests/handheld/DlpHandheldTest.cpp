// The Sync Manager over the protocol: the same calls on an in-memory handheld and on the same
// handheld reached through DlpHandheld and the simulator give the same results, and a link that
// fails turns every call into a connection failure.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <tuple>

#include "handheld/SimulatedHandheld.h"
#include "synckit/DlpHandheld.h"
#include "synckit/PdbFile.h"

namespace {

// The simulator in the same process, with a switch to break the link after some requests.
class LoopLink : public dlp::Link {
public:
    explicit LoopLink(handheld::SimulatedHandheld& handheld) : handheld_(handheld) {}
    std::optional<std::string> Exchange(std::string_view request) override {
        if (failAfter >= 0 && exchanges >= failAfter) return std::nullopt;
        ++exchanges;
        if (reply) return *reply;
        return handheld_.Answer(request);
    }
    int64_t failAfter = -1;
    int64_t exchanges = 0;
    std::optional<std::string> reply;  // answer this instead of asking the handheld

private:
    handheld::SimulatedHandheld& handheld_;
};

void Fill(synckit::MemoryHandheld& memory) {
    synckit::HandheldDatabase& db = memory.AddDatabase("MemoDB", synckit::kMemoDbCreator, synckit::kMemoDbType);
    db.appInfo = synckit::DefaultMemoAppInfo();
    memory.AddRecord(db, std::string("one\0", 4), 0, 1);
    memory.AddRecord(db, std::string("two\0", 4), kRecAttrDirty, 2);
    memory.AddRecord(db, std::string("three\0", 6), kRecAttrDeleted | kRecAttrArchived, 1);
    memory.SetRomVersion(0x04003000);
}

// A handheld in memory reached through the simulator and DlpHandheld.
struct Wire {
    explicit Wire(bool filled = true) {
        if (filled) Fill(memory);
    }
    synckit::MemoryHandheld memory;
    synckit::DeviceInfo info;
    handheld::SimulatedHandheld simulator{memory, info};
    LoopLink link{simulator};
    synckit::DlpHandheld handheld{link};
};

// A run of Sync Manager calls, each result and out-value written down.
std::string Script(synckit::Handheld& h) {
    std::ostringstream out;
    uint8_t buffer[4480] = {};
    auto record = [&](uint8_t handle) {
        RawRecord r{};
        r.dbHandle = handle;
        r.buffer = buffer;
        r.bufferSize = sizeof buffer;
        return r;
    };
    auto show = [&](const char* what, int32_t code, const RawRecord& r) {
        out << what << ' ' << code;
        if (code == 0) out << " id " << r.recordId << " at " << r.recordIndex << " attr " << int(r.attributes) << " cat "
                           << r.category << " '" << std::string(reinterpret_cast<const char*>(r.buffer), r.dataSize) << "'";
        out << '\n';
    };
    uint32_t conduit = 0;
    out << "register " << h.RegisterConduit(conduit) << '\n';
    HandheldSystemInfo info{};
    out << "sysinfo " << h.ReadSystemInfo(info) << ' ' << std::hex << info.romSoftVersion << std::dec << '\n';
    uint8_t handle = 0;
    out << "open missing " << h.OpenDB("NoSuchDB", 0, handle, 0xE0) << '\n';
    out << "open " << h.OpenDB("MemoDB", 0, handle, 0xE0) << '\n';
    out << "open twice " << h.OpenDB("MemoDB", 0, handle, 0xE0) << '\n';
    uint16_t count = 0;
    out << "count " << h.GetDBRecordCount(handle, count) << ' ' << count << '\n';
    RawRecord r = record(handle);
    r.recordIndex = 2;
    show("by index", h.ReadRecordByIndex(r), r);
    r = record(handle);
    r.recordIndex = 9;
    show("by index past end", h.ReadRecordByIndex(r), r);
    for (int i = 0; i < 4; ++i) {
        r = record(handle);
        show("next modified", h.ReadNextModifiedRec(r), r);
    }
    // The category read goes on from the same read position; deleted records are passed over.
    out << "reset index " << h.ResetRecordIndex(handle) << '\n';
    for (int i = 0; i < 2; ++i) {
        r = record(handle);
        r.category = 1;
        show("next of category 1", h.ReadNextRecInCategory(r), r);
    }
    // A record too long for the buffer is not passed over: the same read with room gets it, after
    // a read by category as after a read of the modified records.
    auto tooSmallThenRoom = [&](const char* what, int16_t category, auto read) {
        out << "reset index " << h.ResetRecordIndex(handle) << '\n';
        r = record(handle);
        r.category = category;
        r.bufferSize = 3;
        show(what, read(r), r);
        r.bufferSize = sizeof buffer;
        show("the same read with room", read(r), r);
    };
    tooSmallThenRoom("next of category 2 into a small buffer", 2, [&](RawRecord& x) { return h.ReadNextRecInCategory(x); });
    r = record(handle);
    r.category = 16;
    show("next of category 16", h.ReadNextRecInCategory(r), r);
    tooSmallThenRoom("next modified into a small buffer", 0, [&](RawRecord& x) { return h.ReadNextModifiedRec(x); });
    out << "reset index of no database " << h.ResetRecordIndex(99) << '\n';
    r = record(handle);
    r.recordId = 0x00ABCDEF;
    show("by missing id", h.ReadRecordById(r), r);
    r = record(handle);
    const char text[] = "written";
    std::memcpy(buffer, text, sizeof text);
    r.dataSize = sizeof text;
    r.attributes = kRecAttrPrivate;
    r.category = 4;
    out << "write " << h.WriteRec(r) << ' ' << r.recordId << '\n';
    RawRecord small = record(handle);
    small.bufferSize = 3;
    small.recordId = r.recordId;
    show("into a small buffer", h.ReadRecordById(small), small);
    RawRecord del = record(handle);
    del.recordId = r.recordId;
    out << "delete " << h.DeleteRec(del) << '\n';
    out << "delete again " << h.DeleteRec(del) << '\n';
    uint8_t block[800] = {};
    AppInfoBlock app{};
    app.buffer = block;
    app.bufferSize = sizeof block;
    out << "app info " << h.ReadAppInfo(handle, app) << ' ' << app.length << '\n';
    block[3] = 'X';
    app.length = 0;
    out << "write app info " << h.WriteAppInfo(handle, app) << '\n';
    out << "change category " << h.ChangeCategory(handle, 1, 0) << '\n';
    out << "change category 16 " << h.ChangeCategory(handle, 16, 0) << '\n';
    uint32_t ids[8] = {};
    PositionMap map{handle, 1, 8, 0, sizeof ids, ids};
    out << "position map " << h.ReadPositionMap(map) << ' ' << map.entriesReturned << '\n';
    out << "purge deleted " << h.PurgeDeletedRecs(handle) << '\n';
    out << "reset flags " << h.ResetSyncFlags(handle) << '\n';
    out << "close " << h.CloseDB(handle) << '\n';
    out << "close again " << h.CloseDB(handle) << '\n';
    out << "unregister " << h.UnRegisterConduit(conduit) << '\n';
    return out.str();
}

}  // namespace

TEST(DlpHandheld, SameResultsAsTheHandheldInMemory) {
    synckit::MemoryHandheld direct;
    Fill(direct);
    const std::string expected = Script(direct);

    Wire wire;
    synckit::MemoryHandheld& remote = wire.memory;
    EXPECT_EQ(Script(wire.handheld), expected);
    EXPECT_FALSE(wire.handheld.Broken());
    // Both handhelds end the same.
    ASSERT_EQ(remote.Databases().size(), 1u);
    EXPECT_EQ(remote.Databases()[0].appInfo, direct.Databases()[0].appInfo);
    ASSERT_EQ(remote.Databases()[0].records.size(), direct.Databases()[0].records.size());
    for (size_t i = 0; i < direct.Databases()[0].records.size(); ++i) {
        const synckit::HandheldRecord& a = direct.Databases()[0].records[i];
        const synckit::HandheldRecord& b = remote.Databases()[0].records[i];
        EXPECT_EQ(std::tie(a.id, a.attributes, a.category, a.data), std::tie(b.id, b.attributes, b.category, b.data));
    }
}

TEST(DlpHandheld, HandheldFullAndMissingRecordKeepTheirCodes) {
    Wire remote;
    remote.memory.Faults().everyCallOf.push_back({synckit::SyncOp::WriteRec, kSyncErrMemoryFull});
    synckit::DlpHandheld& wire = remote.handheld;
    uint8_t handle = 0;
    ASSERT_EQ(wire.OpenDB("MemoDB", 0, handle, 0xE0), 0);
    uint8_t data[4] = {'a', 0};
    RawRecord r{};
    r.dbHandle = handle;
    r.buffer = data;
    r.bufferSize = sizeof data;
    r.dataSize = 2;
    EXPECT_EQ(wire.WriteRec(r), 16404);
    r.recordId = 0x00ABCDEF;
    EXPECT_EQ(wire.ReadRecordById(r), 16387);
    EXPECT_FALSE(wire.Broken());
}

TEST(DlpHandheld, ProtocolErrorsBecomeSyncManagerCodes) {
    struct Case {
        dlp::Error error;
        int32_t code;
    };
    const Case cases[] = {
        {dlp::Error::None, 0},          {dlp::Error::NotFound, 16387},      {dlp::Error::Memory, 16404},
        {dlp::Error::NotEnoughSpace, 16403}, {dlp::Error::Param, 16386},   {dlp::Error::NoneOpen, 16388},
        {dlp::Error::AlreadyOpen, 16389}, {dlp::Error::AlreadyExists, 16390}, {dlp::Error::System, 16385},
        {dlp::Error::RecordBusy, 16385},  {dlp::Error::CancelSync, 16385},
    };
    for (const Case& c : cases) EXPECT_EQ(synckit::SyncCodeFromDlpError(static_cast<uint16_t>(c.error)), c.code);
}

TEST(DlpHandheld, ABrokenLinkFailsThatCallAndEveryLaterOneAsAConnectionFailure) {
    // Break the link at every request of the script in turn: the call that meets the break and
    // every call after it answer a code with the connection bit, and no request is sent after it.
    Wire probe;
    Script(probe.handheld);
    const int64_t requests = probe.link.exchanges;
    ASSERT_GT(requests, 10);
    for (int64_t n = 0; n < requests; ++n) {
        Wire remote;
        LoopLink& link = remote.link;
        link.failAfter = n;
        synckit::DlpHandheld& wire = remote.handheld;
        Script(wire);
        EXPECT_TRUE(wire.Broken()) << n;
        EXPECT_EQ(link.exchanges, n) << "no request after the break";
        uint8_t handle = 0;
        const int32_t code = wire.OpenDB("MemoDB", 0, handle, 0xE0);
        EXPECT_TRUE(code != -1 && (code & kSyncCommsBit)) << code;
        EXPECT_EQ(wire.YieldCycles(1), kSyncErrLinkLost);
    }
}

// A handheld of the first protocol version has no category read: the Sync Manager says so, and
// the link stays usable, so that the caller can read by index instead.
TEST(DlpHandheld, CategoryReadOfAnOldHandheldIsUnsupported) {
    uint8_t buffer[64] = {};
    auto read = [&](synckit::DlpHandheld& h) {
        RawRecord r{};
        r.dbHandle = 1;
        r.category = 1;
        r.buffer = buffer;
        r.bufferSize = sizeof buffer;
        return h.ReadNextRecInCategory(r);
    };
    for (const dlp::Error error : {dlp::Error::NotSupported, dlp::Error::IllegalRequest}) {
        Wire remote;
        remote.link.reply = dlp::EncodeAnswer({static_cast<uint8_t>(dlp::Command::ReadNextRecInCategory),
                                               static_cast<uint16_t>(error), {}});
        EXPECT_EQ(read(remote.handheld), kSyncErrUnsupported);
        EXPECT_FALSE(remote.handheld.Broken());
    }

    Wire old;
    dlp::SysInfo sys;
    sys.dlpMajor = 1;
    sys.dlpMinor = 0;
    old.link.reply = dlp::EncodeAnswer(dlp::SysInfoAnswer(sys));
    HandheldSystemInfo info{};
    ASSERT_EQ(old.handheld.ReadSystemInfo(info), 0);
    const int64_t asked = old.link.exchanges;
    EXPECT_EQ(read(old.handheld), kSyncErrUnsupported);
    EXPECT_EQ(old.link.exchanges, asked) << "not asked";
}

// The requests of each kind and the bytes both ways, as the link carried them.
TEST(DlpHandheld, CountsEveryRequestByCommandAndTheBytes) {
    Wire remote;
    Script(remote.handheld);
    const synckit::DlpHandheld::Traffic& traffic = remote.handheld.LinkTraffic();
    EXPECT_EQ(traffic.requests, remote.link.exchanges);
    int64_t sum = 0;
    for (const auto& [command, count] : traffic.byCommand) sum += count;
    EXPECT_EQ(sum, traffic.requests);
    EXPECT_EQ(traffic.byCommand.at(static_cast<uint8_t>(dlp::Command::ReadNextRecInCategory)), 3);  // one from the record held back
    EXPECT_EQ(traffic.byCommand.at(static_cast<uint8_t>(dlp::Command::ResetRecordIndex)), 4);
    // A record read is at least its request's header and the answer's header and data.
    Wire one;
    uint8_t handle = 0;
    ASSERT_EQ(one.handheld.OpenDB("MemoDB", 0, handle, 0xE0), 0);
    const synckit::DlpHandheld::Traffic before = one.handheld.LinkTraffic();
    uint8_t buffer[64] = {};
    RawRecord r{};
    r.dbHandle = handle;
    r.buffer = buffer;
    r.bufferSize = sizeof buffer;
    r.category = 2;
    ASSERT_EQ(one.handheld.ReadNextRecInCategory(r), 0);
    const synckit::DlpHandheld::Traffic& after = one.handheld.LinkTraffic();
    EXPECT_EQ(after.requestBytes - before.requestBytes,
              static_cast<int64_t>(dlp::EncodeRequest(dlp::CategoryReadRequest({handle, 2})).size()));
    EXPECT_EQ(after.answerBytes - before.answerBytes,
              static_cast<int64_t>(dlp::EncodeAnswer(dlp::RecordAnswer(dlp::Command::ReadNextRecInCategory,
                                                                       {r.recordId, r.recordIndex, r.attributes, 2,
                                                                        std::string("two\0", 4)})).size()));
}

TEST(DlpHandheld, AnswersThatDoNotFitTheRequestBreakTheLink) {
    const std::string cases[] = {
        "",                                                           // nothing
        std::string("\x97\x00", 2),                                   // cut short
        dlp::EncodeAnswer({0x18, 0, {}}),                             // the answer to another command
        dlp::EncodeAnswer({0x17, 0, {dlp::Arg{0x20, "too long"}}}),   // a handle of 8 bytes
    };
    for (const std::string& reply : cases) {
        Wire remote(false);
        remote.link.reply = reply;
        uint8_t handle = 0;
        EXPECT_EQ(remote.handheld.OpenDB("MemoDB", 0, handle, 0xE0), kSyncErrLinkLost);
        EXPECT_TRUE(remote.handheld.Broken());
    }
}
