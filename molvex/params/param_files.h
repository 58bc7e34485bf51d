// Pieces shared by the parameter store's files (internal to the layer).
#pragma once

#include <cstdint>
#include <vector>

#include "molvex/platform/file_handles.h"

namespace params {

// A driver file handle that closes itself.
class DrvFile {
 public:
  DrvFile() = default;
  DrvFile(const char* name, uint32_t flags) : handle_(drvFileOpen(name, flags)) {}
  ~DrvFile() { Close(); }
  DrvFile(const DrvFile&) = delete;
  DrvFile& operator=(const DrvFile&) = delete;

  bool Open(const char* name, uint32_t flags) {
    Close();
    handle_ = drvFileOpen(name, flags);
    return handle_ != 0;
  }
  bool IsOpen() const { return handle_ != 0; }
  int handle() const { return handle_; }
  void Close() {
    if (handle_ != 0) drvFileClose(handle_);
    handle_ = 0;
  }
  uint32_t Length() const { return drvFileGetLength(handle_); }
  bool ReadAt(uint32_t position, void* buffer, uint32_t n) {
    return drvFileSeek(handle_, position) == 0 && drvFileRead(handle_, buffer, n) == n;
  }
  bool WriteAt(uint32_t position, const void* bytes, uint32_t n) {
    return drvFileSeek(handle_, position) == 0 && drvFileWrite(handle_, bytes, n) == n;
  }

 private:
  int handle_ = 0;
};

// The whole content of a file; empty when it is missing.
std::vector<uint8_t> ReadWholeFile(const char* name);

// One BER-TLV item inside a byte range that may be longer than the 16-bit
// lists of the TLV module (a whole parameter file).
struct RawItem {
  uint32_t tag = 0;
  uint32_t start = 0;       // first byte of the tag
  uint32_t valueStart = 0;
  uint32_t valueLength = 0;
  uint32_t end = 0;         // one past the value
  bool constructed = false;
};
enum class RawRead { kItem, kEnd, kDamaged };
// Reads the item at pos (zero bytes before it are padding) and moves pos past
// it. kEnd when only padding is left; kDamaged when the item runs past the end
// or its tag or length cannot be read.
RawRead NextRawItem(const uint8_t* bytes, uint32_t length, uint32_t& pos, RawItem& item);

}  // namespace params

// While one exists, the record files and hash indexes are held in memory and
// written back (changed records only) when the outermost one ends.
class ParamsLoadSession {
 public:
  ParamsLoadSession();
  ~ParamsLoadSession();
  ParamsLoadSession(const ParamsLoadSession&) = delete;
  ParamsLoadSession& operator=(const ParamsLoadSession&) = delete;
};
