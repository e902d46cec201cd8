// The typed messages: every field's place in its argument, read back equal, and every argument cut
// short or grown by a byte refused.
#include <gtest/gtest.h>

#include <functional>

#include "DlpTestSupport.h"
#include "dlp/Messages.h"

using dlp_test::Hex;
using dlp_test::ToHex;

namespace {

const dlp::Date kDate{2026, 12, 12, 15, 4, 5};
constexpr const char* kDateHex = "07 ea 0c 0c 0f 04 05 00";

// One message: the request or answer built from typed values, the bytes of its first argument,
// and whether the typed reader gives back what was built.
struct Row {
    const char* name;
    std::function<dlp::Request()> request;  // exactly one of request and answer is set
    std::function<dlp::Answer()> answer;
    std::string argHex;
    std::function<bool(const dlp::Request&)> requestReadsBack;
    std::function<bool(const dlp::Answer&)> answerReadsBack;
    bool openEnded = false;  // the argument ends with data of any length: a byte more is not an error
    uint8_t argId = dlp::kFirstArgId;
};

template <typename T, typename Build, typename Read>
Row RequestRow(const char* name, T value, Build build, Read read, std::string hex, bool openEnded = false) {
    Row row{name, [=] { return build(value); }, nullptr, std::move(hex),
            [=](const dlp::Request& r) { auto got = read(r); return got && *got == value; }, nullptr, openEnded};
    return row;
}

template <typename T, typename Build, typename Read>
Row AnswerRow(const char* name, T value, Build build, Read read, std::string hex) {
    return Row{name, nullptr, [=] { return build(value); }, std::move(hex), nullptr,
               [=](const dlp::Answer& a) { auto got = read(a); return got && *got == value; }};
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    dlp::UserInfo user{0x11223344, 0x55667788, 0x0A0B0C0D, kDate, dlp::Date{}, "Ann", "pw"};
    rows.push_back(AnswerRow("user info", user, dlp::UserInfoAnswer, dlp::ReadUserInfoAnswer,
                             std::string("11 22 33 44 55 66 77 88 0a 0b 0c 0d ") + kDateHex +
                                 " 00 00 00 00 00 00 00 00 04 02 41 6e 6e 00 70 77"));
    rows.push_back(AnswerRow("user info of a handheld without a user", dlp::UserInfo{}, dlp::UserInfoAnswer,
                             dlp::ReadUserInfoAnswer, ToHex(std::string(30, '\0'))));
    dlp::UserInfoWrite write{1, 2, 0xDE5C7013, kDate, dlp::kUserModSyncPc | dlp::kUserModSyncDate | dlp::kUserModName, "Bo"};
    rows.push_back(RequestRow("write user info", write, dlp::WriteUserInfoRequest, dlp::ReadWriteUserInfo,
                              std::string("00 00 00 01 00 00 00 02 de 5c 70 13 ") + kDateHex + " 70 03 42 6f 00"));
    rows.push_back(RequestRow("read system info", std::pair<uint16_t, uint16_t>{1, 4},
                              [](auto v) { return dlp::ReadSysInfoRequest(v.first, v.second); },
                              [](const dlp::Request& r) -> std::optional<std::pair<uint16_t, uint16_t>> {
                                  if (r.command != 0x12 || r.args.size() != 1) return std::nullopt;
                                  const std::string& d = r.args[0].data;
                                  if (d.size() != 4) return std::nullopt;
                                  return std::pair<uint16_t, uint16_t>(uint16_t(d[0] << 8 | d[1]), uint16_t(d[2] << 8 | d[3]));
                              },
                              "00 01 00 04"));
    dlp::SysInfo sys{0x03503000, 0x00010001, "palm", 1, 2, 1, 1, 0xFFFF};
    rows.push_back(AnswerRow("system info", sys, dlp::SysInfoAnswer, dlp::ReadSysInfoAnswer,
                             "03 50 30 00 00 01 00 01 00 04 70 61 6c 6d"));
    rows.push_back(RequestRow("open", dlp::OpenDb{0, 0xE0, "MemoDB"}, dlp::OpenDbRequest, dlp::ReadOpenDb,
                              "00 e0 4d 65 6d 6f 44 42 00"));
    rows.push_back(RequestRow("create", dlp::CreateDb{0x6D656D6F, 0x44415441, 0, 0x0008, 1, "MemoDB"},
                              dlp::CreateDbRequest, dlp::ReadCreateDb,
                              "6d 65 6d 6f 44 41 54 41 00 00 00 08 00 01 4d 65 6d 6f 44 42 00"));
    rows.push_back(RequestRow("delete database", dlp::DeleteDb{0, "Old"}, dlp::DeleteDbRequest, dlp::ReadDeleteDb,
                              "00 00 4f 6c 64 00"));
    rows.push_back(RequestRow("close", uint8_t{3}, [](uint8_t h) { return dlp::HandleRequest(dlp::Command::CloseDB, h); },
                              dlp::ReadHandleRequest, "03"));
    rows.push_back(AnswerRow("handle", uint8_t{4}, [](uint8_t h) { return dlp::HandleAnswer(dlp::Command::OpenDB, h); },
                             dlp::ReadHandleAnswer, "04"));
    rows.push_back(AnswerRow("record count", uint16_t{0x1234}, dlp::RecordCountAnswer, dlp::ReadRecordCountAnswer, "12 34"));
    rows.push_back(RequestRow("read application info", dlp::BlockRead{2, 0, 0xFFFF},
                              [](const dlp::BlockRead& r) { return dlp::BlockReadRequest(dlp::Command::ReadAppBlock, r); },
                              dlp::ReadBlockRead, "02 00 00 00 ff ff"));
    rows.push_back(AnswerRow("application info", std::string("cats"),
                             [](const std::string& b) { return dlp::BlockAnswer(dlp::Command::ReadAppBlock, b); },
                             dlp::ReadBlockAnswer, "00 04 63 61 74 73"));
    rows.push_back(RequestRow("write application info", dlp::BlockWrite{2, "ab"},
                              [](const dlp::BlockWrite& w) { return dlp::BlockWriteRequest(dlp::Command::WriteAppBlock, w); },
                              dlp::ReadBlockWrite, "02 00 00 02 61 62"));
    rows.push_back(RequestRow("read record by id", dlp::RecordRead{1, false, 0x00400001, 0, 0, 0x1180},
                              dlp::RecordReadRequest, dlp::ReadRecordRead, "01 00 00 40 00 01 00 00 11 80"));
    Row byIndex = RequestRow("read record by index", dlp::RecordRead{1, true, 0, 7, 0, 0xFFFF}, dlp::RecordReadRequest,
                             dlp::ReadRecordRead, "01 00 00 07 00 00 ff ff");
    byIndex.argId = 0x21;
    rows.push_back(byIndex);
    rows.push_back(AnswerRow("record", dlp::Record{0x00400002, 3, dlp::kRecDirty | dlp::kRecArchived, 5, std::string("hi\0", 3)},
                             [](const dlp::Record& r) { return dlp::RecordAnswer(dlp::Command::ReadRecord, r); },
                             dlp::ReadRecordAnswer, "00 40 00 02 00 03 00 03 48 05 68 69 00"));
    rows.push_back(RequestRow("write record", dlp::RecordWrite{1, 0x80, 0, dlp::kRecSecret, 2, "x"},
                              dlp::RecordWriteRequest, dlp::ReadRecordWrite, "01 80 00 00 00 00 10 02 78", true));
    rows.push_back(AnswerRow("written record's id", uint32_t{0x00400009}, dlp::RecordIdAnswer, dlp::ReadRecordIdAnswer,
                             "00 40 00 09"));
    rows.push_back(RequestRow("delete record", dlp::RecordDelete{1, 0, 0x00400003}, dlp::RecordDeleteRequest,
                              dlp::ReadRecordDelete, "01 00 00 40 00 03"));
    rows.push_back(RequestRow("delete every record", dlp::RecordDelete{1, dlp::kDeleteAll, 0}, dlp::RecordDeleteRequest,
                              dlp::ReadRecordDelete, "01 80 00 00 00 00"));
    rows.push_back(RequestRow("move category", dlp::CategoryMove{1, 5, 0}, dlp::CategoryMoveRequest,
                              dlp::ReadCategoryMove, "01 05 00 00"));
    rows.push_back(RequestRow("read next record of a category", dlp::CategoryRead{1, 2}, dlp::CategoryReadRequest,
                              dlp::ReadCategoryRead, "01 02"));
    rows.push_back(RequestRow("read record id list", dlp::IdListRead{1, 0, 2, 100}, dlp::IdListRequest,
                              dlp::ReadIdListRead, "01 00 00 02 00 64"));
    rows.push_back(AnswerRow("record id list", std::vector<uint32_t>{0x00400001, 0x00ABCDEF}, dlp::IdListAnswer,
                             dlp::ReadIdListAnswer, "00 02 00 40 00 01 00 ab cd ef"));
    rows.push_back(RequestRow("log entry", std::string("OK"), dlp::LogEntryRequest, dlp::ReadLogEntry, "4f 4b 00"));
    rows.push_back(RequestRow("end of sync", uint16_t{dlp::kEndOtherError}, dlp::EndOfSyncRequest, dlp::ReadEndOfSync, "00 03"));
    rows.push_back(RequestRow("list databases", dlp::DbListRead{dlp::kListRam | dlp::kListMultiple, 0, 1},
                              dlp::DbListRequest, dlp::ReadDbListRead, "a0 00 00 01"));
    dlp::DbInfo memo{0x80, 0x0008, 0x44415441, 0x6D656D6F, 0, 7, kDate, kDate, dlp::Date{}, 1, "MemoDB"};
    rows.push_back(AnswerRow("database list", dlp::DbList{1, true, {memo}}, dlp::DbListAnswer, dlp::ReadDbListAnswer,
                             std::string("00 01 80 01 33 80 00 08 44 41 54 41 6d 65 6d 6f 00 00 00 00 00 07 ") + kDateHex +
                                 " " + kDateHex + " 00 00 00 00 00 00 00 00 00 01 4d 65 6d 6f 44 42 00"));
    rows.push_back(RequestRow("find a database", dlp::FindDb{dlp::kFindGetAttributes | dlp::kFindGetSize, 0, "MemoDB"},
                              dlp::FindDbRequest, dlp::ReadFindDb, "c0 00 4d 65 6d 6f 44 42 00"));
    dlp::FoundDb found{0, 1, 2, memo, dlp::DbSizes{3, 400, 300, 282, 0, 120}};
    rows.push_back(AnswerRow("found database", found, dlp::FoundDbAnswer, dlp::ReadFoundDbAnswer,
                             std::string("00 00 00 00 00 01 00 00 00 02 33 80 00 08 44 41 54 41 6d 65 6d 6f 00 00 00 00 00 07 ") +
                                 kDateHex + " " + kDateHex + " 00 00 00 00 00 00 00 00 00 01 4d 65 6d 6f 44 42 00"));
    return rows;
}

}  // namespace

