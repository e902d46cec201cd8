// The generic sync session: the tables and buffers of one HotSync of a handheld database, the order
// of its steps (Synchronize), the steps that do not depend on the record kind, and the log messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/ResultCodes.h"
#include "synckit/Category.h"
#include "synckit/SyncBlocks.h"
#include "synckit/Table.h"
#include "win/Module.h"

class CRecordConverter;  // conduit/memo/MemoConverter.h

// The progress callback HotSync Manager hands to OpenConduit. The session stores it and never calls it.
using ProgressCallback = int32_t (*)(const char* text);

// One session per OpenConduit call. Everything that depends on the kind of record is a virtual
// operation that this level answers with -1 (not supported); CMemoMonitor supplies them for memos.
//
// Ownership: the session owns the converter, the four tables, the handheld category list, the
// application-information data buffer and the product-id buffer, and destroys them in its destructor
// (converter, archive, desktop, backup, record factory table, handheld category list, application-
// information buffer, product-id buffer). The desktop category list is borrowed from the desktop table.
// Pointers are null while a part does not exist; whoever replaces one deletes the old one first.
//
// The order of the virtual operations below is the session's operation table; keep it.
class CSyncMonitor {
public:
    // Base part of the session: no converter, no tables, no category lists; the properties copied
    // whole; database count 1, index 0; the application-information block zeroed; the module stored;
    // the system-information block zeroed with a new 255-byte product-id buffer (size byte 255; if the
    // buffer cannot be allocated the pointer stays null and the size byte 0).
    CSyncMonitor(ProgressCallback progress, const HotSyncProperties& properties, win::HMODULE module);
    CSyncMonitor(const CSyncMonitor&) = delete;
    CSyncMonitor& operator=(const CSyncMonitor&) = delete;

    // ---- The operation table ----

    // Opens (or creates) the handheld database and makes the record factory table. -1 here.
    virtual int32_t OpenHandheldDatabase();
    // Makes the desktop, archive and backup tables and loads the desktop file. -1 here.
    virtual int32_t OpenDesktopTables();
    // Saves the desktop table to the path: 0, or the table library's code after LogSaveFailed.
    // Without a desktop table nothing is saved and the answer is kErrDesktopTable (logged the same way).
    virtual int32_t SaveDesktopTable(const char* path);
    // Drops the desktop records with status deleted: the table library's code; 0 without a table.
    virtual int32_t PurgeDeletedDesktopRecords();
    // Records of the desktop table; 0 when there is none.
    virtual int32_t DesktopRecordCount();
    // Appends a copy of the record's row to the table: 0, or 4103 (also for a null table). -1 here.
    virtual int32_t AppendRecordToTable(CBaseRecord& record, CBaseTable* table);
    // Writes the row to the handheld as a new record and gives the row the new id. -1 here.
    virtual int32_t WriteNewHandheldRecord(CBaseRecord& record);
    // Writes the row over the handheld record with the row's id. -1 here.
    virtual int32_t WriteChangedHandheldRecord(CBaseRecord& record);
    virtual int32_t CopyHandheldToDesktop();  // sync type 2 and count repair; -1 here
    virtual int32_t CopyDesktopToHandheld();  // sync type 3 and count repair; -1 here
    virtual int32_t FastSync();               // sync type 0; -1 here
    virtual int32_t SlowSync();               // sync type 1; -1 here
    // Makes a new empty table into the out parameter: 0, or -1 with a null table. -1 (null) here.
    virtual int32_t CreateTable(CBaseTable*& table);
    // The desktop half of a two-way sync; scratch is a cursor on the desktop table.
    virtual int32_t SendDesktopChanges(CBaseRecord& scratch);
    // Copies the handheld's record order onto the desktop rows. Only a failed position-map request
    // is reported (its code); every other outcome is 0.
    virtual int32_t ApplyHandheldOrder();
    // Brings the handheld and desktop category lists to the same content; nonzero stops the sync.
    virtual int32_t ReconcileCategories();
    // Handheld new to this desktop (first-sync indicator 2), a desktop table and ROM major below 2,
    // or a handheld database just created: every desktop row gets id 0 and every row not deleted
    // status added. Always 0.
    virtual int32_t ResetForNewHandheld();
    // Moves the archive table's rows into the per-category archive files: 0 or the first failure.
    virtual int32_t ArchiveRecords();
    // Hooks for a specialisation; they do nothing here and answer 0. row is the row position in the
    // desktop table.
    virtual int32_t OnRecordAddedToDesktop(CBaseRecord& record, long row);
    virtual int32_t OnDesktopRecordUpdated(CBaseRecord& record, long row);
    virtual int32_t OnRecordAddedToHandheld(CBaseRecord& record, long row);
    // The session routine for sync types 0-3: register, log the start, open both sides, reconcile
    // categories, run the pass, repair and check the counts, apply the order, archive, save the
    // desktop file and its ".bak" copy, reset the handheld's flags, close, log the completion and
    // unregister. Returns the session's result (a register failure at once, with nothing logged);
    // a desktop file that could not be saved makes the table library's code the result when
    // nothing failed before.
    virtual int32_t Synchronize();
    virtual int32_t HandleSyncType4Or7();  // -1
    virtual int32_t HandleSyncType5();     // -1
    // The record's text for a log line, into a buffer of size bytes (NUL-terminated when size > 0).
    // Writes nothing here.
    virtual void LogRecordData(CBaseRecord& record, char* buffer, size_t size);
    // The conduit's display name into a buffer of size bytes (its low 16 bits count). Writes nothing here.
    virtual void GetDisplayName(char* buffer, size_t size);
    virtual ~CSyncMonitor();

