// Stands in for the Netscape passes until they are built: the files that define ReceiveNetscapeMail
// and SendNetscapeMail replace this one. Each says in the log that it did not run, and answers
// kMailPassNotBuilt.
#include "mail/MailLog.h"
#include "mail/MailPasses.h"

int32_t ReceiveNetscapeMail(CSyncMonitor&) {
    LogMailText("Tervano Mail: receiving Netscape mail is not built in yet.", 0);
    return kMailPassNotBuilt;
}

int32_t SendNetscapeMail(CSyncMonitor&) {
    LogMailText("Tervano Mail: sending to Netscape's Outbox is not built in yet.", 0);
    return kMailPassNotBuilt;
}
