// The mail exchange of one fast sync: settings read afresh, the mail system chosen, incoming mail
// received before outgoing mail is sent, and the last-sync times stored.
#pragma once

#include <cstdint>

#include "session/SyncMonitor.h"

// Logon flags of the Simple MAPI session.
inline constexpr uint32_t kLogonWithDefaultProfile = 0x40;  // UseDefaultProfile set
inline constexpr uint32_t kLogonWithDialog = 0x03;          // logon dialog allowed, new session
inline constexpr uint32_t kLogonForceDownload = 0x1000;     // added when ForceDownload is set

// Runs one mail exchange on the session of a fast sync, whose handheld memo database is open and
// whose categories are reconciled. Holds the mail-session scope of LogMailText throughout, so that
// long log messages reach the handheld too.
//  1. ReadMailSettings; its failure returns -1 at once.
//  2. Neither SendMail nor ReceiveMail: 0, nothing else done.
//  3. No record factory table (the database is not open): result 4100, Mail 7 logged; the steps
//     below then do nothing.
//  4. Netscape mode: ReceiveNetscapeMail (ReceiveMail set), then SendNetscapeMail (SendMail set),
//     each only while the result is 0, save that a folder whose summary file cannot be read
//     (kMailSummaryUnreadable) still lets the outgoing folder be written.
//  5. Simple MAPI mode: LoadSimpleMapi (failure: result 2, Mail 8 logged); MAPILogon with the logon
//     flags (0x40 or 0x03, plus 0x1000), no window, profile or password: 1 (cancelled) returns 0 at
//     once with nothing stored, another failure is the result and is logged in section Mapi; then
//     ReceiveMapiMail (ReceiveMail set) and ProcessOutbox (SendMail set), each only while the result
//     is 0; MAPILogoff whenever the logon succeeded.
//  6. A raised NewestMapiTime is written to LastSyncTime, a raised NewestNetscapeTime to
//     LastNetscapeSyncTime, both "%Y/%m/%d %H:%M" in local time, each with the marks beside it
//     (ReceiveMarks.h), all in one replace of the settings file. When they could not be written,
//     Mail 16 is logged once and is the result unless an earlier failure is.
// Returns 0 or the first failure. The caller does not act on it.
int32_t RunMailExchange(CSyncMonitor& session);

// Step 6: writes each raised last-sync time of Mail(), with the marks and refused messages the
// receive passes left beside it, in one replace of the settings file. Written one after the other,
// a stop or a failed write between them would leave marks that belong to another time, and the
// messages they keep apart would be lost or taken twice. A failed write sets
// Mail().SettingsWriteFailed.
void StoreTimesAndMarks();
