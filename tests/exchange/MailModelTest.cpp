// Model-based randomized test of the mail exchange: seeded scenarios of messages arriving in the
// scripted Simple MAPI provider and in a Netscape folder, outgoing memos written on the handheld and
// on the desktop, plain memos added on both sides, settings changed, and HotSyncs of every type, a
// third of them with one fault on a handheld call or a Simple MAPI call. After every sync and after
// a clean re-sync the model checks what mail promises: every message taken once and never passed by
// a stored time, every outgoing memo sent once (again only after a fault, or at every HotSync when
// sent memos are neither deleted nor moved), no memo lost, both sides agreeing, no message text in
// the log.
//
// MAIL_MODEL_SEEDS (default 300) and MAIL_MODEL_FIRST (default 1) choose the seeds; the
// mail_model_soak target runs many more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

#include "ExchangeFixture.h"
#include "../mail/NetscapeFixture.h"
#include "synckit/SyncMgr.h"

namespace {

using exchange_test::ExchangeFixture;
using exchange_test::kInbox;
using exchange_test::kOutbox;
using exchange_test::kSent;
namespace fs = std::filesystem;

// Every message and outgoing memo carries this marker, so a log entry that holds it quotes mail.
constexpr char kMarker[] = "zq";

// Thousands of HotSyncs save files with fsync: the prefixes go to memory when nothing else is asked.
[[maybe_unused]] const bool kPrefixesInMemory = [] {
    const char* tmp = std::getenv("TMPDIR");
    if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return true;
}();

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// One message of either mail system: its subject, its parts' headlines as the memos show them
// under the memo limit in force, and its receive time in the stored form.
struct ModelMessage {
    std::string subject;
    std::string minute;  // "YYYY/MM/DD HH:MM"
    bool longText = false;
    bool taken = false;  // its memos have been on a side
    int copies = 0;      // whole copies the memo sync made of it (resending desktop rows after a failure)
    // Per memo of it (by headline, each part of a split message on its own): copies the memo sync
    // made of that memo, and memos a fault left behind that the exchange could not delete again.
    std::map<std::string, int> partCopies = {};
    std::map<std::string, int> leftovers = {};
};

// One outgoing memo: how often it may have been sent so far, and whether it must be sent.
struct Outgoing {
    std::string subject;
    int allowed = 1;  // sends allowed so far
};

enum class Fault { kNone, kFailOnce, kFailFromThenOn, kHandheldFull, kDrop, kMapi };
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::kNone: return "none";
        case Fault::kFailOnce: return "fail once";
        case Fault::kFailFromThenOn: return "fail from then on";
        case Fault::kHandheldFull: return "handheld full";
        case Fault::kDrop: return "connection dropped";
        case Fault::kMapi: return "Simple MAPI call fails";
    }
    return "?";
}

struct ModelSettings {
    bool netscape = false;
    int sentAction = 1;  // 0 delete, 1 move, 2 neither
    bool unreadOnly = false;
    bool markRead = false;
    bool smallLimit = false;  // MaxMessagesToReceive=2
    // MaxMessageSize stays 0, so that every seed keeps its meaning; memos of the large limit are
    // followed through the outbox, slow syncs and whole copies by
    // ExchangeMendsTest.MemosOfTheLargeLimitTravelLikeAnyOther.
    bool largeMemos = false;
};

class MailModelTest : public ExchangeFixture {
protected:
    MailModelTest() {
        mailtest::SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
        mailDir_ = prefix.MakeDir("drive_c/Mail");
    }
    void SetUp() override {}

    // ---- The world ----

    // Empties both sides, the settings, the provider's messages and read marks and the Netscape
    // folders, then brings the categories to the desktop with a slow sync.
    std::string StartAfresh() {
        Db().records.clear();
        Reconnect();
        for (const auto& entry : fs::directory_iterator(prefix.DriveC() / "Users/Ann/memopad")) fs::remove(entry.path());
        for (const auto& entry : fs::directory_iterator(mailDir_)) fs::remove(entry.path());
        fs::remove(provider.Folder() / "scripted-mapi.read");
        provider.messages.clear();
        provider.faults.clear();
        provider.Write();
        // An empty incoming folder: without its summary file the Netscape exchange ends before sending.
        folder_ = mailtest::NetscapeFolderBuilder();
        folder_.WriteTo(mailDir_, "Inbox");
        Mail() = MailState{};
        settings_ = ModelSettings{};
        Settings("");  // no stored times
        WriteSettings();
        if (Sync(1) != 0) return "the first slow sync failed";
        TallyMapiCalls();
        log.Clear();
        return "";
    }

