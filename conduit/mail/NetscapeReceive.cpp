// The Netscape receive pass: the messages of one local mail folder, chosen by their summary flags
// and dates, written as memos of the incoming category.
#include <algorithm>
#include <new>
#include <optional>

#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "synckit/SyncMgr.h"
#include "win/FileStream.h"

namespace {

// Guards against a part count that never settles; a message needing more rounds than this is
// written with the last count found, which still holds every byte (see PlanParts).
constexpr int kMaxPartRounds = 16;

struct PartPlan {
    int count = 0;    // memos; 0 when the header leaves no room for a body
    size_t room = 0;  // body bytes per memo
};

size_t HeaderLength(int p, int n, const FolderHeaders& headers) {
    std::string header;
    BuildFolderMemoHeader(header, p, n, headers);
    return header.size();
}

// How a body of rest bytes is cut into memos. The room is MemoLimit less the header of part 1 of 1
// less 10; when the body needs several memos the room also shrinks, where needed, so that the longest
// part header, its "part p of n" text included, and a full slice stay within MemoLimit - 1 characters:
// no byte of the body is then cut off by the limit.
PartPlan PlanParts(size_t rest, const FolderHeaders& headers) {
    const long limit = Mail().MemoLimit;
    const long room = limit - static_cast<long>(HeaderLength(1, 1, headers)) - 10;
    if (room <= 0) return {};
    if (static_cast<long>(rest) < room) return {1, rest};
    PartPlan plan{static_cast<int>((rest + room - 1) / room), static_cast<size_t>(room)};
    for (int round = 0; round < kMaxPartRounds; ++round) {
        const long longest = static_cast<long>(
            std::max(HeaderLength(1, plan.count, headers), HeaderLength(plan.count, plan.count, headers)));
        const long fits = std::min(room, limit - 1 - longest);
        if (fits <= 0) return {};
        const int count = static_cast<int>((rest + fits - 1) / fits);
        plan.room = static_cast<size_t>(fits);
        if (count == plan.count) break;
        plan.count = count;
    }
    return plan;
}

// What became of one summary entry.
enum class Outcome { Skipped, Taken, NotTaken };

}  // namespace

