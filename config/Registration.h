// Registration of the conduit with HotSync Manager: the program's own numbered application entry
// under HKEY_CURRENT_USER\Software\Palm Computing\Pilot Desktop, written or blanked.
#pragma once

#include <cstdint>

// Result codes of RegisterConduit.
inline constexpr int32_t kRegistered = 0;          // all seven values written
// -1 .. -7: writing the value of that place failed (Conduit, Creator, Directory, File0, Module,
// Remote0, AppName); the values before it stay written. -1 also when the Conduit path would not fit
// its 256-character buffer (nothing is written then).
inline constexpr int32_t kEntryNotCreated = -100;     // the free ApplicationN could not be created
inline constexpr int32_t kAllEntriesTaken = -101;     // Application0..99 all belong to others; the
                                                      // quit request was made, nothing written
inline constexpr int32_t kUnknownInstaller = -9997;   // InstallConduit names none of the installers
inline constexpr int32_t kNoHotSyncManager = -9999;   // HotSync Manager's key cannot be opened

// Writes the program's entry (found by its AppName "Tervano Mail v1", else the lowest free index 0..99)
// with the conduit's values when enable is true, or with empty strings, Creator 0 and the AppName
// when it is false. Other applications' entries are only read.
int32_t RegisterConduit(bool enable);
