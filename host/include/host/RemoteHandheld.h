// A handheld that takes part in a HotSync from the other end of a connection instead of as a
// device image: the sync host reads its user information, attaches it for the conduit, and at
// the end hands over the log and the user information to keep.
#pragma once

#include <string>
#include <vector>

#include "synckit/DeviceImage.h"
#include "synckit/Handheld.h"
#include "synckit/HotSyncLog.h"

namespace host {

class RemoteHandheld {
public:
    virtual ~RemoteHandheld() = default;
    // What the Sync Manager's calls reach during the conduit's run.
    virtual synckit::Handheld& Handheld() = 0;
    // The handheld's user name, user id, password and last-sync desktop id, as it reported them.
    virtual const synckit::DeviceInfo& Info() const = 0;
    // Why the desktop refused what the handheld answered during the conduit's run (more records
    // than it said it holds); "" when nothing was. The desktop's files are then put back as they
    // were before the HotSync.
    virtual std::string Forged() const { return {}; }
    // After the conduit (or instead of it when the sync could not run): keep is the user
    // information the handheld is to keep (its user name and user id; this desktop's id once a sync
    // succeeded);
    // succeeded says whether the conduit succeeded. "" when the handheld took it all, else what failed.
    virtual std::string Finish(const synckit::DeviceInfo& keep, bool succeeded,
                               const std::vector<synckit::LogEntry>& log) = 0;
};

}  // namespace host