TEST(Messages, FieldsSitWhereTheyBelongAndReadBack) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (row.request) {
            const dlp::Request request = row.request();
            ASSERT_FALSE(request.args.empty());
            EXPECT_EQ(request.args[0].id, row.argId);
            EXPECT_EQ(ToHex(request.args[0].data), ToHex(Hex(row.argHex)));
            const std::optional<dlp::Request> wire = dlp::DecodeRequest(dlp::EncodeRequest(request));
            ASSERT_TRUE(wire);
            EXPECT_TRUE(row.requestReadsBack(*wire));
        } else {
            const dlp::Answer answer = row.answer();
            ASSERT_FALSE(answer.args.empty());
            EXPECT_EQ(ToHex(answer.args[0].data), ToHex(Hex(row.argHex)));
            const std::optional<dlp::Answer> wire = dlp::DecodeAnswer(dlp::EncodeAnswer(answer));
            ASSERT_TRUE(wire);
            EXPECT_TRUE(row.answerReadsBack(*wire));
        }
    }
}

TEST(Messages, EveryArgumentCutShortOrGrownIsRefused) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        auto readsWith = [&](const std::string& data) {
            if (row.request) {
                dlp::Request request = row.request();
                request.args[0].data = data;
                return row.requestReadsBack(request);
            }
            dlp::Answer answer = row.answer();
            answer.args[0].data = data;
            return row.answerReadsBack(answer);
        };
        const std::string full = Hex(row.argHex);
        ASSERT_TRUE(readsWith(full));
        // A cut argument never reads back the value; where a prefix happens to hold a shorter
        // valid message (an empty user name), it reads as that other value.
        for (size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(readsWith(full.substr(0, n))) << "cut to " << n;
        if (!row.openEnded) {
            EXPECT_FALSE(readsWith(full + '\0')) << "one byte more";
        }
    }
}