    // Section mail10 as the settings give it; the stored times and marks are kept.
    void WriteSettings() {
        std::string kept;
        std::istringstream lines(SettingsFileText());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("LastSync", 0) == 0 || line.rfind("LastNetscape", 0) == 0) kept += line + "\n";
        }
        const ModelSettings& s = settings_;
        std::string text = std::string("NetscapeMail=") + (s.netscape ? "1" : "0") + "\r\n";
        text += std::string("DeleteSentMessages=") + (s.sentAction == 0 ? "1" : "0") + "\r\n";
        text += std::string("MoveSentMailToSent=") + (s.sentAction == 1 ? "1" : "0") + "\r\n";
        text += std::string("ReceiveOnlyUnreadMessages=") + (s.unreadOnly ? "1" : "0") + "\r\n";
        text += std::string("MarkReceivedMessagesAsRead=") + (s.markRead ? "1" : "0") + "\r\n";
        text += std::string("MaxMessagesToReceive=") + (s.smallLimit ? "2" : "1000") + "\r\n";
        text += std::string("MaxMessageSize=") + (s.largeMemos ? "1" : "0") + "\r\n";
        Settings(text + kept);
    }

    // Adds the calls the provider recorded since the last tally to the per-entry-point counts (the
    // provider counts a fault plan's calls from its loading) and empties its record.
    std::vector<std::string> TallyMapiCalls() {
        std::vector<std::string> calls = provider.Calls();
        for (const std::string& call : calls) ++mapiCalls_[call.substr(0, call.find(' '))];
        provider.ClearCalls();
        return calls;
    }

    // longText: -1 draws it.
    void ArriveMapi(std::mt19937_64& rng, int longText = -1) {
        const int n = static_cast<int>(mapiMessages_.size()) + 1;
        ModelMessage m{std::string("M") + std::to_string(n) + " " + kMarker, NextMinute(rng), rng() % 4 == 0};
        if (longText >= 0) m.longText = longText != 0;
        scripted_mapi::Message message("m" + std::to_string(n), m.minute);
        message.Subject(m.subject).Text(m.longText ? std::string(5000, 'x') + kMarker : std::string("Hi ") + kMarker);
        provider.messages.push_back(message);
        provider.Write();
        mapiMessages_.push_back(m);
    }

    // longText: -1 draws it.
    void ArriveNetscape(std::mt19937_64& rng, int longText = -1) {
        const int n = static_cast<int>(netscapeMessages_.size()) + 1;
        ModelMessage m{std::string("N") + std::to_string(n) + " " + kMarker, NextMinute(rng), rng() % 4 == 0};
        if (longText >= 0) m.longText = longText != 0;
        mailtest::StoredMessage stored;
        stored.subject = m.subject;
        // "YYYY/MM/DD HH:MM" to "DD Mon YYYY HH:MM:SS +0000"; the seconds tell messages of one minute apart.
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int month = std::stoi(m.minute.substr(5, 2));
        char seconds[3];
        std::snprintf(seconds, sizeof seconds, "%02d", static_cast<int>(rng() % 60));
        stored.date = "Tue, " + m.minute.substr(8, 2) + " " + kMonths[month - 1] + " " + m.minute.substr(0, 4) + " " +
                      m.minute.substr(11, 5) + ":" + seconds + " +0000";
        stored.body = (m.longText ? std::string(5000, 'y') : std::string("About it")) + " " + kMarker + "\r\n";
        folder_.Add(stored);
        folder_.WriteTo(mailDir_, "Inbox");
        netscapeMessages_.push_back(m);
    }

    // Receive times rise; one time in four stays in the minute of the message before.
    std::string NextMinute(std::mt19937_64& rng) {
        if (rng() % 4 != 0) minute_ += 1 + static_cast<int>(rng() % 90);
        char text[32];
        std::snprintf(text, sizeof text, "2026/12/%02d %02d:%02d", 1 + minute_ / 1440, minute_ / 60 % 24, minute_ % 60);
        return text;
    }

    void AddOutgoingOnHandheld() {
        const std::string subject = "O" + std::to_string(++outgoingSerial_) + " " + kMarker;
        handheld.AddRecord(Db(), "Subject: " + subject + "\nTo: ann\n\nbody " + kMarker + '\0', kRecAttrDirty, kOutbox);
        outgoing_.push_back({subject, 1});
    }
    void AddOutgoingOnDesktop() {
        const std::string subject = "D" + std::to_string(++outgoingSerial_) + " " + kMarker;
        EditDesktop([&](CMemoTable& table) {
            CMemoRecord row(table, 0);
            table.CreateRecord(row);
            row.SetMemo("Subject: " + subject + "\r\nTo: bob");
            row.SetCategoryId(kOutbox);
            row.SetStatus(kStatusAdded);
        });
        outgoing_.push_back({subject, 1});
    }
    void AddPlain(bool onHandheld) {
        const std::string text = "P" + std::to_string(++plainSerial_);
        if (onHandheld) {
            AddHandheld(text, kRecAttrDirty);
        } else {
            EditDesktop([&](CMemoTable& table) { sync_test::AppendRow(table, {0, kStatusAdded, false, text}); });
        }
        plain_.insert(text);
    }

    // Both sides, one line per memo: category and headline.
    std::string Dump() {
        std::string out = "handheld:";
        for (const auto& r : Db().records) {
            out += " [" + std::to_string(r.category) + " a" + std::to_string(r.attributes) + " " + Headline(r.data.substr(0, r.data.find('\0'))) + "]";
        }
        out += "\ndesktop:";
        CMemoTable table;
        if (table.OpenFrom(sync_test::kDesktopPath, 0) == 0) {
            CBaseIterator walk(table);
            CMemoRecord cursor(table, 0);
            for (int32_t found = walk.FindFirst(cursor, 0); found == 0; found = walk.FindNext(cursor, 0)) {
                int32_t category = 0, status = 0;
                std::string text;
                cursor.GetCategoryId(category);
                cursor.GetStatus(status);
                cursor.GetMemo(text);
                out += " [" + std::to_string(category) + " s" + std::to_string(status) + " " + Headline(text) + "]";
            }
        }
        return out + "\n";
    }

    // ---- What the sides hold ----

    static std::string Headline(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

    // How often each headline is on the handheld / the desktop.
    std::map<std::string, int> HandheldHeadlines() {
        std::map<std::string, int> counts;
        for (const std::string& text : HandheldTexts()) ++counts[Headline(text)];
        return counts;
    }
    std::map<std::string, int> DesktopHeadlines(bool& opened) {
        std::map<std::string, int> counts;
        CMemoTable table;
        opened = table.OpenFrom(sync_test::kDesktopPath, 0) == 0;
        if (!opened) return counts;
        for (const sync_test::Row& row : sync_test::RowsOf(table)) ++counts[Headline(row.text)];
        return counts;
    }
    // The headlines of the desktop rows the next sync carries to the handheld (status not none).
    std::map<std::string, int> DesktopPending() {
        std::map<std::string, int> counts;
        CMemoTable table;
        if (table.OpenFrom(sync_test::kDesktopPath, 0) != 0) return counts;
        for (const sync_test::Row& row : sync_test::RowsOf(table)) {
            if (row.status != kStatusNone) ++counts[Headline(row.text)];
        }
        return counts;
    }

    // Whole takes of a message: memos with its subject as headline, or the last of its parts.
    static int WholeTakes(const std::map<std::string, int>& headlines, const std::string& subject) {
        int takes = 0;
        for (const auto& [headline, count] : headlines) {
            if (headline == subject) takes += count;
            const std::string parts = subject + " (Part ";
            if (headline.rfind(parts, 0) != 0) continue;
            int p = 0, n = 0;
            if (std::sscanf(headline.c_str() + parts.size(), "%d of %d)", &p, &n) == 2 && p == n) takes += count;
        }
        return takes;
    }

    // The memos of a message on a side, by headline: its subject, or each "(Part p of n)" of it; n
    // is the part count they show (1 when unsplit, 0 when none is there).
    static std::map<std::string, int> PartsOf(const std::map<std::string, int>& headlines, const std::string& subject,
                                              int& n) {
        std::map<std::string, int> parts;
        n = 0;
        for (const auto& [headline, count] : headlines) {
            int p = 0, of = 0;
            if (headline == subject) {
                of = 1;
            } else if (headline.rfind(subject + " (Part ", 0) != 0 ||
                       std::sscanf(headline.c_str() + subject.size() + 7, "%d of %d)", &p, &of) != 2) {
                continue;
            }
            parts[headline] = count;
            n = std::max(n, of);
        }
        return parts;
    }
    static std::string PartHeadline(const std::string& subject, int p, int n) {
        return n == 1 ? subject : subject + " (Part " + std::to_string(p) + " of " + std::to_string(n) + ")";
    }
    static int CountOf(const std::map<std::string, int>& counts, const std::string& key) {
        const auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    }

    // How often each outgoing subject went out: accepted MAPISendMail calls and Netscape Outbox messages.
    void CountSends(const std::vector<std::string>& calls) {
        for (const std::string& call : calls) {
            if (call.rfind("MAPISendMail ", 0) != 0 || call.size() < 5 || call.substr(call.size() - 5) != " -> 0") continue;
            const size_t from = call.find("subject=") + 8;
            ++sends_[call.substr(from, call.find(" recips=") - from)];
        }
        std::ifstream in(mailDir_ / "Outbox", std::ios::binary);
        const std::string folder((std::istreambuf_iterator<char>(in)), {});
        std::map<std::string, int> inFolder;
        for (const std::string& message : mailtest::SplitFolder(folder)) {
            const size_t at = message.find("\nSubject: ");
            if (at == std::string::npos) continue;
            const size_t end = message.find_first_of("\r\n", at + 10);
            ++inFolder[message.substr(at + 10, end - at - 10)];
        }
        for (const auto& [subject, count] : inFolder) {
            netscapeSends_[subject] = count;  // the folder holds every append so far
        }
    }
    int Sends(const std::string& subject) const {
        const auto a = sends_.find(subject);
        const auto b = netscapeSends_.find(subject);
        return (a == sends_.end() ? 0 : a->second) + (b == netscapeSends_.end() ? 0 : b->second);
    }

    std::string StoredValue(const std::string& key) { return StoredSetting(key); }

    // ---- One sync and its checks ----

    // The outgoing memos in the outgoing category of the handheld, with how many copies of each.
    std::map<std::string, int> HandheldOutbox() {
        std::map<std::string, int> subjects;
        for (const std::string& text : HandheldTextsIn(kOutbox)) {
            if (text.rfind("Subject: ", 0) == 0) ++subjects[Headline(text).substr(9)];
        }
        return subjects;
    }

    // What one sync is run with: a handheld fault plan, the provider's fault lines, and a note for
    // the trace. Empty: a clean sync.
    struct Injection {
        synckit::FaultPlan handheld;
        std::vector<std::string> mapi;  // "<entry point> <call of this sync, from 1> <code>"
        std::string note;
        bool Any() const {
            return !mapi.empty() || !handheld.nthCalls.empty() || !handheld.nthCallsOf.empty() ||
                   handheld.dropConnectionAfter >= 0;
        }
    };

    // The handheld fault of one kind at call `at` (from 1) of a sync. A full handheld refuses that
    // call and every record write after it: writesBefore record writes come before it (in the
    // generator, which knows no calls, `at` counts record writes and the fault starts at one).
    static Injection HandheldFault(Fault fault, int64_t at, int64_t writesBefore = -1) {
        Injection in;
        in.note = std::string(" ") + FaultName(fault) + " at " + std::to_string(at);
        switch (fault) {
            case Fault::kFailOnce: in.handheld.nthCalls = {{at, kSyncErrFailed}}; break;
            case Fault::kFailFromThenOn:
                for (int64_t n = at; n < at + 400; ++n) in.handheld.nthCalls.push_back({n, kSyncErrFailed});
                break;
            case Fault::kHandheldFull: {
                int64_t firstWrite = at;
                if (writesBefore >= 0) {
                    in.handheld.nthCalls = {{at, kSyncErrMemoryFull}};
                    firstWrite = writesBefore + 1;
                }
                for (int64_t n = firstWrite; n < firstWrite + 200; ++n) {
                    in.handheld.nthCallsOf.push_back({synckit::SyncOp::WriteRec, n, kSyncErrMemoryFull});
                }
                break;
            }
            case Fault::kDrop: in.handheld.dropConnectionAfter = at - 1; break;
            default: break;
        }
        return in;
    }

    // Runs one sync of the type with the injection; "" or the first broken invariant. ok: the sync
    // succeeded.
    std::string SyncAndCheck(int32_t type, const Injection& injection, bool& ok) {
        const bool faulted = injection.Any();
        Reconnect();
        bool opened = true;
        const std::map<std::string, int> handheldBefore = HandheldHeadlines();
        const std::map<std::string, int> desktopBefore = DesktopHeadlines(opened);
        const std::map<std::string, int> outboxBefore = HandheldOutbox();
        const std::map<std::string, int> pendingBefore = DesktopPending();
        // Sent memos neither deleted nor moved go again at every fast sync. A fault may leave a memo
        // sent but not yet deleted or moved; and a desktop memo written to the handheld by a sync
        // that fails before the desktop file is saved is written again by the next one, so both
        // copies go out: each fault allows every memo then in an outgoing category one send more.
        for (Outgoing& o : outgoing_) {
            const auto copies = outboxBefore.find(o.subject);
            const bool waiting = copies != outboxBefore.end() || desktopBefore.count("Subject: " + o.subject) != 0;
            if (!waiting) continue;
            if (type == 0 && settings_.sentAction == 2) o.allowed += copies != outboxBefore.end() ? copies->second : 1;
            if (faulted) ++o.allowed;
        }
        handheld.Faults() = injection.handheld;
        for (const std::string& line : injection.mapi) {
            std::istringstream words(line);
            std::string entry;
            int64_t n = 0;
            int code = 0;
            words >> entry >> n >> code;
            provider.faults.push_back(entry + " " + std::to_string(mapiCalls_[entry] + n) + " " + std::to_string(code));
        }
        provider.Write();
        log.Clear();
        const int32_t result = Sync(type);
        ok = result == 0;
        if (!ok && !faulted) {
            std::string why = "a fault-free sync of type " + std::to_string(type) + " failed with " + std::to_string(result) + ":";
            for (const auto& entry : log.Entries()) why += " \"" + entry.text + "\"";
            return why;
        }
        provider.faults.clear();
        provider.Write();
        const std::vector<std::string> calls = TallyMapiCalls();
        lastMapiCalls_ = calls;
        std::map<std::string, int> sentBefore;
        for (const Outgoing& o : outgoing_) sentBefore[o.subject] = Sends(o.subject);
        CountSends(calls);
        // A whole copy overwrites one side, and one that fails part way may have begun to.
        if (type == 2 || type == 3) SettleCopy(type, handheldBefore, desktopBefore);
        // Neither deleted nor moved: a clean fast sync sends every memo of the outbox again.
        if (type == 0 && !faulted && settings_.sentAction == 2) {
            for (const auto& [subject, copies] : outboxBefore) {
                if (sentBefore.count(subject) != 0 && Sends(subject) != sentBefore[subject] + copies) {
                    std::string why = subject + " was not sent again by a clean HotSync:";
                    for (const auto& entry : log.Entries()) why += " \"" + entry.text + "\"";
                    return why;
                }
            }
        }
        return CheckAfterSync(type, faulted, handheldBefore, pendingBefore);
    }

    // The invariants that hold after any sync, faulted or not.
    // handheldBefore, pendingBefore: the handheld's headlines and the desktop's pending rows' before it.
    std::string CheckAfterSync(int32_t type, bool faulted, const std::map<std::string, int>& handheldBefore,
                               const std::map<std::string, int>& pendingBefore) {
        if (faulted) ++faults_;
        const std::map<std::string, int> handheldHeadlines = HandheldHeadlines();
        bool opened = true;
        const std::map<std::string, int> desktopHeadlines = DesktopHeadlines(opened);
        if (!opened && fs::exists(prefix.DriveC() / "Users/Ann/memopad/memopad.dat")) return "the desktop file does not open";
        // The memo sync quotes a record it could not move on a line of its own, seven blanks in;
        // mail's entries are the system's texts, naming no more than the subject, in quotes, of an
        // outgoing memo that was not sent or a message that was passed over.
        std::string mailEntries;
        for (const auto& entry : log.Entries()) {
            if (entry.text.rfind("       ", 0) != 0) mailEntries += entry.text + " ";
        }
        auto unquote = [&mailEntries](const std::string& subject) {
            const std::string quoted = "\"" + subject + "\"";
            for (size_t at = mailEntries.find(quoted); at != std::string::npos; at = mailEntries.find(quoted)) {
                mailEntries.erase(at, quoted.size());
            }
        };
        for (const Outgoing& o : outgoing_) unquote(o.subject);
        for (const auto* messages : {&mapiMessages_, &netscapeMessages_}) {
            for (const ModelMessage& m : *messages) unquote(m.subject);
        }
        if (const size_t at = mailEntries.find(kMarker); at != std::string::npos) {
            return "the log quotes mail: \"" + mailEntries.substr(at < 60 ? 0 : at - 60, 120) + "\"";
        }
        // Taken once at most. Mail writes a message's memos only in a fast sync, once; more copies
        // come only from the memo sync, which after a failed sync carries desktop rows to the handheld
        // again (as it does for any memo): those are counted, and only they may add more.
        // A message refused part way has the memos written so far deleted again; only a fault of
        // that delete may leave some behind.
        bool deleteFailed = false;
        for (const synckit::RecordedCall& call : handheld.Calls()) {
            deleteFailed |= call.op == synckit::SyncOp::DeleteRec && call.result != 0;
        }
        for (auto* messages : {&mapiMessages_, &netscapeMessages_}) {
            for (ModelMessage& m : *messages) {
                if (std::string why = CheckParts(m, type, handheldBefore, handheldHeadlines, desktopHeadlines,
                                                 pendingBefore, deleteFailed);
                    !why.empty()) {
                    return why;
                }
                const int before = WholeTakes(handheldBefore, m.subject);
                const int after = WholeTakes(handheldHeadlines, m.subject);
                if (after > before) {
                    const int byMail = type == 0 && !m.taken ? 1 : 0;
                    if (type == 0 && after - before > byMail + WholeTakes(pendingBefore, m.subject)) {
                        return m.subject + " taken again: " + std::to_string(after) + " on the handheld";
                    }
                    m.copies += after - before - std::min(after - before, byMail);
                }
                if (after > 0 || WholeTakes(desktopHeadlines, m.subject) > 0) m.taken = true;
                if (after > 1 + m.copies) return m.subject + " is on the handheld twice";
                if (WholeTakes(desktopHeadlines, m.subject) > 1 + m.copies) return m.subject + " is on the desktop twice";
            }
        }
        // The stored times never pass a message not taken.
        struct TimeKey {
            const char* key;
            const std::vector<ModelMessage>* messages;
        };
        for (const TimeKey& k : {TimeKey{"LastSyncTime", &mapiMessages_}, TimeKey{"LastNetscapeSyncTime", &netscapeMessages_}}) {
            const std::string stored = StoredValue(k.key);
            for (const ModelMessage& m : *k.messages) {
                if (!stored.empty() && m.minute < stored && WholeTakes(handheldHeadlines, m.subject) == 0 &&
                    WholeTakes(desktopHeadlines, m.subject) == 0 &&
                    dropped_.count(m.subject) == 0) {
                    return std::string(k.key) + " " + stored + " passes " + m.subject + " of " + m.minute + ", not taken";
                }
            }
        }
        // Sent no more often than the model allows.
        for (const Outgoing& o : outgoing_) {
            if (Sends(o.subject) > o.allowed) {
                return o.subject + " sent " + std::to_string(Sends(o.subject)) + " times, at most " +
                       std::to_string(o.allowed) + " allowed";
            }
        }
        // No plain memo lost: each is on one side at least.
        for (const std::string& text : plain_) {
            if (handheldHeadlines.count(text) == 0 && desktopHeadlines.count(text) == 0) return "memo " + text + " is lost";
        }
        (void)type;
        return "";
    }

    // Every memo of a message, each part of a split one on its own, as the whole takes are checked:
    // written by mail once, copied again only by the memo sync, never on a side more often than
    // that allows. Memos a fault left behind (the delete of a message refused part way failed) may
    // come once more with the whole message.
    std::string CheckParts(ModelMessage& m, int32_t type, const std::map<std::string, int>& handheldBefore,
                           const std::map<std::string, int>& handheldAfter, const std::map<std::string, int>& desktop,
                           const std::map<std::string, int>& pendingBefore, bool deleteFailed) {
        int n = 0;
        std::map<std::string, int> parts = PartsOf(handheldAfter, m.subject, n);
        for (const auto* side : {&handheldBefore, &desktop}) {
            for (const auto& [headline, count] : PartsOf(*side, m.subject, n)) parts.emplace(headline, 0);
        }
        const int byMail = type == 0 && !m.taken ? 1 : 0;
        for (const auto& [part, ignored] : parts) {
            const int before = CountOf(handheldBefore, part);
            const int after = CountOf(handheldAfter, part);
            if (after > before) {
                if (type == 0 && after - before > byMail + CountOf(pendingBefore, part)) {
                    return part + " written again: " + std::to_string(after) + " on the handheld";
                }
                m.partCopies[part] += after - before - std::min(after - before, byMail);
            }
            const int allowed = 1 + m.partCopies[part] + m.leftovers[part];
            if (after > allowed) return part + " is on the handheld " + std::to_string(after) + " times";
            if (CountOf(desktop, part) > allowed) {
                return part + " is on the desktop " + std::to_string(CountOf(desktop, part)) + " times";
            }
        }
        int shown = 0;
        const std::map<std::string, int> now = PartsOf(handheldAfter, m.subject, shown);
        bool incomplete = false;
        for (int p = 2; p <= shown; ++p) {
            incomplete |= CountOf(now, PartHeadline(m.subject, p, shown)) != CountOf(now, PartHeadline(m.subject, 1, shown));
        }
        if (deleteFailed && incomplete) {
            for (const auto& [part, count] : now) ++m.leftovers[part];
        }
        return "";
    }

    // After a clean re-sync (a slow sync when the last one failed, then clean fast ones until mail
    // stops coming): every message taken once, every outgoing memo sent and gone from the outbox
    // (unless sent memos stay there), both sides alike.
    std::string CleanResync(bool lastOk) {
        bool ok = true;
        if (!lastOk) {
            if (std::string why = SyncAndCheck(1, {}, ok); !why.empty()) return "clean slow sync: " + why;
            if (!ok) return "the clean slow sync failed";
        }
        // Each mail system in turn, so that both systems' messages are due.
        const ModelSettings saved = settings_;
        for (const bool netscape : {settings_.netscape, !settings_.netscape}) {
            settings_.netscape = netscape;
            WriteSettings();
            for (int round = 0; round < 12; ++round) {
                if (std::string why = SyncAndCheck(0, {}, ok); !why.empty()) return "clean fast sync: " + why;
                if (!ok) return "a clean fast sync failed";
                if (!settings_.smallLimit) break;
            }
        }
        settings_ = saved;
        WriteSettings();
        const std::map<std::string, int> headlines = HandheldHeadlines();
        for (const auto* messages : {&mapiMessages_, &netscapeMessages_}) {
            for (const ModelMessage& m : *messages) {
                const int takes = WholeTakes(headlines, m.subject);
                if ((takes < 1 || takes > 1 + m.copies) && dropped_.count(m.subject) == 0) {
                    return m.subject + " taken " + std::to_string(WholeTakes(headlines, m.subject)) + " times";
                }
                // Taken whole: every part of it is there.
                int n = 0;
                const std::map<std::string, int> parts = PartsOf(headlines, m.subject, n);
                for (int p = 1; p <= n && dropped_.count(m.subject) == 0; ++p) {
                    const std::string part = PartHeadline(m.subject, p, n);
                    if (CountOf(parts, part) < 1) return part + " is missing";
                }
            }
        }
        const std::map<std::string, int> outbox = HandheldOutbox();
        for (const Outgoing& o : outgoing_) {
            if (dropped_.count(o.subject) != 0) continue;
            if (Sends(o.subject) == 0) return o.subject + " never sent";
            if (settings_.sentAction != 2 && outbox.count(o.subject) != 0) return o.subject + " still in the outbox";
        }
        const std::vector<sync_test::Row> rows = DesktopRows();
        if (rows.size() != Db().records.size()) {
            return "sides differ: " + std::to_string(rows.size()) + " desktop rows, " +
                   std::to_string(Db().records.size()) + " handheld records";
        }
        for (const sync_test::Row& row : rows) {
            const synckit::HandheldRecord* record = HandheldRecord(row.id);
            std::string text = row.text;
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            if (record == nullptr || record->data != text + '\0' || row.status != kStatusNone) {
                return "sides differ at \"" + Headline(row.text) + "\"";
            }
        }
        return "";
    }

    // Drops from the model what a whole copy legitimately overwrote: what only the overwritten side
    // held (a copy that fails part way may have begun to overwrite).
    void SettleCopy(int32_t type, const std::map<std::string, int>& handheldBefore,
                    const std::map<std::string, int>& desktopBefore) {
        const auto& source = type == 2 ? handheldBefore : desktopBefore;
        auto gone = [&](const std::string& subject) {
            for (const auto& [headline, count] : source) {
                if (headline == subject || headline == "Subject: " + subject) return false;
            }
            return true;
        };
        for (auto it = plain_.begin(); it != plain_.end();) it = gone(*it) ? plain_.erase(it) : std::next(it);
        for (const auto* messages : {&mapiMessages_, &netscapeMessages_}) {
            for (const ModelMessage& m : *messages) {
                // A message taken before (some memo of it on a side) that the copy's source lacks whole.
                auto anyPart = [&m](const std::map<std::string, int>& side) {
                    for (const auto& entry : side) {
                        if (entry.first == m.subject || entry.first.rfind(m.subject + " (Part ", 0) == 0) return true;
                    }
                    return false;
                };
                if ((anyPart(handheldBefore) || anyPart(desktopBefore)) && WholeTakes(source, m.subject) == 0) {
                    dropped_.insert(m.subject);
                }
            }
        }
        for (const Outgoing& o : outgoing_) {
            if (gone(o.subject) && Sends(o.subject) == 0) dropped_.insert(o.subject);
        }
    }

public:
    // A new world and an empty model.
    std::string Begin(std::mt19937_64& rng) {
        mapiMessages_.clear();
        netscapeMessages_.clear();
        outgoing_.clear();
        plain_.clear();
        dropped_.clear();
        sends_.clear();
        netscapeSends_.clear();
        minute_ = static_cast<int>(rng() % 600);
        outgoingSerial_ = plainSerial_ = 0;
        faults_ = 0;
        return StartAfresh();
    }

    // One seeded scenario; "" or what failed, with the trace of steps in trace.
    std::string RunSeed(uint64_t seed, int syncs, std::string& trace, int& syncsRun) {
        std::mt19937_64 rng(seed);
        if (std::string why = Begin(rng); !why.empty()) return why;
        bool lastOk = true;
        for (int s = 0; s < syncs; ++s) {
            const int edits = static_cast<int>(rng() % 5);
            for (int e = 0; e < edits; ++e) {
                switch (rng() % 9) {
                    case 0: case 1: ArriveMapi(rng); trace += " +mapi"; break;
                    case 2: case 3: ArriveNetscape(rng); trace += " +netscape"; break;
                    case 4: AddOutgoingOnHandheld(); trace += " +out(h)"; break;
                    case 5: AddOutgoingOnDesktop(); trace += " +out(d)"; break;
                    case 6: AddPlain(rng() % 2 == 0); trace += " +memo"; break;
                    default: {
                        ModelSettings& st = settings_;
                        switch (rng() % 5) {
                            case 0: st.netscape = !st.netscape; break;
                            case 1: st.sentAction = static_cast<int>(rng() % 3); break;
                            case 2: st.unreadOnly = !st.unreadOnly; break;
                            case 3: st.markRead = !st.markRead; break;
                            default: st.smallLimit = !st.smallLimit; break;
                        }
                        WriteSettings();
                        trace += " settings(ns" + std::to_string(st.netscape) + " sent" + std::to_string(st.sentAction) +
                                 " unread" + std::to_string(st.unreadOnly) + " mark" + std::to_string(st.markRead) +
                                 " limit" + std::to_string(st.smallLimit) + " large" + std::to_string(st.largeMemos) + ")";
                    }
                }
            }
            const uint64_t kind = rng() % 10;
            int32_t type = kind < 7 ? 0 : kind < 8 ? 1 : kind < 9 ? 2 : 3;
            if (type == 0 && !lastOk) type = 1;  // after a failed HotSync the next is slow
            Injection injection;
            if (rng() % 3 == 0) {
                const Fault fault = static_cast<Fault>(1 + rng() % 5);
                if (fault == Fault::kMapi) {
                    static const char* const kEntryPoints[] = {"MAPILogon", "MAPIFindNext", "MAPIReadMail", "MAPISendMail",
                                                               "MAPILogoff"};
                    static const int kCodes[] = {2, 23, 14, 17};
                    injection.mapi = {std::string(kEntryPoints[rng() % 5]) + " " + std::to_string(1 + rng() % 3) + " " +
                                      std::to_string(kCodes[rng() % 4])};
                    injection.note = " Simple MAPI: " + injection.mapi[0];
                } else {
                    injection = HandheldFault(fault, 1 + static_cast<int64_t>(rng() % 60));
                }
            }
            trace += " | sync " + std::to_string(type) + injection.note;
            bool ok = true;
            const std::string why = SyncAndCheck(type, injection, ok);
            ++syncsRun;
            trace += ok ? " ok" : " failed";
            if (!why.empty()) return why;
            lastOk = ok;
            trace += "\n";
        }
        trace += " | clean re-sync";
        const std::string why = CleanResync(lastOk);
        syncsRun += 3;
        return why;
    }

    // The rich exchange of the fault loop, from a new world: Simple MAPI or Netscape mail with sent
    // memos deleted or moved; short, split and same-minute messages in both mail systems; outgoing
    // memos on both sides (the desktop's reaches the handheld in this HotSync); plain memos.
    std::string RichStart(bool netscape, int sentAction) {
        std::mt19937_64 rng(7);
        if (std::string why = Begin(rng); !why.empty()) return why;
        settings_.netscape = netscape;
        settings_.sentAction = sentAction;
        WriteSettings();
        for (const int longText : {0, 1, 0, 0}) {
            ArriveMapi(rng, longText);
            ArriveNetscape(rng, longText);
        }
        AddOutgoingOnHandheld();
        AddOutgoingOnHandheld();
        AddOutgoingOnDesktop();
        AddPlain(true);
        AddPlain(false);
        return "";
    }

    // One clean run of the rich exchange: "" or what failed; the handheld's and the provider's calls.
    std::string CleanRichRun(bool netscape, int sentAction, std::vector<synckit::RecordedCall>& handheldCalls,
                             std::vector<std::string>& mapiCalls) {
        if (std::string why = RichStart(netscape, sentAction); !why.empty()) return why;
        bool ok = true;
        if (std::string why = SyncAndCheck(0, {}, ok); !why.empty() || !ok) return "the clean run: " + why;
        handheldCalls = handheld.Calls();
        for (const std::string& call : lastMapiCalls_) mapiCalls.push_back(call.substr(0, call.find(' ')));
        return "";
    }

    // The rich exchange with one injection, then the invariants after it and after a clean re-sync.
    // injected: the planned call was made.
    std::string FaultedRichRun(bool netscape, int sentAction, const Injection& injection, int64_t handheldCall,
                               const std::string& mapiEntry, int64_t mapiOrdinal, bool& injected) {
        if (std::string why = RichStart(netscape, sentAction); !why.empty()) return why;
        bool ok = true;
        if (std::string why = SyncAndCheck(0, injection, ok); !why.empty()) return why;
        if (handheldCall > 0) {
            injected = static_cast<int64_t>(handheld.Calls().size()) >= handheldCall &&
                       handheld.Calls()[static_cast<size_t>(handheldCall - 1)].result != 0;
        } else {
            int64_t made = 0;
            for (const std::string& call : lastMapiCalls_) made += call.rfind(mapiEntry + " ", 0) == 0 ? 1 : 0;
            injected = made >= mapiOrdinal;
        }
        return CleanResync(ok);
    }

private:
    fs::path mailDir_;
    mailtest::NetscapeFolderBuilder folder_;
    ModelSettings settings_;
    std::map<std::string, int64_t> mapiCalls_;
    std::vector<ModelMessage> mapiMessages_, netscapeMessages_;
    std::vector<Outgoing> outgoing_;
    std::set<std::string> plain_;
    std::set<std::string> dropped_;  // messages and outgoing memos a whole copy overwrote
    std::map<std::string, int> sends_, netscapeSends_;
    std::vector<std::string> lastMapiCalls_;  // the provider's calls of the last sync
    int minute_ = 0;
    int outgoingSerial_ = 0, plainSerial_ = 0, faults_ = 0;
};

