// Which handheld may HotSync with a user of this desktop over the network. A handheld is paired by
// a HotSync over a path the user trusts (a device image, a cradle, a `sync --listen --pair` run or
// a pairing window): it keeps the user id the desktop gave it (or the one it already had) and this
// desktop's id, and the desktop keeps, per user, both ids and the password bytes the handheld
// presented. A network HotSync is admitted only when the handheld presents all of them again.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// What a handheld tells about itself before any database is opened.
struct HandheldIdentity {
    uint32_t userId = 0;
    uint32_t lastSyncDesktopId = 0;
    std::string password;   // the password bytes as the handheld keeps them; "": none
};

// "" when the handheld is the one paired with the user on this desktop; otherwise why not, for
// the desktop's own output only (the handheld hears the same refusal whatever the reason).
std::string CheckPairing(const std::string& user, const HandheldIdentity& handheld, uint32_t thisDesktopId);

// Trusted: pair now. The user id a handheld being paired is to keep: its own when it has one,
// else a new random one (never 0).
uint32_t UserIdForPairing(uint32_t current);

// Records the handheld, holding the user id it now keeps and this desktop's id, as the user's
// paired one. changed (when not null) says whether this replaced another pairing or none. "" or an error.
std::string RecordPairing(const std::string& user, const HandheldIdentity& paired, uint32_t thisDesktopId,
                          bool* changed = nullptr);

// The pairing window a running listener honours: opened for a number of seconds (`tervano sync
// --pair`), closed by its first pairing or by its end.
std::string OpenPairingWindow(int seconds);
bool PairingWindowOpen();
std::string ClosePairingWindow();

}  // namespace host
