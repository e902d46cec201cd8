// The handheld's answers without a network: each request decoded, carried out on the in-memory
// handheld, and answered with the result or the protocol's error.
#include <gtest/gtest.h>

#include "dlp/Messages.h"
#include "handheld/SimulatedHandheld.h"
#include "synckit/PdbFile.h"
#include "synckit/SyncMgr.h"

namespace {

using dlp::Command;

class SimulatedHandheldTest : public ::testing::Test {
protected:
    SimulatedHandheldTest() {
        synckit::HandheldDatabase& db = memory_.AddDatabase("MemoDB", synckit::kMemoDbCreator, synckit::kMemoDbType);
        db.appInfo = synckit::DefaultMemoAppInfo();
        first_ = memory_.AddRecord(db, std::string("clean\0", 6), 0, 0);
        second_ = memory_.AddRecord(db, std::string("dirty\0", 6), kRecAttrDirty, 2);
        info_.userName = "Ann";
        info_.lastSyncDesktopId = 77;
    }

    dlp::Answer Ask(const dlp::Request& request) {
        const std::optional<dlp::Answer> answer = dlp::DecodeAnswer(handheld_.Answer(dlp::EncodeRequest(request)));
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->command, request.command);
        return answer.value_or(dlp::Answer{});
    }
    uint8_t Open() {
        const std::optional<uint8_t> handle = dlp::ReadHandleAnswer(Ask(dlp::OpenDbRequest({0, 0xE0, "MemoDB"})));
        EXPECT_TRUE(handle);
        return handle.value_or(0);
    }

    synckit::MemoryHandheld memory_;
    synckit::DeviceInfo info_;
    handheld::SimulatedHandheld handheld_{memory_, info_};
    uint32_t first_ = 0, second_ = 0;
};

constexpr uint16_t Err(dlp::Error e) { return static_cast<uint16_t>(e); }

TEST_F(SimulatedHandheldTest, GarbageAndUnknownRequestsGetErrorsNotSilence) {
    std::optional<dlp::Answer> answer = dlp::DecodeAnswer(handheld_.Answer(std::string("\x17\x05\x20", 3)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, 0x17);
    EXPECT_EQ(answer->error, Err(dlp::Error::IllegalRequest));
    answer = dlp::DecodeAnswer(handheld_.Answer(""));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, Err(dlp::Error::IllegalRequest));
    EXPECT_EQ(Ask(dlp::Request{static_cast<uint8_t>(Command::ReadResource), {}}).error, Err(dlp::Error::NotSupported));
    // A known command whose argument does not fit it.
    EXPECT_EQ(Ask(dlp::Request{static_cast<uint8_t>(Command::OpenDB), {dlp::Arg{0x20, "x"}}}).error, Err(dlp::Error::Param));
    EXPECT_EQ(handheld_.Requests(), 4u);
}

TEST_F(SimulatedHandheldTest, ReadsRecordsByIndexByIdAndModified) {
    const uint8_t handle = Open();
    std::optional<dlp::Record> record = dlp::ReadRecordAnswer(Ask(dlp::RecordReadRequest({handle, true, 0, 1, 0, 0xFFFF})));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, second_);
    EXPECT_EQ(record->index, 1);
    EXPECT_EQ(record->attributes, kRecAttrDirty);
    EXPECT_EQ(record->category, 2);
    EXPECT_EQ(record->data, std::string("dirty\0", 6));
    // By id, a part of the data: offset 1, at most 3 bytes.
    record = dlp::ReadRecordAnswer(Ask(dlp::RecordReadRequest({handle, false, first_, 0, 1, 3})));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data, "lea");
    // Only the dirty record is modified; then the reading ends with "not found".
    record = dlp::ReadRecordAnswer(Ask(dlp::HandleRequest(Command::ReadNextModifiedRec, handle)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, second_);
    EXPECT_EQ(Ask(dlp::HandleRequest(Command::ReadNextModifiedRec, handle)).error, Err(dlp::Error::NotFound));
    EXPECT_EQ(Ask(dlp::RecordReadRequest({handle, false, 0x00ABCDEF, 0, 0, 0xFFFF})).error, Err(dlp::Error::NotFound));
    EXPECT_EQ(Ask(dlp::RecordReadRequest({99, true, 0, 0, 0, 0xFFFF})).error, Err(dlp::Error::NoneOpen));
}

