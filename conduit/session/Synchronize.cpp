// The session routine: one HotSync of the handheld database, step by step, with the count repair,
// the desktop-file save and its ".bak" copy.
#include "session/SyncMonitor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "memo/MemoConverter.h"
#include "session/LogKinds.h"
#include "synckit/SyncMgr.h"
#include "win/Files.h"

namespace {

// True when a desktop row still carries a change the handheld has not taken: added, modified, or
// marked for archiving.
bool HasUnsentChanges(CMemoTable* table) {
    if (table == nullptr) return false;
    CBaseIterator walk(*table);
    CBaseRecord row(*table, 0);
    for (int32_t more = walk.FindFirst(row, 0); more == 0; more = walk.FindNext(row, 0)) {
        if (row.IsAdded() || row.IsModified() || row.IsArchived()) return true;
    }
    return false;
}

// Desktop rows that stand for handheld records: all but those waiting for their archive file, which
// the archiving put back marked for archiving and without a handheld id. Counted as handheld records,
// they would make every sync take the desktop for the fuller side and rewrite the whole handheld.
int32_t HandheldRowCount(int32_t desktopCount, CMemoTable* table) {
    if (table == nullptr) return desktopCount;
    CBaseIterator walk(*table);
    CBaseRecord row(*table, 0);
    for (int32_t more = walk.FindFirst(row, 0); more == 0; more = walk.FindNext(row, 0)) {
        uint32_t id = 0;
        row.GetRecordId(id);
        if (row.IsArchived() && id == 0) --desktopCount;
    }
    return desktopCount;
}

// Takes out of the archive table the rows of handheld records that the handheld still holds (the
// sync ended before its purge): the next sync reads them again and archives them then.
void DropRowsStillOnHandheld(CMemoTable* archive, const std::vector<uint32_t>& ids) {
    if (archive == nullptr || ids.empty()) return;
    CBaseIterator walk(*archive);
    CBaseRecord row(*archive, 0);
    for (int32_t more = walk.FindFirst(row, 0); more == 0; more = walk.FindNext(row, 0)) {
        uint32_t id = 0;
        row.GetRecordId(id);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) row.SetStatus(kStatusDeleted);
    }
    archive->PurgeDeletedRecords();
}

}  // namespace

