// The Netscape receive pass: the messages of one local mail folder, chosen by their summary flags
// and dates, written as memos of the incoming category.
#include <algorithm>
#include <new>
#include <optional>

#include "mail/IncomingMemo.h"
#include "mail/MailLog.h"
#include "mail/MailPasses.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "mail/ReceiveMarks.h"
#include "synckit/SyncMgr.h"
#include "win/FileStream.h"
#include "win/Profile.h"

namespace {

// The part count settles within one round per digit it gains; this bound only guards the loop.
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
    int count = static_cast<int>((rest + room - 1) / room);
    for (int round = 0; round < kMaxPartRounds; ++round) {
        const long longest =
            static_cast<long>(std::max(HeaderLength(1, count, headers), HeaderLength(count, count, headers)));
        const long fits = std::min(room, limit - 1 - longest);
        if (fits <= 0) return {};
        const int needed = static_cast<int>((rest + fits - 1) / fits);
        if (needed == count) return {count, static_cast<size_t>(fits)};
        count = needed;
    }
    return {};
}

// What became of one summary entry.
enum class Outcome { Taken, NotTaken, PassedOver };

// The most of a stored header whose fields are read.
constexpr size_t kMaxStoredHeader = 64 * 1024;

// The kept fields of a stored header that goes on past the bytes read at first: the header is read
// again, up to kMaxStoredHeader bytes, and parsed whole. A failed read leaves the fields as they are.
void ReadLongHeader(win::FileStream& folder, uint64_t offset, uint64_t available, FolderHeaders& headers) {
    std::string header(static_cast<size_t>(std::min<uint64_t>(available, kMaxStoredHeader)), '\0');
    if (!folder.Seek(offset)) return;
    header.resize(folder.Read(header.data(), header.size()));
    if (!header.empty()) ParseFolderHeaders(header, headers);
}

// The stored Date values have seconds, LastNetscapeSyncTime only whole minutes: on its own it takes
// the newest message again at every exchange. So, as for Simple MAPI mail, the key
// LastNetscapeSyncMessages beside it marks the messages taken at or after that minute (the marks
// text of ReceiveMarks.h). The fingerprint is over the header fields kept and the body's first bytes,
// not over the whole stored text, whose status line Netscape rewrites when a message is read. With
// marks that belong to the stored time, a message is new unless it is older than that minute or is
// marked; without them the plain rule stands: new when later than the stored time.
class TakenMarks {
public:
    TakenMarks() {
        const MailState& state = Mail();
        lastSyncText_ = state.settings.LastNetscapeSyncTime;
        lastSync_ = ParseSyncTime(lastSyncText_);
        std::string buffer(kMarksBufferSize, '\0');
        const size_t n = win::GetPrivateProfileString(kSettingsSection, kNetscapeMarksKey, "", buffer.data(),
                                                      buffer.size(), state.SettingsFilePath.c_str());
        buffer.resize(std::min(n, buffer.size() - 1));
        valid_ = ParseReceiveMarks(buffer, lastSyncText_, stored_);
    }

    static ReceiveMark MarkOf(std::time_t date, const FolderHeaders& headers, std::string_view bodyStart) {
        uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a, each field with its end
        auto add = [&hash](std::string_view field) {
            for (const char c : field) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
            hash = hash * 0x100000001B3ull;
        };
        add(headers.from);
        add(headers.date);
        add(headers.subject);
        for (const FolderRecipient& r : headers.recipients) add(r.value);
        add(bodyStart);
        return {ParseSyncTime(FormatSyncTime(date)), hash};
    }
    // markOf gives the message's mark; it is asked only when the marks decide.
    template <typename MarkOf>
    bool IsNew(std::time_t date, MarkOf&& markOf) const {
        if (!valid_) return date > lastSync_;
        return date >= lastSync_ && std::find(stored_.begin(), stored_.end(), markOf()) == stored_.end();
    }
    void Taken(const ReceiveMark& mark) { taken_.push_back(mark); }

