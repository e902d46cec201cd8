// Simple MAPI as the conduit and any provider on this platform see it: the message structures, the
// flags and result codes, and the twelve entry points of MAPI32.DLL, declared from their published
// definitions.
//
// Binary interface on Linux. A provider is any shared object named MAPI32.DLL that exports the
// twelve entry points below by these names with C linkage; it and the conduit must agree on:
// - ULONG and FLAGS: 32-bit unsigned integers;
// - LHANDLE and ULONG_PTR: unsigned integers as wide as a pointer (64 bits on x86-64);
// - LPSTR: char* (single-byte text, NUL-terminated); LPVOID: void*;
// - structures with their natural alignment (no packing), fields in the published order, so that
//   on x86-64 a pointer after a ULONG starts at the next multiple of 8;
// - the platform's default C calling convention (the System V one on x86-64) for every entry point.
// This is the layout the published definitions get on this platform when their types keep their
// published widths; the static_asserts at the end check it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mapi {

using ULONG = std::uint32_t;
using FLAGS = ULONG;
using ULONG_PTR = std::uintptr_t;
using LHANDLE = ULONG_PTR;
using LPLHANDLE = LHANDLE*;
using LPULONG = ULONG*;
using LPSTR = char*;
using LPVOID = void*;

// An attachment of a message. A provider asked for the text as a file names that file here.
struct MapiFileDesc {
    ULONG ulReserved;     // 0
    ULONG flFlags;        // MAPI_OLE, MAPI_OLE_STATIC; 0 for a data file
    ULONG nPosition;      // character position in the text at which the attachment stands
    LPSTR lpszPathName;   // full path of the attached file
    LPSTR lpszFileName;   // the name the recipient sees; null: the file's own name
    LPVOID lpFileType;    // reserved for a type descriptor; null
};
using lpMapiFileDesc = MapiFileDesc*;

// A sender or recipient.
struct MapiRecipDesc {
    ULONG ulReserved;     // 0
    ULONG ulRecipClass;   // MAPI_ORIG, MAPI_TO, MAPI_CC, MAPI_BCC
    LPSTR lpszName;       // display name
    LPSTR lpszAddress;    // provider-specific address ("SMTP:ann@example.org"); may be null
    ULONG ulEIDSize;      // bytes of lpEntryID
    LPVOID lpEntryID;     // provider-specific entry identifier; may be null
};
using lpMapiRecipDesc = MapiRecipDesc*;

// One message, as given to MAPISendMail or returned by MAPIReadMail.
struct MapiMessage {
    ULONG ulReserved;            // 0
    LPSTR lpszSubject;
    LPSTR lpszNoteText;          // the text; null when the message has none (or it came as a file)
    LPSTR lpszMessageType;       // null or "": an ordinary message
    LPSTR lpszDateReceived;      // "YYYY/MM/DD HH:MM", local time
    LPSTR lpszConversationID;
    FLAGS flFlags;               // MAPI_UNREAD, MAPI_RECEIPT_REQUESTED, MAPI_SENT
    lpMapiRecipDesc lpOriginator;
    ULONG nRecipCount;
    lpMapiRecipDesc lpRecips;
    ULONG nFileCount;
    lpMapiFileDesc lpFiles;
};
using lpMapiMessage = MapiMessage*;

// Recipient classes.
inline constexpr ULONG MAPI_ORIG = 0;
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// Message flags (MapiMessage::flFlags).
inline constexpr FLAGS MAPI_UNREAD = 0x00000001;
inline constexpr FLAGS MAPI_RECEIPT_REQUESTED = 0x00000002;
inline constexpr FLAGS MAPI_SENT = 0x00000004;

// Call flags. Some values stand for different things in different calls.
inline constexpr FLAGS MAPI_LOGON_UI = 0x00000001;          // logon: a logon dialog may be shown
inline constexpr FLAGS MAPI_NEW_SESSION = 0x00000002;       // logon: a new session, not a shared one
inline constexpr FLAGS MAPI_DIALOG = 0x00000008;            // send, address: show a dialog
inline constexpr FLAGS MAPI_UNREAD_ONLY = 0x00000020;       // find-next: unread messages only
inline constexpr FLAGS MAPI_USE_DEFAULT = 0x00000040;       // logon: the default profile
inline constexpr FLAGS MAPI_ENVELOPE_ONLY = 0x00000040;     // read: the header only
inline constexpr FLAGS MAPI_PEEK = 0x00000080;              // read: do not mark the message read
inline constexpr FLAGS MAPI_GUARANTEE_FIFO = 0x00000100;    // find-next: in order of receipt
inline constexpr FLAGS MAPI_BODY_AS_FILE = 0x00000200;      // read: the text as the first attachment's file
inline constexpr FLAGS MAPI_AB_NOMODIFY = 0x00000400;       // address, details: read-only
inline constexpr FLAGS MAPI_SUPPRESS_ATTACH = 0x00000800;   // read: no attachments
inline constexpr FLAGS MAPI_FORCE_DOWNLOAD = 0x00001000;    // logon: fetch new mail first
inline constexpr FLAGS MAPI_LONG_MSGID = 0x00004000;        // find-next, save: identifiers up to 512 characters

