// Path and text helpers of the configuration program: the program directory from the App Paths
// entry, the settings and string file paths, the [Setup] texts and the User's Guide command.
//
// Every path and the command line live in buffers of kPathBufferSize characters (255 and the zero).
// A value that does not fit is refused, never cut: a cut path would name another file, which a save
// would then create or overwrite. So an App Paths value of more than 255 characters reads as no
// directory (as a missing value does); a settings or string file path that would pass 255 characters
// is left empty, which reads as a missing file and is never written; and a User's Guide command line
// that would pass 255 characters is not run.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kPathBufferSize = 256;
inline constexpr size_t kProfileBufferSize = 8192;

extern char SettingsFilePath[kPathBufferSize];
extern char StringFilePath[kPathBufferSize];

// Writes the program directory (ending in a backslash) into buffer, or the empty string when the App
// Paths entry cannot be opened with full access, has no Path value, or one without a backslash.
void GetProgramDirectory(char* buffer);

// SettingsFilePath = program directory + "tervano.ini" (empty when that would not fit).
void BuildSettingsPath();

// StringFilePath = program directory + the value of StringFile in [mail10] of the settings file
// (default "tervstr.ini"), appended as it stands (empty when that would not fit).
void BuildStringFilePath();

// Entry n of section [Setup] of the string file, or "String not found!".
std::string LoadSetupString(int n);

// Starts the WordPad stand-in on "Tervano Mail.doc" of the program directory through the command
// interpreter and waits for it; the outcome is not reported.
void OpenUsersGuide();

// Appends tail to the text in buffer (of kPathBufferSize). When the result would not fit, the buffer
// becomes empty and the answer is false.
bool AppendPath(char* buffer, const char* tail);

// "" when `tervano setup` has made the prefix (the App Paths entry names a program directory), else
// the one message a start before it shows: run `tervano setup`.
std::string NotSetUpMessage();

// The number at the start of text as the C library's atoi reads it (blanks, a sign, digits; anything
// else ends it; no digits give 0); a value past the int range saturates instead of overflowing.
int AsciiToInt(const char* text);
