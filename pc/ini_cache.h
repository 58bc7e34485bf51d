// The bytes of the INI files this process reads, kept between reads: a run
// asks for dozens of keys, and the file is read again only when it changed on
// disk (another identity, size or time of change) or this process wrote it.
#pragma once

#include <string>

struct stat;

// The whole file in bytes; false when it is missing, not a regular file,
// cannot be read, or is too large to keep (the caller then reads it itself).
bool IniFileBytes(const char* filename, std::string& bytes);
// Forgets what is kept of filename (after writing it).
void IniFileChanged(const char* filename);
// Test seam: every file status the cache takes passes through filter, so a
// test can show the times of a file system that keeps whole seconds only.
// Null (the start value) leaves them alone; only tests set it.
void SetIniFileTimeFilterForTest(void (*filter)(struct stat&));