// Result codes. 7 is not assigned.
inline constexpr ULONG SUCCESS_SUCCESS = 0;
inline constexpr ULONG MAPI_USER_ABORT = 1;
inline constexpr ULONG MAPI_E_FAILURE = 2;
inline constexpr ULONG MAPI_E_LOGON_FAILURE = 3;
inline constexpr ULONG MAPI_E_DISK_FULL = 4;
inline constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr ULONG MAPI_E_ACCESS_DENIED = 6;
inline constexpr ULONG MAPI_E_TOO_MANY_SESSIONS = 8;
inline constexpr ULONG MAPI_E_TOO_MANY_FILES = 9;
inline constexpr ULONG MAPI_E_TOO_MANY_RECIPIENTS = 10;
inline constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr ULONG MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr ULONG MAPI_E_ATTACHMENT_WRITE_FAILURE = 13;
inline constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr ULONG MAPI_E_BAD_RECIPTYPE = 15;
inline constexpr ULONG MAPI_E_NO_MESSAGES = 16;
inline constexpr ULONG MAPI_E_INVALID_MESSAGE = 17;
inline constexpr ULONG MAPI_E_TEXT_TOO_LARGE = 18;
inline constexpr ULONG MAPI_E_INVALID_SESSION = 19;
inline constexpr ULONG MAPI_E_TYPE_NOT_SUPPORTED = 20;
inline constexpr ULONG MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr ULONG MAPI_E_MESSAGE_IN_USE = 22;
inline constexpr ULONG MAPI_E_NETWORK_FAILURE = 23;
inline constexpr ULONG MAPI_E_INVALID_EDITFIELDS = 24;
inline constexpr ULONG MAPI_E_INVALID_RECIPS = 25;
inline constexpr ULONG MAPI_E_NOT_SUPPORTED = 26;

// Sizes of the message-identifier buffers: a long identifier (MAPI_LONG_MSGID) has up to 512
// characters; without the flag up to 64.
inline constexpr std::size_t kLongMessageIdLength = 512;
inline constexpr std::size_t kShortMessageIdLength = 64;

}  // namespace mapi

// The entry points, by their exported names, in the order the conduit looks them up. ulUIParam is
// the parent window (0: none); every ulReserved is 0. Memory a provider returns (MAPIReadMail's
// message, MAPIResolveName's and MAPIAddress's recipients) is released with MAPIFreeBuffer.
extern "C" {
using LPMAPILOGON = mapi::ULONG (*)(mapi::ULONG_PTR ulUIParam, mapi::LPSTR lpszProfileName,
                                    mapi::LPSTR lpszPassword, mapi::FLAGS flFlags, mapi::ULONG ulReserved,
                                    mapi::LPLHANDLE lplhSession);
using LPMAPILOGOFF = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam, mapi::FLAGS flFlags,
                                     mapi::ULONG ulReserved);
using LPMAPISENDMAIL = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                       mapi::lpMapiMessage lpMessage, mapi::FLAGS flFlags, mapi::ULONG ulReserved);
using LPMAPISENDDOCUMENTS = mapi::ULONG (*)(mapi::ULONG_PTR ulUIParam, mapi::LPSTR lpszDelimChar,
                                            mapi::LPSTR lpszFilePaths, mapi::LPSTR lpszFileNames,
                                            mapi::ULONG ulReserved);
// lpszMessageID receives the found identifier (a buffer of 513 bytes with MAPI_LONG_MSGID, else 65).
using LPMAPIFINDNEXT = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                       mapi::LPSTR lpszMessageType, mapi::LPSTR lpszSeedMessageID,
                                       mapi::FLAGS flFlags, mapi::ULONG ulReserved, mapi::LPSTR lpszMessageID);
using LPMAPIREADMAIL = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                       mapi::LPSTR lpszMessageID, mapi::FLAGS flFlags, mapi::ULONG ulReserved,
                                       mapi::lpMapiMessage* lppMessage);
using LPMAPISAVEMAIL = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                       mapi::lpMapiMessage lpMessage, mapi::FLAGS flFlags, mapi::ULONG ulReserved,
                                       mapi::LPSTR lpszMessageID);