    // ---- Steps that are not part of the operation table ----

    // Reads the handheld application information into a new handheld category list (the previous
    // list and buffer are freed first). 0, 4108, a Sync Manager code, or the converter's
    // ReadCategories result.
    int32_t ReadHandheldCategories();
    // Writes the categories into the application-information buffer and the block to the handheld:
    // the write's result, or the converter's WriteCategories code.
    int32_t WriteHandheldCategories(CCategoryMgr& categories);
    // Empties the target list and fills it with copies of the source's categories (name-dirty clear). 0.
    int32_t CopyCategories(CCategoryMgr& source, CCategoryMgr& target);
    // Settles one handheld record (handheld) against the desktop table; desktop and backup are
    // scratch cursors on the desktop and backup tables. 0 or the first failing code.
    int32_t SyncRecord(CBaseRecord& handheld, CBaseRecord& desktop, CBaseRecord& backup);
    // Status none, archive flag clear, then AppendRecordToTable; on failure LogCopyToDesktopFailed
    // and 4103.
    int32_t AppendRecord(CBaseRecord& record, CBaseTable* table);
    // AppendRecord of a handheld record into the archive table, noting that the handheld still
    // holds it until its purge.
    int32_t ArchiveHandheldRecord(CBaseRecord& handheld);
    // Used by SendDesktopChanges once the handheld's purge has removed the archived records: moves
    // the archive table's rows into the archive files now (LogArchiveFailed when that fails) and
    // empties the table, so that a later failure of the sync cannot lose them.
    void ArchiveBeforeAnythingElseCanFail();

    // ---- The desktop follows what the mail exchange did to the handheld ----
    //
    // The mail exchange changes the handheld database directly, before the fast pass reads the
    // handheld's modified records: it writes incoming memos, and deletes sent memos or moves them
    // into another category. Whoever makes such a change reports it here as soon as the handheld
    // has taken it (the Sync Manager call answered 0), so that the desktop table holds the same
    // records in this sync: the two sides then have the same count and no whole copy "repairs"
    // them (which would wipe the incoming memos or bring sent ones back). Each change is settled
    // by the record rules (SyncRecord), as if the fast pass had read it from the handheld, and the
    // rows it makes or marks are handled by the rest of the pass like any other.
    //
    // Each returns 0, kErrDesktopTable without a desktop table, kErrRecordFactory without a record
    // factory table or converter, kErrToDesktopRecord when the record cannot be converted, or the
    // record rules' code (kErrAppendRecord when a row cannot be added, after LogCopyToDesktopFailed).
    // A failure changes nothing on the handheld; the caller may log it and go on.

