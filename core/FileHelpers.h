#pragma once
// The program's file-system functions beside CChecksumFile. Paths separate with a backslash.
#include <memory>

#include "core/StringEx.h"
#include "platform/File.h"
#include "platform/Types.h"

// True when a search for path (wildcards allowed) finds at least one entry.
bool FileExists(const CStringEx& path);
bool HasMatchingFile(const CStringEx& path);
// True when path names a folder.
bool DirectoryExists(const CStringEx& path);
// Creates the folder and every missing parent; a trailing backslash is ignored, and a path
// of fewer than 3 characters or without a backslash creates nothing.
void CreatePath(const CStringEx& path);
// The text before the last backslash; the whole text when there is none.
CStringEx GetParentPath(const CStringEx& path);
// Deletes the files of folder matching pattern (failures, such as a matching folder, are
// passed over); with removeFolder, then removes the folder if it is empty.
void DeleteFiles(const CStringEx& folder, const CStringEx& pattern, bool removeFolder);
// Whole length of folder + name; 0 when it does not exist or cannot be opened.
u32 GetFileLength(const CStringEx& name, const CStringEx& folder);
// Raw files of folder + name + extension, written through CChecksumFile (a new file
// replaces the old one only when written whole). True when all n bytes were written.
bool WriteBufferToFile(const void* buffer, u32 n, const CStringEx& folder, const CStringEx& name,
                       const CStringEx& extension);
// True when the file exists and its first n bytes were read.
bool ReadFileToBuffer(void* buffer, u32 n, const CStringEx& folder, const CStringEx& name,
                      const CStringEx& extension);
// True when the file exists, holds exactly n bytes and all were read.
bool ReadWholeFile(void* buffer, u32 n, const CStringEx& folder, const CStringEx& name, const CStringEx& extension);
// An existing file opened read-write, or with create a new file replacing path atomically:
// it becomes path when its Close succeeds and leaves path as it was otherwise. Null for an
// empty path or a failed open.
std::unique_ptr<platform::File> OpenRawFile(const CStringEx& path, bool create);
