// Raw parameter files: one fixed-size binary record and nothing else (no
// header, no checksum), read and written whole. Names are used as given
// (relative to the current folder unless absolute).
#pragma once

#include <cstdint>
#include <vector>

namespace common {

// Size 0 deletes the file. Otherwise the file is replaced with size bytes in
// one step, as auxReplaceFileDurably does: a failed write leaves the old file
// whole. Returns the number of bytes written (0 on failure, errno then says why).
uint32_t auxSaveParamsByName(const char* name, uint32_t size, const void* record);
// The same with extra open(2) flags (O_SYNC, for example) added to the creation
// of the new file.
uint32_t auxDoSaveParamsByName(const char* name, uint32_t size, const void* record, int32_t openFlags);

// Replaces the file with size bytes so that a crash or a power loss at any
// moment leaves either the old file or the whole new one, never a missing or
// cut file: the bytes go to "<name>~" beside it (a stale one from an earlier
// crash is overwritten), are flushed to disk and renamed over the name, and the
// folder is flushed so the rename itself survives. Returns 0 or the errno of
// the step that failed; on failure the temporary is removed and the old file
// is untouched.
int auxReplaceFileDurably(const char* name, const void* bytes, uint32_t size, uint32_t mode = 0666);

// Gives the file "from" the name "to" in one step, replacing a file of that
// name: the content of "from" is flushed to disk first and the folder of "to"
// after the rename, so that a crash at any moment leaves under "to" either the
// old file or the whole new one. Returns 0 or the errno of the step that
// failed; on failure both files are as they were.
int auxRenameDurably(const char* from, const char* to);

// Reads min(size, file length) bytes into record; size 0 reads the whole file,
// so record must then hold the whole file (prefer auxLoadParamsFile). Returns
// the number of bytes read, 0 when the file cannot be opened or is not a
// regular file (errno EINVAL).
uint32_t auxLoadParamsByName(const char* name, uint32_t size, void* record);
// The whole file into bytes; false when it cannot be opened or read.
bool auxLoadParamsFile(const char* name, std::vector<uint8_t>& bytes);

}  // namespace common