    // A new handheld record: raw is the record as just written with record id 0, now holding the id
    // the handheld gave it, and its attributes, category, data and data size. A desktop row with that
    // id, category and text (in desktop form) is added, status none.
    int32_t FollowNewHandheldRecord(RawRecord& raw);
    // The handheld record with this id has been deleted. Its desktop row, when there is one, goes the
    // way of a record deleted on the handheld: unchanged, it leaves the desktop in this sync without
    // another handheld call; changed on the desktop, the desktop's version stays and goes back to the
    // handheld (logged as modified on one side and deleted on the other); marked for archiving, it
    // is archived. Without such a row nothing happens.
    int32_t FollowDeletedHandheldRecord(uint32_t id);
    // The handheld record raw names has been written back in another category (same id, the rest as
    // it was). Its desktop row takes the handheld's category and text; a row changed differently on
    // the desktop is kept as well, as for any record modified on both sides. Without such a row one
    // is added, as for a new record.
    int32_t FollowRefiledHandheldRecord(RawRecord& raw);

    // The mail exchange read the handheld database by category, which moves the read position the
    // fast pass reads its modified records from; the fast pass resets it first.
    void NoteRecordIndexMoved() { recordIndexMoved_ = true; }

    // Desktop directory followed directly by the desktop file name.
    std::string DesktopPath() const;
    // The desktop path cut before its last "." (anywhere in the path) followed by ".bak".
    std::string BackupPath() const;

    // ---- HotSync log messages (each after LogConduitHeader; first line its kind, the rest -1) ----

    // "-- " and the display name, kind -1, only when the log holds no entry yet.
    void LogConduitHeader();
    void LogCopyToHandheldFailed(CBaseRecord& record);
    void LogPurgeHandheldFailed();
    void LogDeleteOnHandheldFailed(CBaseRecord& record);
    void LogModifyOnHandheldFailed(CBaseRecord& record);
    void LogCopyToDesktopFailed(CBaseRecord& record);
    void LogMoveToUnfiledFailed(const char* categoryName);
    void LogReadNextFailed();
    void LogOrderNotApplied();
    void LogArchiveFailed();
    void LogSaveFailed();
    void LogTooManyCategories(const char* categoryName);
    // side: "Pilot" (deleted on the desktop) or the text "Desktop" (deleted on the handheld).
    void LogCategoryDeleted(const char* categoryName, const char* side);
    void LogBothModified(CBaseRecord& record);
    void LogBothModifiedArchive(CBaseRecord& record);
    void LogModifiedAndDeleted(CBaseRecord& record);
    // A handheld memo longer than the memo session writes back (its HandheldWriteBufferSize), read
    // whole: the desktop cannot write it back.
    void LogLongHandheldRecord(CBaseRecord& record);
    void LogHandheldRecordsNotCopied(int32_t desktopCount, int32_t handheldCount);
    void LogDesktopRecordsNotCopied(int32_t desktopCount, int32_t handheldCount);

    // ---- Read access for the mail exchange and the entry points ----

    const HotSyncProperties& Properties() const { return properties_; }
    int32_t SyncType() const { return properties_.syncType; }
    HandheldSystemInfo& SystemInfo() { return systemInfo_; }
    uint8_t DatabaseHandle() const { return dbHandle_; }
    CRecordConverter* Converter() const { return converter_; }
    CMemoTable* DesktopTable() const { return desktopTable_; }
    CMemoTable* RecordFactoryTable() const { return factoryTable_; }
    CCategoryMgr* HandheldCategories() const { return handheldCategories_; }
    win::HMODULE Module() const { return module_; }
    ProgressCallback Progress() const { return progress_; }
    int32_t DatabaseCount() const { return databaseCount_; }
    int32_t CurrentDatabaseIndex() const { return currentDatabase_; }
    // The current handheld database name ("" when the properties carry none).
    const char* CurrentDatabaseName() const;

protected:
    // Loads string resource id of the conduit's module into the buffer (cut to size - 1); the
    // number of characters copied, 0 when it is unknown.
    int LoadText(uint32_t id, char* buffer, int size) const;
    // Adds one log entry with time-stamp flag 0.
    static void AddLogEntry(const char* text, int32_t kind);
    // Header, then one entry per line in order: the first with kind, the rest with -1. A line is a
    // string resource id, or kRecordDataLine for the record's data line (LogRecordData into a
    // zeroed 128-character buffer).
    static constexpr uint32_t kRecordDataLine = 0;
    void LogLines(int32_t kind, CBaseRecord* record, std::initializer_list<uint32_t> lines);
    // The string resource as a text (loaded into a 128-character buffer).
    std::string Text(uint32_t id) const;
    // Settles a handheld record changed by the mail exchange against the desktop table (the
    // Follow... operations): the record is taken into a new row of the record factory table, given
    // the status, and handed to SyncRecord. raw null: a record with the id and no content.
    int32_t FollowHandheldChange(RawRecord* raw, uint32_t id, int32_t status);