int32_t CSyncMonitor::Synchronize() {
    ConduitHandle conduit = 0;
    int32_t result = SyncRegisterConduit(conduit);
    if (result != 0) return result;

    AddLogEntry("", kLogSyncStart);
    int32_t completionKind = kLogSyncDone;
    delete[] appInfo_.buffer;  // never set at this point; freed rather than lost should it be
    std::memset(&appInfo_, 0, sizeof appInfo_);

    // The first failure of an iteration. The count check takes the count query's code as the result
    // (so that a failed pass still lets the desktop file be saved); the failure is kept here so that
    // it is still what the session reports.
    int32_t firstFailure = 0;
    // A desktop file that could not be saved fails the HotSync, although every handheld step
    // succeeded: the table library's code is the session's result unless an earlier failure is.
    // Its codes share the bit of a broken connection, so it is kept apart from the handheld's results.
    int32_t saveFailure = 0;

    for (; currentDatabase_ < databaseCount_; ++currentDatabase_) {
        if (result != 0) break;
        const int32_t syncType = properties_.syncType;

        handheldEmptiedByBrokenCopy_ = false;
        archivedAfterPurge_ = false;
        desktopHoldsHandheldChanges_ = false;
        archivedStillOnHandheld_.clear();
        result = OpenHandheldDatabase();
        if (result == 0) result = OpenDesktopTables();
        if (result == 0) {
            ResetForNewHandheld();
            result = ReadHandheldCategories();
            if (result == 0) {
                if (converter_ != nullptr) {
                    converter_->AfterAppInfoRead(appInfo_, desktopTable_, syncType, properties_.firstSyncIndicator);
                }
                result = ReconcileCategories();
            }
        }
        // Without both sides open and their categories agreed nothing below may touch them: the
        // desktop table may be empty for want of a loadable file (saving it would overwrite the
        // user's file) and the handheld's changes have not been read (resetting its flags would lose them).
        const bool prepared = result == 0;

        if (prepared) {
            switch (syncType) {
                case 2: result = CopyHandheldToDesktop(); break;
                case 3: result = CopyDesktopToHandheld(); break;
                case 0: result = FastSync(); break;
                case 1: result = SlowSync(); break;
                default: result = kErrUnsupportedSyncType; break;
            }
        }
        // A pass that failed did not finish its desktop half (skipped after a failed read, or broken
        // off): the desktop file then holds edits the handheld has not taken.
        const bool passFinished = prepared && result == 0;

        // Repair by counts: a two-way sync that leaves the sides with different numbers of records
        // is followed by a whole copy from the side that has more.
        if (result == 0 && (syncType == 0 || syncType == 1)) {
            const int32_t desktopCount = HandheldRowCount(DesktopRecordCount(), desktopTable_);
            uint16_t handheldCount = 0;
            result = SyncGetDBRecordCount(dbHandle_, handheldCount);
            if (result == 0 && desktopCount > handheldCount) {
                result = CopyDesktopToHandheld();
            } else if (result == 0 && desktopCount < handheldCount && !HasUnsentChanges(desktopTable_)) {
                // Emptying the desktop table would drop the rows whose change the handheld refused in
                // this pass (a full handheld keeps them added or modified for the next sync); with such
                // rows the counts are left to the count check, and the next sync sends them again.
                if (desktopTable_ != nullptr) desktopTable_->PurgeAllRecords();
                desktopHoldsHandheldChanges_ = false;  // the copy gives every row its handheld id again
                result = CopyHandheldToDesktop();
            }
        }
        if (result != 0) firstFailure = result;

        // Count check: the query's code replaces the result, so that a pass failure short of a
        // broken connection still lets the order, archive and save steps run.
        if (prepared && (result == 0 || !IsCommsError(result))) {
            const int32_t desktopCount = HandheldRowCount(DesktopRecordCount(), desktopTable_);
            uint16_t handheldCount = 0;
            result = SyncGetDBRecordCount(dbHandle_, handheldCount);
            // Compared only when the query answered: an unanswered count is not a count of 0.
            if (result == 0 && desktopCount < handheldCount) {
                LogHandheldRecordsNotCopied(desktopCount, handheldCount);
                completionKind = kLogSyncFailed;
            } else if (result == 0 && desktopCount > handheldCount) {
                LogDesktopRecordsNotCopied(desktopCount, handheldCount);
                completionKind = kLogSyncFailed;
            }
        }

        if (prepared && (result == 0 || !IsCommsError(result))) {
            if (ApplyHandheldOrder() != 0) LogOrderNotApplied();
        }

        // Archive and save. A desktop-to-handheld copy that broke off after emptying the handheld
        // left the only whole copy in the desktop table, rows archived after the handheld's purge
        // must leave the desktop file with it, and changes the handheld took that only the desktop
        // table records must be kept, so in these cases it is saved whatever the result.
        if (prepared && (result == 0 || IsHandheldFull(result) || handheldEmptiedByBrokenCopy_ ||
                         archivedAfterPurge_ || desktopHoldsHandheldChanges_)) {
            DropRowsStillOnHandheld(archiveTable_, archivedStillOnHandheld_);
            if (ArchiveRecords() != 0) LogArchiveFailed();
            const std::string desktopPath = DesktopPath();
            const std::string backupPath = BackupPath();
            if (const int32_t saved = SaveDesktopTable(desktopPath.c_str()); saved != 0) {
                // The ".bak" copy keeps the last good save, and the handheld its change flags, so
                // the next sync finds every change again.
                completionKind = kLogSyncFailed;
                if (saveFailure == 0) saveFailure = saved;
            } else {
                // After a failed pass the handheld keeps its change flags, so that the records it
                // did not get to are read again at the next sync.
                if (firstFailure == 0 && SyncResetSyncFlags(dbHandle_) != 0) completionKind = kLogSyncFailed;
                // The ".bak" is the state both sides agreed on at the end of the last sync whose
                // pass finished; a slow sync judges unchanged handheld records against it, so it is
                // not refreshed with desktop edits the handheld has not taken.
                // A desktop file whose own name is its backup path ("memos.bak") has no backup: it
                // is never deleted or copied onto itself.
                if (passFinished && !win::SameFile(desktopPath.c_str(), backupPath.c_str())) {
                    win::DeleteFile(backupPath.c_str());
                    win::CopyFile(desktopPath.c_str(), backupPath.c_str(), false);
                }
            }
        }

        if (!IsCommsError(result)) SyncCloseDB(dbHandle_);
    }

    // A failure stays the session's result unless the connection broke later on.
    if (firstFailure != 0 && !IsCommsError(result)) result = firstFailure;
    const bool connectionBroken = IsCommsError(result);
    if (result == 0) result = saveFailure;
    if (result != 0) completionKind = kLogSyncFailed;

    char name[40] = {};
    GetDisplayName(name, sizeof name);
    name[sizeof name - 1] = '\0';
    AddLogEntry(name, completionKind);

    if (!connectionBroken) SyncUnRegisterConduit(conduit);
    return result;
}