    // Hands the driver the marks for the time the exchange will store (Mail().NewestNetscapeTime
    // when raised, else the time read): those at or after it, of this and the earlier exchanges. The
    // driver writes them with the time, in one replace. Marks that turn the plain rule into the
    // marked one only start with a new time, since the messages of the old time's minute were taken
    // by an exchange that kept none.
    void Store() const {
        const MailState& state = Mail();
        if (!state.NewestNetscapeTimeRaised && !valid_) return;
        const std::time_t from = state.NewestNetscapeTimeRaised ? state.NewestNetscapeTime : lastSync_;
        std::vector<ReceiveMark> marks;
        for (const std::vector<ReceiveMark>* list : {&taken_, &stored_}) {
            for (const ReceiveMark& mark : *list) {
                if (mark.time >= from && std::find(marks.begin(), marks.end(), mark) == marks.end()) {
                    marks.push_back(mark);
                }
            }
        }
        // The newest exchange's marks come first and are the ones kept; a message whose mark is cut
        // may come twice, none is lost.
        if (marks.size() > kMaxReceiveMarks) marks.resize(kMaxReceiveMarks);
        if (!state.NewestNetscapeTimeRaised && marks == stored_) return;
        const std::string timeText = state.NewestNetscapeTimeRaised ? FormatSyncTime(from) : lastSyncText_;
        Mail().NetscapeMarksToStore = FormatReceiveMarks(timeText, marks);
    }
    std::time_t LastSync() const { return lastSync_; }

private:
    std::string lastSyncText_;
    std::time_t lastSync_ = 0;
    bool valid_ = false;
    std::vector<ReceiveMark> stored_;
    std::vector<ReceiveMark> taken_;
};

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
    if (const int32_t code = ReadFolderSummary(summaryPath.c_str(), summary); code == 13) {
        LogMailMessage("HotSync", 13);
        return 13;
    } else if (code != 0) {
        LogMailMessage("Mail", kMailSummaryUnreadable, summaryPath);
        return kMailSummaryUnreadable;
    }

    win::FileStream folder;
    uint64_t folderSize = 0;
    if (!folder.Open(folderPath.c_str(), win::FileMode::ReadBinary) || !folder.Size(folderSize)) {
        LogMailMessage("Mail", 12);
        return 12;
    }

    const MonthNames months = ReadMonthNames();
    TakenMarks marks;
    RefusedMessages refused(kRefusedNetscapeMessagesKey);
    int32_t result = 0;
    int32_t taken = 0;
    // A limit of 0 or less takes nothing.
    bool passEnded = settings.MaxMessagesToReceive <= 0;
    // The stored time may rise to the newest message taken, but never past a new message that was
    // not taken (a failed write, or one the pass did not reach), nor at all when a message could not
    // be read: nothing is then known of its date.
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
            if (!passEnded) {
                LogMailMessage("Mail", 12);
                endPass(12);
            }
            continue;
        }

        FolderHeaders headers;
        const std::string_view text(readBuffer.data(), got);
        // A header that does not end within the bytes read (real mail carries kilobytes of
        // Received: lines) ends, for the memos, where they end: the rest of it is read as body. Its
        // fields are still taken from the whole header, so that a Date, From or Subject after those
        // lines counts.
        const size_t headerLength = ParseFolderHeaders(text, headers);
        if (headerLength == got && got < available) ReadLongHeader(folder, entry.offset, available, headers);
        const std::time_t date = ParseFolderDate(headers.date, months);
        // The mark hashes the first slice of the body byte by byte, the larger part of a scan's time:
        // it is made only when the marks decide or the message is taken, and then before the body's
        // slices reuse the buffer it reads.
        std::optional<ReceiveMark> mark;
        auto markOf = [&]() -> const ReceiveMark& {
            if (!mark) mark = TakenMarks::MarkOf(date, headers, text.substr(headerLength));
            return *mark;
        };
        const bool isNew = marks.IsNew(date, markOf);
        if (settings.OnlyReceiveNewMessages && !isNew) continue;
        if (passEnded) {
            if (isNew) oldestMissed = std::min(oldestMissed.value_or(date), date);
            continue;
        }
        markOf();

        Outcome outcome = Outcome::Taken;
        const size_t rest = static_cast<size_t>(available - headerLength);
        const PartPlan plan = PlanParts(rest, headers);
        if (plan.count == 0) {
            // It would not fit at any later exchange either: reported, passed, counted as taken.
            LogMailMessage("HotSync", kMailHeaderTooLong);
        } else if (rest > 0) {
            const int parts = std::min(plan.count, kMaxMemosPerMessage);
            const bool cutShort = plan.count > parts;
            // Room kept in the last memo of a message cut short for the line that says so.
            const size_t noteRoom = cutShort ? LeftOnDesktopLine(rest).size() + 1 : 0;
            size_t left = rest;
            std::vector<uint32_t> written;
            const bool positioned = folder.Seek(entry.offset + headerLength);
            for (int p = 1; positioned && p <= parts && left > 0; ++p) {
                memo.clear();
                BuildFolderMemoHeader(memo, p, parts, headers);
                const bool last = cutShort && p == parts;
                const size_t want = std::min(last ? plan.room - std::min(plan.room, noteRoom) : plan.room, left);
                const size_t slice = want > 0 ? folder.Read(readBuffer.data(), want) : 0;
                if (slice == 0 && !last) break;
                left -= slice;
                memo.append(readBuffer.data(), slice);
                if (last) memo.append("\n").append(LeftOnDesktopLine(left));
                uint32_t id = 0;
                const int32_t code = WriteTextMemo(target, memo, &id);
                if (code == 0) {
                    written.push_back(id);
                    continue;
                }
                // The parts written so far go: the message comes again whole, or not at all.
                RemoveWrittenMemos(target, written);
                LogMailMessage("HotSync", code);
                if (HandheldHasNoRoom(code) && refused.Contains(mark->fingerprint)) {
                    // Refused at the last HotSync too: passed over, so that the mail behind it arrives.
                    int32_t passed = kMailPassedOver;
                    const std::string_view subject =
                        headers.subject.empty() ? std::string_view(state.texts.NoSubjectText) : headers.subject;
                    LogMailText(MailMessageTextNaming("Mail", passed, subject), passed, MemoCopy::Never);
                    outcome = Outcome::PassedOver;
                } else {
                    if (HandheldHasNoRoom(code)) refused.Add(mark->fingerprint);
                    outcome = Outcome::NotTaken;
                    endPass(code);
                }
                break;
            }
            if (outcome == Outcome::Taken && (cutShort ? written.size() < static_cast<size_t>(parts) : left > 0)) {
                // The folder ended or failed while its bytes were being read.
                LogMailMessage("Mail", 12);
                unreadable = true;
                outcome = Outcome::NotTaken;
                endPass(12);
            }
        }

        if (outcome != Outcome::NotTaken) {
            // Passed over, a message is done with as a taken one is, but not counted.
            marks.Taken(*mark);
            refused.Remove(mark->fingerprint);
            newestTaken = std::max(newestTaken.value_or(date), date);
            if (outcome == Outcome::Taken && ++taken >= settings.MaxMessagesToReceive) passEnded = true;
        } else if (isNew) {
            oldestMissed = std::min(oldestMissed.value_or(date), date);
        }
    }
    folder.Close();

    if (newestTaken && !unreadable) {
        // Stored in whole minutes: the minute of a message not taken is stored at the latest, and
        // the marks keep the messages taken in it from coming twice.
        std::time_t newest = ParseSyncTime(FormatSyncTime(*newestTaken));
        if (oldestMissed) newest = std::min(newest, ParseSyncTime(FormatSyncTime(*oldestMissed)));
        if (newest > state.NewestNetscapeTime) {
            state.NewestNetscapeTime = newest;
            state.NewestNetscapeTimeRaised = true;
        }
    }
    marks.Store();
    state.NetscapeRefusedToStore = refused.ToStore();
    return result;
}

int32_t ReceiveNetscapeMail(CSyncMonitor& session) { return ReceiveNetscapeMail(MemoTargetOf(session)); }
