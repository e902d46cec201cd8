// The passes the mail exchange driver runs, each built in a file of its own. Every pass works on the
// session of the fast sync (database handle, record factory table, converter, handheld categories)
// and reports each change it makes to the handheld database through the session's Follow...
// operations, so that the desktop table holds the same records.
#pragma once

#include <cstdint>

#include "mapi/SimpleMapi.h"
#include "session/SyncMonitor.h"

// Takes the Simple MAPI provider's waiting messages as memos of the incoming category
// (MapiReceive.cpp): 0, 5 (no incoming category), 10 (no record buffer), or the failure of a read or
// of a memo write. mapiSession is the open Simple MAPI session.
int32_t ReceiveMapiMail(CSyncMonitor& session, mapi::LHANDLE mapiSession);

// Sends the memos of the outgoing category through MAPISendMail in the open Simple MAPI session
// mapiSession, and deletes them or moves them into the sent category (Outbox.cpp; the Netscape pass
// runs the same pass with its own send step, see Outbox.h). 0, 10, or the first failure of the
// deletes and moves.
int32_t ProcessOutbox(CSyncMonitor& session, mapi::LHANDLE mapiSession);

// Takes the messages of the Netscape folder as memos of the incoming category (NetscapeReceive.cpp):
// 0, 12, 13, kMailSummaryUnreadable, or the failure of a memo write.
int32_t ReceiveNetscapeMail(CSyncMonitor& session);
// The Netscape folder's summary file is missing or cannot be read: reported with the file's name.
// Nothing of the folder is taken, but the outgoing folder, another file, is still written.
inline constexpr int32_t kMailSummaryUnreadable = 17;
// Appends the memos of the outgoing category to Netscape's outgoing folder through the outbox pass
// (NetscapeOutbox.cpp): 0, 12, 15, or the pass's result.
int32_t SendNetscapeMail(CSyncMonitor& session);