int32_t ReceiveNetscapeMail(const MailMemoTarget& target) {
    MailState& state = Mail();
    const MailSettings& settings = state.settings;
    const size_t limit = static_cast<size_t>(std::max<int32_t>(state.MemoLimit, 1));

    std::string readBuffer;
    std::string memo;
    try {
        readBuffer.resize(limit + 1);
        memo.reserve(limit + 1);
    } catch (const std::bad_alloc&) {
        LogMailMessage("HotSync", 13);
        return 13;
    }

    std::string directory;
    if (!ReadNetscapeSetting("Mail", "Mail Directory", directory)) {
        LogMailMessage("Mail", 12);
        return 12;
    }
    const std::string folderPath = directory + "\\" + settings.NetscapeFolderName;
    const std::string summaryPath = folderPath + ".snm";

    FolderSummary summary;
    if (const int32_t code = ReadFolderSummary(summaryPath.c_str(), summary); code != 0) return code;

    win::FileStream folder;
    uint64_t folderSize = 0;
    if (!folder.Open(folderPath.c_str(), win::FileMode::ReadBinary) || !folder.Size(folderSize)) {
        LogMailMessage("Mail", 12);
        return 12;
    }

    const MonthNames months = ReadMonthNames();
    const std::time_t lastSync = ParseSyncTime(settings.LastNetscapeSyncTime);
    int32_t result = 0;
    int32_t taken = 0;
    // A limit of 0 or less takes nothing.
    bool passEnded = settings.MaxMessagesToReceive <= 0;
    // The stored time may rise to the newest message taken, but never to or past a new message that
    // was not taken (a failed write, or one the pass did not reach), nor past one that could not be
    // read at all.
    std::optional<std::time_t> newestTaken;
    std::optional<std::time_t> oldestMissed;
    bool unreadable = false;

    auto endPass = [&](int32_t code) {
        if (result == 0) result = code;
        passEnded = true;
    };

    for (const FolderSummaryEntry& entry : summary.entries) {
        SyncYieldCycles(1);
        if ((entry.flags & kFolderMessageDeleted) != 0) continue;
        if (settings.NetscapeOnlyFlagged && (entry.flags & kFolderMessageFlagged) == 0) continue;
        if (settings.ReceiveOnlyUnreadMessages && (entry.flags & kFolderMessageRead) != 0) continue;

        // The stored message, bounded by the folder's end: a summary that promises more than the
        // folder holds gives what is there.
        const uint64_t available =
            entry.offset < folderSize ? std::min<uint64_t>(entry.length, folderSize - entry.offset) : 0;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(available, limit));
        size_t got = 0;
        if (wanted > 0 && folder.Seek(entry.offset)) got = folder.Read(readBuffer.data(), wanted);
        if (got == 0) {
            // An entry past the folder's end holds no message; anything else is a failed read, after
            // which nothing is known of the messages the pass leaves behind.
            if (available > 0) unreadable = true;
            if (!passEnded) LogMailMessage("Mail", 12);
            endPass(12);
            continue;
        }

        FolderHeaders headers;
        const std::string_view text(readBuffer.data(), got);
        const size_t headerLength = ParseFolderHeaders(text, headers);
        const std::time_t date = ParseFolderDate(headers.date, months);
        const bool isNew = date > lastSync;
        if (settings.OnlyReceiveNewMessages && !isNew) continue;
        if (passEnded) {
            if (isNew) oldestMissed = std::min(oldestMissed.value_or(date), date);
            continue;
        }

        Outcome outcome = Outcome::Taken;
        const size_t rest = static_cast<size_t>(available - headerLength);
        // A stored header that does not end within the bytes one memo can take leaves no room either.
        const bool headerEnds = headerLength < got || got == available;
        const PartPlan plan = headerEnds ? PlanParts(rest, headers) : PartPlan{};
        if (plan.count == 0) {
            // It would not fit at any later exchange either: reported, passed, counted as taken.
            LogMailMessage("HotSync", 9);
        } else if (rest > 0) {
            if (!folder.Seek(entry.offset + headerLength)) {
                LogMailMessage("Mail", 12);
                unreadable = true;
                endPass(12);
                continue;
            }
            size_t left = rest;
            for (int p = 1; p <= plan.count && left > 0; ++p) {
                memo.clear();
                BuildFolderMemoHeader(memo, p, plan.count, headers);
                const size_t slice = folder.Read(readBuffer.data(), std::min(plan.room, left));
                if (slice == 0) break;
                left -= slice;
                memo.append(readBuffer.data(), slice);
                if (const int32_t code = WriteTextMemo(target, memo); code != 0) {
                    LogMailMessage("HotSync", code);
                    outcome = Outcome::NotTaken;
                    endPass(code);
                    break;
                }
            }
            if (outcome == Outcome::Taken && left > 0) {
                // The folder ended or failed while its bytes were being read.
                LogMailMessage("Mail", 12);
                unreadable = true;
                outcome = Outcome::NotTaken;
                endPass(12);
            }
        }

        if (outcome == Outcome::Taken) {
            newestTaken = std::max(newestTaken.value_or(date), date);
            if (++taken >= settings.MaxMessagesToReceive) passEnded = true;
        } else if (isNew) {
            oldestMissed = std::min(oldestMissed.value_or(date), date);
        }
    }
    folder.Close();

    if (newestTaken && !unreadable) {
        std::time_t newest = *newestTaken;
        if (oldestMissed && newest >= *oldestMissed) newest = *oldestMissed - 1;
        if (newest > state.NewestNetscapeTime) {
            state.NewestNetscapeTime = newest;
            state.NewestNetscapeTimeRaised = true;
        }
    }
    return result;
}

int32_t ReceiveNetscapeMail(CSyncMonitor& session) { return ReceiveNetscapeMail(MemoTargetOf(session)); }
