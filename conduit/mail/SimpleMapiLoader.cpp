// Loading MAPI32.DLL at run time and looking up its twelve entry points.
#include "mail/SimpleMapiLoader.h"

#include <cstdint>

#include "win/Library.h"

namespace {

SimpleMapiEntryPoints& EntryPoints() {
    static SimpleMapiEntryPoints entryPoints;
    return entryPoints;
}

// Where each looked-up address goes, in the order of mapi::kEntryPointNames.
template <typename F>
bool Take(win::HMODULE module, const char* name, F& slot) {
    void* address = win::GetProcAddress(module, name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

const SimpleMapiEntryPoints& SimpleMapi() { return EntryPoints(); }

int32_t LoadSimpleMapi() {
    constexpr int32_t kCannotLoad = 2;
    constexpr int32_t kEntryPointMissing = 4;
    win::HMODULE module = win::LoadLibrary(kSimpleMapiLibrary);
    if (module == nullptr || reinterpret_cast<std::uintptr_t>(module) < 32) return kCannotLoad;

    // Filled into a copy, so that a library lacking an entry point leaves nothing half-replaced.
    SimpleMapiEntryPoints found;
    const char* const* name = mapi::kEntryPointNames;
    const bool complete = Take(module, *name++, found.Logon) && Take(module, *name++, found.Logoff) &&
                          Take(module, *name++, found.SendMail) && Take(module, *name++, found.SendDocuments) &&
                          Take(module, *name++, found.FindNext) && Take(module, *name++, found.ReadMail) &&
                          Take(module, *name++, found.SaveMail) && Take(module, *name++, found.DeleteMail) &&
                          Take(module, *name++, found.FreeBuffer) && Take(module, *name++, found.Address) &&
                          Take(module, *name++, found.Details) && Take(module, *name++, found.ResolveName);
    if (!complete) return kEntryPointMissing;
    EntryPoints() = found;
    return 0;
}