TEST_F(SimulatedHandheldTest, WritesDeletesAndPurgesRecords) {
    const uint8_t handle = Open();
    const std::optional<uint32_t> id = dlp::ReadRecordIdAnswer(
        Ask(dlp::RecordWriteRequest({handle, 0x80, 0, kRecAttrPrivate, 3, std::string("new\0", 4)})));
    ASSERT_TRUE(id);
    EXPECT_NE(*id, 0u);
    const synckit::HandheldRecord& added = memory_.FindDatabase("MemoDB")->records.back();
    EXPECT_EQ(added.id, *id);
    EXPECT_EQ(added.category, 3);
    EXPECT_EQ(added.attributes, kRecAttrPrivate);
    EXPECT_EQ(dlp::ReadIdListAnswer(Ask(dlp::IdListRequest({handle, 0, 0, 100}))),
              (std::vector<uint32_t>{first_, second_, *id}));
    EXPECT_EQ(dlp::ReadIdListAnswer(Ask(dlp::IdListRequest({handle, 0, 1, 1}))), (std::vector<uint32_t>{second_}));

    EXPECT_EQ(Ask(dlp::RecordDeleteRequest({handle, 0, first_})).error, 0);
    EXPECT_EQ(dlp::ReadRecordCountAnswer(Ask(dlp::HandleRequest(Command::ReadOpenDBInfo, handle))), 2);
    EXPECT_EQ(Ask(dlp::HandleRequest(Command::ResetSyncFlags, handle)).error, 0);
    EXPECT_EQ(memory_.FindDatabase("MemoDB")->records[0].attributes & kRecAttrDirty, 0);
    EXPECT_EQ(Ask(dlp::RecordDeleteRequest({handle, dlp::kDeleteAll, 0})).error, 0);
    EXPECT_TRUE(memory_.FindDatabase("MemoDB")->records.empty());
    EXPECT_EQ(Ask(dlp::RecordDeleteRequest({handle, 0, first_})).error, Err(dlp::Error::NotFound));
}

TEST_F(SimulatedHandheldTest, UserInformationIsReadAndWritten) {
    std::optional<dlp::UserInfo> user = dlp::ReadUserInfoAnswer(Ask(dlp::Request{0x10, {}}));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userName, "Ann");
    EXPECT_EQ(user->lastSyncPc, 77u);
    EXPECT_EQ(user->lastSync, dlp::Date{}) << "never synced in this session";

    const dlp::Date when{2026, 1, 2, 3, 4, 5};
    Ask(dlp::WriteUserInfoRequest({0, 0, 1234, when, dlp::kUserModSyncPc | dlp::kUserModSyncDate, "ignored"}));
    EXPECT_EQ(info_.lastSyncDesktopId, 1234u);
    EXPECT_EQ(info_.userName, "Ann") << "the name is written only when its flag says so";
    EXPECT_EQ(handheld_.LastSync(), dlp::UnixFromDate(when));
    Ask(dlp::WriteUserInfoRequest({0, 0, 0, {}, dlp::kUserModName, "Bo"}));
    EXPECT_EQ(info_.userName, "Bo");
    EXPECT_EQ(Ask(dlp::WriteUserInfoRequest({0, 0, 0, {}, dlp::kUserModName, "a\nb"})).error, Err(dlp::Error::Param));
}

