// The desktop table following the handheld changes of the mail exchange: each new, deleted or
// re-filed handheld record is settled by the record rules as soon as the handheld has taken it.
#include "memo/MemoConverter.h"
#include "session/PassSupport.h"
#include "session/SyncMonitor.h"

namespace {

constexpr int32_t kStatusAsRead = -1;  // the status the converter gives the record

}  // namespace

int32_t CSyncMonitor::FollowHandheldChange(RawRecord* raw, uint32_t id, int32_t status) {
    desktopHoldsHandheldChanges_ = true;  // the handheld has taken the change
    if (desktopTable_ == nullptr) return kErrDesktopTable;
    if (factoryTable_ == nullptr || converter_ == nullptr) return kErrRecordFactory;
    CBaseRecord handheld(*factoryTable_, 0);
    if (factoryTable_->CreateRecord(handheld) != 0) return kErrRecordFactory;
    if (raw != nullptr) {
        if (syncpass::ConvertHandheldRecord(converter_, *raw, handheld) != 0) return kErrToDesktopRecord;
    } else {
        handheld.SetRecordId(id);
    }
    // An archived or deleted mark the handheld gave the record keeps its meaning.
    if (status != kStatusAsRead && !handheld.IsArchived() && !handheld.IsDeleted()) handheld.SetStatus(status);

    // The backup table is empty in the fast pass, the only one that exchanges mail.
    CMemoTable emptyBackup;
    CBaseRecord desktop(*desktopTable_, 0);
    CBaseRecord backup(backupTable_ != nullptr ? *backupTable_ : emptyBackup, 0);
    return SyncRecord(handheld, desktop, backup);
}

int32_t CSyncMonitor::FollowNewHandheldRecord(RawRecord& raw) {
    return FollowHandheldChange(&raw, raw.recordId, kStatusAsRead);
}

int32_t CSyncMonitor::FollowDeletedHandheldRecord(uint32_t id) {
    return FollowHandheldChange(nullptr, id, kStatusDeleted);
}

// The move changed the record, whatever its dirty bit says: it is settled as modified, so its row
// takes the new category.
int32_t CSyncMonitor::FollowRefiledHandheldRecord(RawRecord& raw) {
    return FollowHandheldChange(&raw, raw.recordId, kStatusModified);
}