TEST(Messages, RefusedContents) {
    // A name without its NUL, and one longer than a database name can be.
    dlp::Request open = dlp::OpenDbRequest({0, 0xE0, "MemoDB"});
    open.args[0].data.pop_back();
    EXPECT_FALSE(dlp::ReadOpenDb(open));
    EXPECT_FALSE(dlp::ReadOpenDb(dlp::OpenDbRequest({0, 0xE0, std::string(32, 'n')})));
    EXPECT_TRUE(dlp::ReadOpenDb(dlp::OpenDbRequest({0, 0xE0, std::string(31, 'n')})));
    // A NUL inside the name leaves bytes after it.
    EXPECT_FALSE(dlp::ReadOpenDb(dlp::OpenDbRequest({0, 0xE0, std::string("Me\0mo", 5)})));
    // The wrong command for the reader.
    EXPECT_FALSE(dlp::ReadOpenDb(dlp::DeleteDbRequest({0, "MemoDB"})));
    // An id list whose count disagrees with its bytes, even a count of 65535 with 4 bytes.
    dlp::Answer ids = dlp::IdListAnswer({1});
    ids.args[0].data[1] = 2;
    EXPECT_FALSE(dlp::ReadIdListAnswer(ids));
    ids.args[0].data[0] = ids.args[0].data[1] = '\xff';
    EXPECT_FALSE(dlp::ReadIdListAnswer(ids));
    // An answer with an error carries no value.
    dlp::Answer failed = dlp::RecordIdAnswer(5);
    failed.error = static_cast<uint16_t>(dlp::Error::NotFound);
    EXPECT_FALSE(dlp::ReadRecordIdAnswer(failed));
    // A database entry whose size leaves no room for its fields.
    dlp::Answer list = dlp::DbListAnswer({0, false, {dlp::DbInfo{}}});
    list.args[0].data[4] = 10;
    EXPECT_FALSE(dlp::ReadDbListAnswer(list));
}