TEST_F(SimulatedHandheldTest, DatabasesAreListedCreatedAndDeleted) {
    const std::optional<dlp::DbList> list = dlp::ReadDbListAnswer(Ask(dlp::DbListRequest({dlp::kListRam | dlp::kListMultiple, 0, 0})));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->databases.size(), 1u);
    EXPECT_EQ(list->databases[0].name, "MemoDB");
    EXPECT_EQ(list->databases[0].creator, synckit::kMemoDbCreator);
    EXPECT_FALSE(list->more);
    EXPECT_EQ(Ask(dlp::DbListRequest({dlp::kListRam, 0, 1})).error, Err(dlp::Error::NotFound));
    const std::optional<dlp::FoundDb> found =
        dlp::ReadFoundDbAnswer(Ask(dlp::FindDbRequest({dlp::kFindGetAttributes | dlp::kFindGetSize, 0, "MemoDB"})));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->info, list->databases[0]);
    ASSERT_TRUE(found->sizes);
    EXPECT_EQ(found->sizes->records, 2u);
    EXPECT_EQ(found->sizes->dataBytes, 12u);
    EXPECT_EQ(found->sizes->appBlockSize, synckit::kMemoAppInfoSize);
    EXPECT_EQ(Ask(dlp::FindDbRequest({0, 0, "NoSuchDB"})).error, Err(dlp::Error::NotFound));
    EXPECT_EQ(Ask(dlp::DbListRequest({dlp::kListRom, 0, 0})).error, Err(dlp::Error::NotFound));

    const std::optional<uint8_t> created = dlp::ReadHandleAnswer(Ask(dlp::CreateDbRequest({1, 2, 0, 0, 1, "Other"})));
    ASSERT_TRUE(created);
    EXPECT_EQ(Ask(dlp::CreateDbRequest({1, 2, 0, 0, 1, "Other"})).error, Err(dlp::Error::AlreadyExists));
    EXPECT_EQ(Ask(dlp::DeleteDbRequest({0, "Other"})).error, Err(dlp::Error::AlreadyOpen)) << "open databases stay";
    Ask(dlp::HandleRequest(Command::CloseDB, *created));
    EXPECT_EQ(Ask(dlp::DeleteDbRequest({0, "Other"})).error, 0);
    EXPECT_EQ(memory_.FindDatabase("Other"), nullptr);
    EXPECT_EQ(Ask(dlp::DeleteDbRequest({0, "Other"})).error, Err(dlp::Error::NotFound));
}

TEST_F(SimulatedHandheldTest, EndOfSyncIsRemembered) {
    EXPECT_FALSE(handheld_.Ended());
    Ask(dlp::LogEntryRequest("OK Memo Pad"));
    Ask(dlp::EndOfSyncRequest(dlp::kEndCancelled));
    EXPECT_TRUE(handheld_.Ended());
    EXPECT_EQ(handheld_.EndStatus(), dlp::kEndCancelled);
    EXPECT_EQ(handheld_.Log(), std::vector<std::string>{"OK Memo Pad"});
}

TEST(HandheldErrors, SyncManagerCodesBecomeProtocolErrors) {
    struct Case {
        int32_t code;
        dlp::Error error;
    };
    const Case cases[] = {
        {kSyncErrNone, dlp::Error::None},           {kSyncErrNotFound, dlp::Error::NotFound},
        {kSyncErrBadArgument, dlp::Error::Param},   {kSyncErrBadHandle, dlp::Error::NoneOpen},
        {kSyncErrAlreadyOpen, dlp::Error::AlreadyOpen}, {kSyncErrExists, dlp::Error::AlreadyExists},
        {kSyncErrNoSpace, dlp::Error::NotEnoughSpace},  {kSyncErrMemoryFull, dlp::Error::Memory},
        {kSyncErrFailed, dlp::Error::System},       {kSyncErrLinkLost, dlp::Error::System},
    };
    for (const Case& c : cases) EXPECT_EQ(handheld::ErrorFromSyncCode(c.code), c.error) << c.code;
}

}  // namespace
