/*
 * Serves the PIN pad's requests on the PC file store, with all state held in the shared
 * slvState().file. An open closes any earlier file, records the storage letter, announced size and
 * name, and answers with the file's length and SHA-1. In mode 'W' the file is erased first. A read
 * opens, seeks and closes the file on each call. A write reuses the handle kept in the state,
 * reopening it when it is 0, and closes it after each "R" write or after a short write. Every path
 * goes through Usable, so a name refused at open also blocks later reads and writes.
 */
#include "molvex/services/file_service.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "molvex/platform/file_handles.h"
#include "molvex/services/slave_devices.h"
#include "molvex/services/slave_state.h"
#include "sha1.h"
#include "common/result_codes.h"

namespace {

// Writes need more than this much free space (in KB).
constexpr uint32_t kMinFreeKb = 4;
// The open reply is a 4-byte big-endian length followed by the digest: 24 bytes for SHA-1's
// 20-byte digest.
constexpr uint32_t kOpenReplySize = 4 + TSha1::kDigestSize;
constexpr uint32_t kHashChunk = 4096;

// The file may be opened at all: a known storage letter and a name that
// stays inside the store.
bool Usable(const SlaveFileService& file) {
  return slvIsStorageLetter(file.storage) && !file.nameRefused && slvIsStoreFileName(file.name);
}

// A handle of 0 means no file is open, so resetting it makes the next Write open the file again.
void CloseCurrent(SlaveFileService& file) {
  if (file.handle != 0) drvFileClose(file.handle);
  file.handle = 0;
}

// Length and SHA-1 of the whole file; an empty content when it cannot be read.
void Fingerprint(const SlaveFileService& file, uint8_t out[kOpenReplySize]) {
  TSha1 sha;
  uint32_t length = 0;
  int handle = Usable(file) ? drvFileOpen(file.name.c_str(), DRV_FILE_READ) : 0;
  if (handle != 0) {
    uint8_t chunk[kHashChunk];
    for (;;) {
      uint32_t got = drvFileRead(handle, chunk, sizeof chunk);
      if (got == 0) break;
      sha.AddData(chunk, got);
      length += got;
    }
    drvFileClose(handle);
  }
  common::DWORD_MSB(length, out);
  sha.FinalizeInto(out + 4);
}

// Body layout: byte 0 is the storage letter, byte 1 the mode, bytes 2–5 the announced size, and
// the name starts at byte 6. A body under 7 bytes cannot hold a name and returns at once.
uint16_t Open(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  const uint16_t b = request.length();
  if (b < 7) return 0;
  SlaveFileService& file = slvState().file;
  // A file left open by the previous request is closed before its state is overwritten.
  CloseCurrent(file);
  file.storage = static_cast<char>(request.byte(0));
  const char mode = static_cast<char>(request.byte(1));
  file.announcedSize = request.dword(2);
  const char* name = reinterpret_cast<const char*>(request.body()) + 6;
  // The name ends at the first zero byte or at the shorter of the body's remainder and
  // kFileServiceNameMax. For example, b = 10 allows at most 4 name bytes.
  file.name.assign(name, strnlen(name, std::min<size_t>(b - 6u, kFileServiceNameMax)));
  // A name that leaves the store is refused here and stays refused: no later
  // read or write may reach it either.
  file.nameRefused = !slvIsStoreFileName(file.name);
  if (file.nameRefused) {
    *status = kResultNotCompleted;
    return 0;
  }
  // After the erase, the fingerprint below reports length 0. The erase happens only under a known
  // storage letter.
  if (mode == 'W' && slvIsStorageLetter(file.storage)) drvFileErase(file.name.c_str());
  uint8_t body[kOpenReplySize];
  Fingerprint(file, body);
  *status = kResultOk;
  return slvPutBody(reply, body, sizeof body, status) ? sizeof body : 0;
}

// Body layout: bytes 0–3 are the offset and bytes 4–7 the count. The offset is clamped to the file
// length and the count to what remains and to kMaxBody. For example, a 100-byte file with offset
// 90 and count 50 gives 10 bytes.
uint16_t Read(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  if (request.length() <= 7) return 0;
  SlaveFileService& file = slvState().file;
  int handle = Usable(file) ? drvFileOpen(file.name.c_str(), DRV_FILE_READ) : 0;
  if (handle == 0) {
    *status = kResultNotCompleted;
    return 0;
  }
  const uint32_t length = drvFileGetLength(handle);
  const uint32_t offset = std::min(request.dword(0), length);
  uint32_t count = std::min(request.dword(4), length - offset);
  count = std::min(count, LongMessageCmdPacketShell::kMaxBody);
  // A count of 0 skips Reserve, and the fallback below then clamps it to 0 again, so nothing is
  // read.
  uint8_t* out = count > 0 ? reply.Reserve(count) : nullptr;
  if (out == nullptr) {
    // The reply cannot grow: answer what fits into the room it has.
    count = std::min(count, reply.Room());
    out = reply.body();
  }
  uint32_t got = 0;
  if (count > 0) {
    drvFileSeek(handle, offset);
    got = drvFileRead(handle, out, count);
  }
  drvFileClose(handle);
  *status = kResultOk;
  return static_cast<uint16_t>(got);
}

// Body layout: bytes 0–3 are the position, followed by the data. A position past the end is
// clamped to the file length, so the file never gets a gap.
uint16_t Write(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  const uint16_t b = request.length();
  if (b <= 4) return 0;
  if (drvGetDiskFreeSpace() <= kMinFreeKb) {
    *status = kResultBadData;
    return 0;
  }
  SlaveFileService& file = slvState().file;
  if (file.handle == 0 && Usable(file)) file.handle = drvFileOpen(file.name.c_str(), DRV_FILE_READ | DRV_FILE_WRITE);
  if (file.handle == 0) {
    *status = kResultNotCompleted;
    return 0;
  }
  const uint32_t count = b - 4u;
  const uint32_t position = std::min(request.dword(0), drvFileGetLength(file.handle));
  drvFileSeek(file.handle, position);
  const uint32_t written = drvFileWrite(file.handle, request.body() + 4, count);
  // "R" files are closed after every write and reopened by the next one; "F" keeps its handle
  // open.
  if (file.storage == 'R') CloseCurrent(file);
  if (written != count) {
    CloseCurrent(file);
    *status = kResultNotCompleted;
    return 0;
  }
  uint8_t body[4];
  // The reply is the new end position, e.g. position 1000 plus 200 bytes gives 1200.
  common::DWORD_MSB(position + count, body);
  *status = kResultOk;
  return slvPutBody(reply, body, sizeof body, status) ? sizeof body : 0;
}

}  // namespace

bool slvIsStorageLetter(char letter) { return letter == 'F' || letter == 'R'; }

// Checks every piece between slashes, including the empty one after a trailing slash; start then
// passes size and ends the loop. "a/../b" fails on its middle piece, while "a/./b" and "..x" pass.
bool slvIsStoreFileName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void slvCloseFileService() { CloseCurrent(slvState().file); }

uint16_t slvPcFileDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                         uint16_t* status) {
  switch (operation) {
    case kSlvOpen: return Open(request, reply, status);
    case kSlvRead: return Read(request, reply, status);
    case kSlvWrite: return Write(request, reply, status);
    // Clearing the storage letter makes Usable fail until the next open sets one.
    case kSlvClose: {
      SlaveFileService& file = slvState().file;
      CloseCurrent(file);
      file.storage = 0;
      drvFileSelectFlash(0);
      *status = kResultOk;
      return 0;
    }
    default:
      *status = kResultOk;
      return 0;
  }
}
