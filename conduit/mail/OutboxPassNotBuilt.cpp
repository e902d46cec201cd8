// Stands in for the outbox pass until it is built: the file that defines ProcessOutbox replaces
// this one. It says in the log that nothing was sent, and answers kMailPassNotBuilt.
#include "mail/MailLog.h"
#include "mail/MailPasses.h"

int32_t ProcessOutbox(CSyncMonitor&, mapi::LHANDLE) {
    LogMailText("Tervano Mail: sending the Outbox memos is not built in yet.", 0);
    return kMailPassNotBuilt;
}