TEST(Messages, FoundDatabaseSizesFollowInASecondArgument) {
    dlp::FoundDb found;
    found.info.name = "X";
    found.sizes = dlp::DbSizes{1, 2, 3, 4, 5, 6};
    dlp::Answer answer = dlp::FoundDbAnswer(found);
    ASSERT_EQ(answer.args.size(), 2u);
    EXPECT_EQ(ToHex(answer.args[1].data), "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06");
    answer.args[1].data.pop_back();
    EXPECT_FALSE(dlp::ReadFoundDbAnswer(answer)) << "sizes cut short";
    answer.args.pop_back();
    const std::optional<dlp::FoundDb> read = dlp::ReadFoundDbAnswer(answer);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->sizes);
}

TEST(Messages, SystemInfoOfAnOldHandheldHasNoVersionArgument) {
    dlp::Answer answer = dlp::SysInfoAnswer(dlp::SysInfo{0x02003000, 0, "", 1, 2, 1, 1, 0xFFFF});
    EXPECT_EQ(ToHex(answer.args[1].data), "00 01 00 02 00 01 00 01 00 00 ff ff");
    answer.args.pop_back();
    const std::optional<dlp::SysInfo> info = dlp::ReadSysInfoAnswer(answer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dlpMajor, 1);
    EXPECT_EQ(info->dlpMinor, 0);
}

TEST(Messages, DatesCountFromTheCalendarInUtc) {
    EXPECT_EQ(dlp::DateFromUnix(0), dlp::Date{});
    EXPECT_EQ(dlp::UnixFromDate(dlp::Date{}), 0);
    const std::time_t t = 1797087845;  // 2026-12-12 15:04:05 UTC
    EXPECT_EQ(dlp::DateFromUnix(t), kDate);
    EXPECT_EQ(dlp::UnixFromDate(kDate), t);
}
