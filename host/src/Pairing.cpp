// Pairing records and the check of a handheld against them.
#include "host/Pairing.h"

#include <random>

#include "host/Registry.h"
#include "host/UserPaths.h"
#include "win/Time.h"

namespace host {
namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace

std::string CheckPairing(const std::string& user, const HandheldIdentity& handheld, uint32_t thisDesktopId) {
    const std::optional<PairingRecord> record = ReadPairingRecord(UserFolderName(user));
    if (!record) return "no handheld is paired with user \"" + user + "\"";
    if (record->desktopId != thisDesktopId) return "user \"" + user + "\" was paired before this desktop got its id";
    if (handheld.userId != record->userId || handheld.lastSyncDesktopId != thisDesktopId)
        return "the handheld is not the one paired with user \"" + user + "\"";
    if (!record->passwordHex.empty() && Hex(handheld.password) != record->passwordHex)
        return "the handheld did not present the password of user \"" + user + "\"";
    return {};
}

uint32_t UserIdForPairing(uint32_t current) {
    if (current != 0) return current;
    std::random_device random;
    uint32_t id = 0;
    while (id == 0) id = random();
    return id;
}

std::string RecordPairing(const std::string& user, const HandheldIdentity& paired, uint32_t thisDesktopId, bool* changed) {
    const PairingRecord record{paired.userId, thisDesktopId, Hex(paired.password)};
    const std::string folder = UserFolderName(user);
    const bool same = ReadPairingRecord(folder) == record;
    if (changed != nullptr) *changed = !same;
    return same ? std::string() : WritePairingRecord(folder, record);
}

std::string OpenPairingWindow(int seconds) {
    return WritePairingUntil(static_cast<uint32_t>(win::Now() + seconds));
}

bool PairingWindowOpen() { return win::Now() < static_cast<std::time_t>(ReadPairingUntil()); }

std::string ClosePairingWindow() { return WritePairingUntil(0); }

}  // namespace host
