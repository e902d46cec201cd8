// Compiled by the test run for a 64-bit and a 32-bit target: the Simple MAPI header's size and
// offset checks hold for both, and its entry-point types take the published arguments.
#include "mapi/SimpleMapi.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<mapi::MapiMessage> && std::is_trivial_v<mapi::MapiMessage>);
static_assert(std::is_standard_layout_v<mapi::MapiRecipDesc> && std::is_trivial_v<mapi::MapiRecipDesc>);
static_assert(std::is_standard_layout_v<mapi::MapiFileDesc> && std::is_trivial_v<mapi::MapiFileDesc>);
// Natural alignment: the structures align as their widest member, a pointer.
static_assert(alignof(mapi::MapiMessage) == alignof(void*));
static_assert(alignof(mapi::MapiRecipDesc) == alignof(void*));
static_assert(alignof(mapi::MapiFileDesc) == alignof(void*));
// The call flags the conduit combines do not overlap within one call.
static_assert((mapi::MAPI_USE_DEFAULT & (mapi::MAPI_LOGON_UI | mapi::MAPI_NEW_SESSION | mapi::MAPI_FORCE_DOWNLOAD)) == 0);
static_assert((mapi::MAPI_PEEK & (mapi::MAPI_BODY_AS_FILE | mapi::MAPI_SUPPRESS_ATTACH)) == 0);
static_assert((mapi::MAPI_UNREAD_ONLY & mapi::MAPI_LONG_MSGID) == 0);
static_assert(std::is_same_v<LPMAPIFREEBUFFER, mapi::ULONG (*)(void*)>);