using LPMAPIDELETEMAIL = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                         mapi::LPSTR lpszMessageID, mapi::FLAGS flFlags, mapi::ULONG ulReserved);
using LPMAPIFREEBUFFER = mapi::ULONG (*)(mapi::LPVOID pv);
using LPMAPIADDRESS = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam, mapi::LPSTR lpszCaption,
                                      mapi::ULONG nEditFields, mapi::LPSTR lpszLabels, mapi::ULONG nRecips,
                                      mapi::lpMapiRecipDesc lpRecips, mapi::FLAGS flFlags, mapi::ULONG ulReserved,
                                      mapi::LPULONG lpnNewRecips, mapi::lpMapiRecipDesc* lppNewRecips);
using LPMAPIDETAILS = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                      mapi::lpMapiRecipDesc lpRecip, mapi::FLAGS flFlags, mapi::ULONG ulReserved);
using LPMAPIRESOLVENAME = mapi::ULONG (*)(mapi::LHANDLE lhSession, mapi::ULONG_PTR ulUIParam,
                                          mapi::LPSTR lpszName, mapi::FLAGS flFlags, mapi::ULONG ulReserved,
                                          mapi::lpMapiRecipDesc* lppRecip);
}

namespace mapi {

// The exported names, in lookup order (LoadSimpleMapi asks for them in this order).
inline constexpr const char* kEntryPointNames[] = {
    "MAPILogon",    "MAPILogoff",     "MAPISendMail",   "MAPISendDocuments", "MAPIFindNext",    "MAPIReadMail",
    "MAPISaveMail", "MAPIDeleteMail", "MAPIFreeBuffer", "MAPIAddress",       "MAPIDetails",     "MAPIResolveName",
};
inline constexpr std::size_t kEntryPointCount = sizeof kEntryPointNames / sizeof kEntryPointNames[0];
static_assert(kEntryPointCount == 12);

// The layout of the binary interface above: natural alignment, 32-bit ULONG, pointer-wide handles.
static_assert(sizeof(ULONG) == 4 && sizeof(FLAGS) == 4);
static_assert(sizeof(LHANDLE) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(MapiFileDesc) == 40);
static_assert(offsetof(MapiFileDesc, flFlags) == 4);
static_assert(offsetof(MapiFileDesc, nPosition) == 8);
static_assert(offsetof(MapiFileDesc, lpszPathName) == 16);
static_assert(offsetof(MapiFileDesc, lpszFileName) == 24);
static_assert(offsetof(MapiFileDesc, lpFileType) == 32);
static_assert(sizeof(MapiRecipDesc) == 40);
static_assert(offsetof(MapiRecipDesc, ulRecipClass) == 4);
static_assert(offsetof(MapiRecipDesc, lpszName) == 8);
static_assert(offsetof(MapiRecipDesc, lpszAddress) == 16);
static_assert(offsetof(MapiRecipDesc, ulEIDSize) == 24);
static_assert(offsetof(MapiRecipDesc, lpEntryID) == 32);
static_assert(sizeof(MapiMessage) == 96);
static_assert(offsetof(MapiMessage, lpszSubject) == 8);
static_assert(offsetof(MapiMessage, lpszNoteText) == 16);
static_assert(offsetof(MapiMessage, lpszMessageType) == 24);
static_assert(offsetof(MapiMessage, lpszDateReceived) == 32);
static_assert(offsetof(MapiMessage, lpszConversationID) == 40);
static_assert(offsetof(MapiMessage, flFlags) == 48);
static_assert(offsetof(MapiMessage, lpOriginator) == 56);
static_assert(offsetof(MapiMessage, nRecipCount) == 64);
static_assert(offsetof(MapiMessage, lpRecips) == 72);
static_assert(offsetof(MapiMessage, nFileCount) == 80);
static_assert(offsetof(MapiMessage, lpFiles) == 88);
#elif UINTPTR_MAX == 0xFFFFFFFFu
// A 32-bit build has no padding at all: every field is 4 bytes wide.
static_assert(sizeof(MapiFileDesc) == 24);
static_assert(offsetof(MapiFileDesc, lpszPathName) == 12);
static_assert(offsetof(MapiFileDesc, lpFileType) == 20);
static_assert(sizeof(MapiRecipDesc) == 24);
static_assert(offsetof(MapiRecipDesc, lpszName) == 8);
static_assert(offsetof(MapiRecipDesc, lpEntryID) == 20);
static_assert(sizeof(MapiMessage) == 48);
static_assert(offsetof(MapiMessage, flFlags) == 24);
static_assert(offsetof(MapiMessage, lpOriginator) == 28);
static_assert(offsetof(MapiMessage, nRecipCount) == 32);
static_assert(offsetof(MapiMessage, lpFiles) == 44);
#endif

}  // namespace mapi