    CRecordConverter* converter_ = nullptr;       // owned
    ProgressCallback progress_ = nullptr;         // stored, never called
    CMemoTable* desktopTable_ = nullptr;          // owned: the desktop memo file's contents
    CMemoTable* archiveTable_ = nullptr;          // owned: records to archive in this sync
    CMemoTable* backupTable_ = nullptr;           // owned: the ".bak" file, loaded by SlowSync only
    CMemoTable* factoryTable_ = nullptr;          // owned: makes the records that receive handheld records
    HotSyncProperties properties_{};              // copy of the block given by HotSync Manager
    CCategoryMgr* desktopCategories_ = nullptr;   // borrowed from the desktop table
    CCategoryMgr* handheldCategories_ = nullptr;  // owned
    uint8_t dbHandle_ = 0;                        // the open handheld database
    char archiveExtension_[7] = {};               // ".MPA", set by OpenDesktopTables
    int32_t databaseCount_ = 1;
    int32_t currentDatabase_ = 0;
    AppInfoBlock appInfo_{};                      // its buffer is owned (new uint8_t[800], freed with delete[])
    win::HMODULE module_ = nullptr;               // source of every string resource
    HandheldSystemInfo systemInfo_{};             // its product-id buffer is owned (new uint8_t[255])
    // Set by a desktop-to-handheld copy that emptied the handheld and then broke off: the desktop
    // table is then the only whole copy and is saved even when the connection broke.
    bool handheldEmptiedByBrokenCopy_ = false;
    // Set by ReadHandheldCategories when the handheld database has no application-info block: its
    // category list is then new, not emptied by the user.
    bool handheldWithoutCategories_ = false;
    // Set by OpenHandheldDatabase when it had to create the handheld database.
    bool handheldDatabaseCreated_ = false;
    // The archive file whose load (reading) or save failed in the last ArchiveRecords, for
    // LogArchiveFailed to name; empty when none.
    std::string archiveFailurePath_;
    bool archiveFailureReading_ = false;
    // Ids of handheld records put into the archive table while the handheld still holds them; the
    // list empties when the handheld purges its deleted records. Should the sync end before that
    // purge, the handheld offers them again next time, so they are not archived in this one.
    std::vector<uint32_t> archivedStillOnHandheld_;
    // Set once the archive files took rows after the handheld's purge: the desktop file is then
    // saved even when the connection broke later on, or its rows would be archived a second time.
    bool archivedAfterPurge_ = false;
    // Set once the handheld took a change that only the desktop table records: a desktop row written
    // to it (a new row's id), or a record the mail exchange added, deleted or re-filed. The desktop
    // file is then saved even when the sync fails later on; otherwise the next sync would write the
    // row again, or copy a sent and deleted memo back into the outgoing category, and it would be
    // sent twice. A desktop table emptied for a copy from the handheld clears it.
    bool desktopHoldsHandheldChanges_ = false;
    // Set by NoteRecordIndexMoved; cleared once the fast pass has reset the read position.
    bool recordIndexMoved_ = false;
};

// Builds the backup path from a desktop path: cut before its last "." (if there is one anywhere
// in the path, a folder's included) and ".bak" appended.
std::string BackupPathFor(const std::string& desktopPath);
