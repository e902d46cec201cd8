// File operations on Windows paths (mapped through the prefix, names matched without regard to case).
#pragma once

namespace win {

// Deletes the file; true when it was deleted. false for a null or empty path, a missing file or a
// folder (Windows deletes only files).
bool DeleteFile(const char* windowsPath);
// Copies the file, overwriting the target unless failIfExists; true on success. The copy is written
// beside the target and renamed into place, so the target is never left half-written. false (target
// untouched) when the source is missing or a folder, the target's folder is missing, the target is a
// folder, or failIfExists and the target exists. The copy keeps the source's permissions. The new
// files of earlier copies to the target that a crashed process left behind are removed.
bool CopyFile(const char* fromWindowsPath, const char* toWindowsPath, bool failIfExists);
// Puts the contents of the replacement file in place of the replaced one, in one step, as the replaced
// file: a link is followed and its target replaced (the link stays), and the file keeps its permission
// bits, owner and group. The new contents are written beside that target, synced and renamed over it;
// the replacement file is then removed. false, with both files untouched, when either file is missing
// or a folder, or the new contents cannot be written or given the file's owner and group (a file of
// another user would otherwise change hands).
bool ReplaceFile(const char* replacedWindowsPath, const char* replacementWindowsPath);
// True when both paths name the same file: the same host path once mapped (names matched without
// regard to case), or two names of one existing file (a link). false when either path is null or empty.
bool SameFile(const char* windowsPathA, const char* windowsPathB);
// True when the path names an existing file (not a folder).
bool FileExists(const char* windowsPath);

}  // namespace win
