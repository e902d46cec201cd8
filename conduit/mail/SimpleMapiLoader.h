// Simple MAPI loaded at run time: MAPI32.DLL found by its Windows name, its twelve entry points
// looked up, and kept for the life of the conduit library.
#pragma once

#include <cstdint>

#include "mapi/SimpleMapi.h"

// The Windows name of the library that holds Simple MAPI.
inline constexpr const char* kSimpleMapiLibrary = "MAPI32.DLL";

// The twelve entry points, in lookup order. All null until LoadSimpleMapi succeeded once.
struct SimpleMapiEntryPoints {
    LPMAPILOGON Logon = nullptr;
    LPMAPILOGOFF Logoff = nullptr;
    LPMAPISENDMAIL SendMail = nullptr;
    LPMAPISENDDOCUMENTS SendDocuments = nullptr;  // looked up only
    LPMAPIFINDNEXT FindNext = nullptr;
    LPMAPIREADMAIL ReadMail = nullptr;
    LPMAPISAVEMAIL SaveMail = nullptr;            // looked up only
    LPMAPIDELETEMAIL DeleteMail = nullptr;        // looked up only
    LPMAPIFREEBUFFER FreeBuffer = nullptr;
    LPMAPIADDRESS Address = nullptr;              // looked up only
    LPMAPIDETAILS Details = nullptr;              // looked up only
    LPMAPIRESOLVENAME ResolveName = nullptr;      // looked up only
};

// The library-wide entry points that the last successful LoadSimpleMapi filled.
const SimpleMapiEntryPoints& SimpleMapi();

// Loads "MAPI32.DLL" through the Windows layer's library loader (the program's directory, then the
// prefix's system32, names matched without regard to case) and looks up the twelve entry points by
// name in the order of mapi::kEntryPointNames.
// 0: every entry point was found; SimpleMapi() holds them.
// 2: the library cannot be loaded (or its handle is below 32).
// 4: an entry point is missing; the ones after it are not looked up, and SimpleMapi() keeps what
//    an earlier successful load filled (nothing of this load is used).
// The library is never released: each call adds one load of it, which lasts as long as the process.
int32_t LoadSimpleMapi();