TEST_F(MailModelTest, SeedsKeepEveryInvariant) {
    const uint64_t first = EnvNumber("MAIL_MODEL_FIRST", 1);
    const uint64_t count = EnvNumber("MAIL_MODEL_SEEDS", 300);
    const int syncs = static_cast<int>(EnvNumber("MAIL_MODEL_SYNCS", 8));
    const auto start = std::chrono::steady_clock::now();
    int failing = 0;
    int syncsRun = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        std::string trace;
        const std::string why = RunSeed(seed, syncs, trace, syncsRun);
        if ((seed - first + 1) % 5000 == 0) {  // a soak's progress
            std::fprintf(stderr, "mail model: %llu seeds, %d syncs, %d failing, %.0f s\n",
                         static_cast<unsigned long long>(seed - first + 1), syncsRun, failing,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (!why.empty()) {
            if (++failing <= 3) ADD_FAILURE() << "seed " << seed << ": " << why << "\nsteps:\n" << trace << "\n" << Dump();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("mail model: seeds %llu..%llu, %d syncs, %d failing seeds, %.1f s\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + count - 1), syncsRun,
                failing, seconds);
    EXPECT_EQ(failing, 0);
}


// The fault loop: a rich exchange is run once without a fault to learn its K call points (the
// handheld's Sync Manager calls and the Simple MAPI calls); then, from the same start, each call is
// failed four ways and the invariants are checked after the faulted HotSync and after a clean
// re-sync. Handheld calls: an error once, an error from then on, a full handheld (that call and
// every record write after it), a dropped connection. Simple MAPI calls: a failure once, a failure
// of that entry point from then on, a full disk once, the network failing for every call from then on.
TEST_F(MailModelTest, EveryCallOfARichExchangeFailingFourWaysKeepsTheInvariants) {
    struct Setup {
        const char* name;
        bool netscape;
        int sentAction;
    };
    const Setup setups[] = {{"Simple MAPI, sent memos deleted", false, 0},
                            {"Simple MAPI, sent memos moved", false, 1},
                            {"Netscape, sent memos moved", true, 1}};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        std::vector<synckit::RecordedCall> handheldCalls;
        std::vector<std::string> mapiCalls;
        ASSERT_EQ(CleanRichRun(setup.netscape, setup.sentAction, handheldCalls, mapiCalls), "");
        ASSERT_GT(handheldCalls.size(), 10u);
        ASSERT_EQ(mapiCalls.empty(), setup.netscape);

        int runs = 0;
        int injected = 0;
        int failing = 0;
        auto run = [&](const Injection& injection, int64_t handheldCall, const std::string& entry, int64_t ordinal) {
            bool made = false;
            ++runs;
            const std::string why =
                FaultedRichRun(setup.netscape, setup.sentAction, injection, handheldCall, entry, ordinal, made);
            injected += made ? 1 : 0;
            if (!why.empty() && ++failing <= 5) ADD_FAILURE() << injection.note << ": " << why << "\n" << Dump();
        };
        int64_t writes = 0;
        for (size_t i = 0; i < handheldCalls.size(); ++i) {
            const int64_t n = static_cast<int64_t>(i) + 1;
            for (const Fault fault : {Fault::kFailOnce, Fault::kFailFromThenOn, Fault::kHandheldFull, Fault::kDrop}) {
                Injection injection = HandheldFault(fault, n, writes);
                injection.note += " (" + std::string(synckit::SyncOpName(handheldCalls[i].op)) + ")";
                run(injection, n, "", 0);
            }
            writes += handheldCalls[i].op == synckit::SyncOp::WriteRec ? 1 : 0;
        }
        std::map<std::string, int64_t> ordinals;
        for (size_t j = 0; j < mapiCalls.size(); ++j) {
            const std::string& entry = mapiCalls[j];
            const int64_t ordinal = ++ordinals[entry];
            // The same entry point's later calls, and every later call, as ordinals of this sync.
            auto fromThenOn = [&](bool everyEntryPoint, int code) {
                std::vector<std::string> lines;
                std::map<std::string, int64_t> seen;
                for (size_t i = 0; i < mapiCalls.size(); ++i) {
                    const int64_t o = ++seen[mapiCalls[i]];
                    if (i >= j && (everyEntryPoint || mapiCalls[i] == entry)) {
                        lines.push_back(mapiCalls[i] + " " + std::to_string(o) + " " + std::to_string(code));
                    }
                }
                for (int64_t extra = 1; extra <= 20; ++extra) {  // should the faulted run call more
                    lines.push_back(entry + " " + std::to_string(seen[entry] + extra) + " " + std::to_string(code));
                }
                return lines;
            };
            const std::string at = " at " + entry + " call " + std::to_string(ordinal);
            const struct {
                const char* name;
                std::vector<std::string> lines;
            } ways[] = {{"failure once", {entry + " " + std::to_string(ordinal) + " 2"}},
                        {"failure from then on", fromThenOn(false, 2)},
                        {"disk full once", {entry + " " + std::to_string(ordinal) + " 4"}},
                        {"network failing from then on", fromThenOn(true, 23)}};
            for (const auto& way : ways) {
                Injection injection;
                injection.mapi = way.lines;
                injection.note = std::string(" Simple MAPI ") + way.name + at;
                run(injection, 0, entry, ordinal);
            }
        }
        const size_t k = handheldCalls.size() + mapiCalls.size();
        std::printf("%s: K = %zu call points (%zu handheld, %zu Simple MAPI), %d runs, %d with the fault injected\n",
                    setup.name, k, handheldCalls.size(), mapiCalls.size(), runs, injected);
        EXPECT_EQ(runs, static_cast<int>(4 * k));
        EXPECT_GT(injected, 0);
        EXPECT_EQ(failing, 0);
    }
}

}  // namespace
