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

// ---- Passes whose bodies come with their own work; until then they answer kMailPassNotBuilt ----

// The result of a pass that this conduit does not have yet: it logs that the step did not run and
// does nothing else, so the driver never takes the step as done.
inline constexpr int32_t kMailPassNotBuilt = -1;

// Sends the memos of the outgoing category and deletes them or moves them into the sent category.
// mapiSession: the open Simple MAPI session, or 0 in Netscape mode (the memos then go to Netscape's
// outgoing folder). 0, 10, or the first failure of the deletes and moves.
int32_t ProcessOutbox(CSyncMonitor& session, mapi::LHANDLE mapiSession);
// Takes the messages of the Netscape folder as memos of the incoming category: 0, 12, 13, or the
// failure of a memo write.
int32_t ReceiveNetscapeMail(CSyncMonitor& session);
// Sends the memos of the outgoing category into Netscape's outgoing folder.
int32_t SendNetscapeMail(CSyncMonitor& session);
