/*
 * Keeps up to three keyed byte blocks in the run state and moves them between the PIN pad and the
 * PC in portions. As the slave, slvBigDataDevice sends each request to one of three paths: writes
 * append to a block through termAddBigDataPortions and termSetBigData, reads are answered from a
 * block at an offset, and close may save a block to a file and then frees it. As the master,
 * termReadBigData pulls portions until it has the total and then sends a close, and
 * termWriteBigDataThrough pushes a stored block out in portions and then frees it. Each portion
 * body starts with a 26-byte header: a 16-byte key, the offset at 16, the portion length at 20 and
 * the total at 22.
 */
#include "molvex/services/big_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/result_codes.h"
#include "molvex/link/message_link.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/file_handles.h"
#include "molvex/services/file_service.h"
#include "molvex/services/master_call.h"
#include "molvex/services/slave_devices.h"
#include "pc/report.h"
#include "molvex/platform/run_state.h"

namespace {

struct Entry {
  // An entry is free when its key is empty; Find rejects an empty key, so a free entry never
  // matches a lookup.
  std::string key;  // empty: free
  std::vector<uint8_t> data;
};

struct BigDataPart {
  static constexpr RunPart kSlot = RunPart::kBigData;
  Entry entries[kBigDataEntries];
};

Entry* Entries() { return RunPartOf<BigDataPart>().entries; }

// Compares whole keys across every entry in order and returns the first match.
Entry* Find(const std::string& key) {
  if (key.empty()) return nullptr;
  for (Entry& e : RunPartOf<BigDataPart>().entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

void Free(Entry& e) {
  e.key.clear();
  e.data.clear();
  // clear() alone keeps the capacity, so a freed block of 60 KB would still hold its memory;
  // shrink_to_fit asks for it to be released.
  e.data.shrink_to_fit();
}

// Keys travel as exactly 16 bytes with no terminator when full, so the read stops at the first
// zero or after 16 bytes, whichever comes first.
std::string KeyOf(const uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), kBigDataKeySize));
}

std::string KeyOf(uint32_t a, uint32_t b) {
  char key[kBigDataKeySize + 1];
  termCreateBigDataKey(a, b, key);
  return key;
}

// Always writes exactly 16 bytes: a shorter key is padded with zeros and a longer one is cut, so
// the fixed offsets 16, 20 and 22 stay in place.
void PutKey(std::vector<uint8_t>& body, const std::string& key) {
  uint8_t bytes[kBigDataKeySize] = {};
  std::memcpy(bytes, key.data(), std::min<size_t>(key.size(), kBigDataKeySize));
  body.insert(body.end(), bytes, bytes + kBigDataKeySize);
}

void PutDword(std::vector<uint8_t>& body, uint32_t v) {
  uint8_t b[4];
  common::DWORD_MSB(v, b);
  body.insert(body.end(), b, b + 4);
}

// Answering the PIN pad's read: what remains from the offset, at most one portion.
uint16_t AnswerRead(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  *status = kResultOk;
  // Fewer than 20 bytes cannot hold the key and the offset. This case, like an unknown key, gives
  // an empty reply with an OK status, and termReadBigData treats an empty reply as the end.
  if (request.length() < 20) return 0;
  const Entry* e = Find(KeyOf(request.body()));
  if (e == nullptr) return 0;
  const uint32_t offset = request.dword(16);
  const uint32_t total = static_cast<uint32_t>(e->data.size());
  // Worked example with a total of 100000: offset 0 gives 63488, offset 63488 gives 36512, and
  // offset 100000 or beyond gives 0, which leaves only the header. The maximum of 0xF800 keeps the
  // portion within 16 bits.
  const uint32_t portion = offset < total ? std::min(total - offset, kBigDataMaxPortion) : 0;
  uint8_t* out = reply.Reserve(kBigDataBodyHeader + portion);
  if (out == nullptr) {
    *status = kResultBadData;
    return 0;
  }
  // The reply echoes the key and the offset and adds the portion length and the total, so the
  // master can store the portion and advance the offset from the reply alone.
  std::memcpy(out, request.body(), kBigDataKeySize);
  common::DWORD_MSB(offset, out + 16);
  common::WORD_MSB(static_cast<uint16_t>(portion), out + 20);
  common::DWORD_MSB(total, out + 22);
  if (portion > 0) std::memcpy(out + kBigDataBodyHeader, e->data.data() + offset, portion);
  return static_cast<uint16_t>(kBigDataBodyHeader + portion);
}

// The close body: a file name of 64 bytes and the key, or a packet body whose
// portion length is the length of the name that follows it.
uint16_t Close(const CmdPacketView& request) {
  const uint16_t b = request.length();
  const uint8_t* body = request.body();
  std::string key;
  std::string name;
  // An 80-byte body is the form that termCloseBigData sends: a zero-padded name in the first 64
  // bytes and then the key.
  if (b == kBigDataCloseBody) {
    name.assign(reinterpret_cast<const char*>(body), strnlen(reinterpret_cast<const char*>(body), 64));
    key = KeyOf(body + 64);
  } else if (b >= 16) {
    key = KeyOf(body);
    // In the portion-shaped form the name length is the word at 20. It is clipped to the bytes
    // after the header, and the name stops at its first zero. Example: with b = 36 and a word of
    // 40, at most 10 name bytes are read.
    const uint32_t nameLength = b >= 22 ? request.word(20) : 0;
    if (nameLength > 0 && b >= kBigDataBodyHeader) {
      const uint32_t n = std::min<uint32_t>(nameLength, b - kBigDataBodyHeader);
      name.assign(reinterpret_cast<const char*>(body + kBigDataBodyHeader),
                  strnlen(reinterpret_cast<const char*>(body + kBigDataBodyHeader), n));
    }
  } else {
    return kResultRefused;
  }
  uint16_t status = kResultOk;
  // With no name, the close only frees the block. The entry is freed even when saving failed, so a
  // failed save cannot be retried under the same key.
  if (!name.empty()) status = termSaveBigData(key.c_str(), name.c_str());
  termFreeBigDataOnkey(key.c_str());
  return status;
}

}  // namespace

void termCreateBigDataKey(uint32_t a, uint32_t b, char key[kBigDataKeySize + 1]) {
  std::snprintf(key, kBigDataKeySize + 1, "%08X%08X", a, b);
}

bool termSetBigData(const char* key, const uint8_t* bytes, uint32_t count, uint32_t offset) {
  // Each of key, bytes and count must be present and non-empty, or nothing is stored.
  if (key == nullptr || key[0] == '\0' || count == 0 || bytes == nullptr) return false;
  const std::string k(key, strnlen(key, kBigDataKeySize));
  for (uint32_t i = 0; i < kBigDataEntries; ++i) {
    Entry& e = Entries()[i];
    // Each entry is checked in order. A free slot is taken by an offset-0 portion before later
    // entries are compared with the key.
    if (offset == 0 && e.key.empty()) {
      e.key = k;
      e.data.assign(bytes, bytes + count);
      return true;
    }
    if (e.key == k) {
      // Portions come in order; one that does not start where the block ends is dropped.
      if (offset != e.data.size()) return false;
      e.data.insert(e.data.end(), bytes, bytes + count);
      return true;
    }
    // This is reached only when no entry was free or matching up to the last one. An offset-0
    // portion then evicts all three blocks and takes entry 0. A later portion of an unknown key
    // falls through and returns false.
    if (i == kBigDataEntries - 1 && offset == 0) {
      termClearBigData();
      Entries()[0].key = k;
      Entries()[0].data.assign(bytes, bytes + count);
      return true;
    }
  }
  return false;
}

bool termAddBigData(uint32_t a, uint32_t b, const uint8_t* bytes, uint32_t count) {
  return termSetBigData(KeyOf(a, b).c_str(), bytes, count, 0);
}

bool termAddBigDataPortions(const uint8_t* body, uint32_t length) {
  // The portion length must be non-zero and must fit in the bytes after the 26-byte header. The
  // total at 22 is not checked here.
  if (body == nullptr || length < kBigDataBodyHeader) return false;
  const uint32_t portion = common::MSB_WORD(body + 20);
  if (portion == 0 || portion > length - kBigDataBodyHeader) return false;
  return termSetBigData(KeyOf(body).c_str(), body + kBigDataBodyHeader, portion, common::MSB_DWORD(body + 16));
}

const std::vector<uint8_t>* termFindBigDataForKey(const char* key) {
  if (key == nullptr) return nullptr;
  const Entry* e = Find(std::string(key, strnlen(key, kBigDataKeySize)));
  return e != nullptr ? &e->data : nullptr;
}

void termFreeBigDataOnkey(const char* key) {
  if (key == nullptr) return;
  if (Entry* e = Find(std::string(key, strnlen(key, kBigDataKeySize)))) Free(*e);
}

void termClearBigData() {
  for (Entry& e : RunPartOf<BigDataPart>().entries) Free(e);
}

uint16_t termSaveBigData(const char* key, const char* fileName) {
  const std::vector<uint8_t>* block = termFindBigDataForKey(key);
  // The block must exist and the name must pass slvIsStoreFileName before anything is erased.
  if (block == nullptr || fileName == nullptr || !slvIsStoreFileName(fileName)) return kResultBadData;
  drvFileErase(fileName);
  const int handle = drvFileOpen(fileName, DRV_FILE_WRITE);
  if (handle == 0) return kResultBadData;
  const uint32_t n = static_cast<uint32_t>(block->size());
  // An empty block writes nothing and still counts as saved, leaving an empty file.
  const bool ok = n == 0 || drvFileWrite(handle, block->data(), n) == n;
  drvFileClose(handle);
  return ok ? kResultOk : kResultBadData;
}

uint16_t slvBigDataDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                          uint16_t* status) {
  switch (operation) {
    case kSlvRead: return AnswerRead(request, reply, status);
    // The write is answered OK whether or not the portion was stored; the sender learns of a gap
    // only from the read or close that follows.
    case kSlvWrite:
      termAddBigDataPortions(request.body(), request.length());
      *status = kResultOk;
      return 0;
    // Close reports its outcome in the status, never in the reply body.
    case kSlvClose: *status = Close(request); return 0;
    default: *status = kResultOk; return 0;
  }
}

// ---------------------------------------------------------------- the PC as master

uint16_t termReadBigData(uint32_t a, uint32_t b) {
  const std::string key = KeyOf(a, b);
  uint32_t offset = 0;
  for (;;) {
    std::vector<uint8_t> body;
    PutKey(body, key);
    PutDword(body, offset);
    // The request carries a zero portion length and a zero total; only the key and the offset
    // matter to AnswerRead.
    body.insert(body.end(), {0, 0});
    PutDword(body, 0);
    MasterReply reply = termMessageOnBigData(kSlvRead, kSlvBigData, body);
    // A non-zero exchange code, a rejected portion or an offset past the total ends with
    // kResultFailure. termAddBigDataPortions rejects a zero-length portion, so a peer that stops
    // sending data cannot keep this loop running.
    if (reply.code != 0) return kResultFailure;
    if (reply.body.empty()) return 0;
    if (!termAddBigDataPortions(reply.body.data(), static_cast<uint32_t>(reply.body.size()))) return kResultFailure;
    // Worked example with a total of 70000: the first reply holds 63488 bytes, and 63488 < 70000,
    // so the loop goes on. The second holds 6512, the offset reaches 70000 and equals the total,
    // so a close without a name is sent and the peer frees its copy.
    offset += common::MSB_WORD(reply.body.data() + 20);
    const uint32_t total = common::MSB_DWORD(reply.body.data() + 22);
    if (offset < total) continue;
    if (offset > total) return kResultFailure;
    termCloseBigData(a, b, nullptr);
    return 0;
  }
}

uint16_t termWriteBigData(uint32_t a, uint32_t b) {
  return termWriteBigDataThrough(a, b, [](uint8_t operation, uint8_t device, const std::vector<uint8_t>& body) {
    return termMessageOnBigData(operation, device, body).code;
  });
}

uint16_t termWriteBigDataThrough(uint32_t a, uint32_t b, const BigDataSender& send) {
  const std::string key = KeyOf(a, b);
  Entry* e = Find(key);
  // An unknown key sends nothing and returns 0, which callers cannot tell apart from a successful
  // transfer.
  if (e == nullptr) return 0;
  uint16_t result = 0;
  const uint32_t total = static_cast<uint32_t>(e->data.size());
  // An empty block is reported as 99 without sending, and it is still freed below.
  if (total == 0) result = 99;
  for (uint32_t offset = 0; result == 0 && offset < total;) {
    // Example: a total of 70000 is sent as 63488 bytes at offset 0 and then 6512 bytes at offset
    // 63488. Sending stops at the first portion that the peer does not answer with 0.
    const uint32_t n = std::min(total - offset, kBigDataMaxPortion);
    std::vector<uint8_t> body;
    body.reserve(kBigDataBodyHeader + n);
    PutKey(body, key);
    PutDword(body, offset);
    body.insert(body.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    PutDword(body, total);
    body.insert(body.end(), e->data.begin() + offset, e->data.begin() + offset + n);
    if (send(kSlvWrite, kSlvBigData, body) != 0) result = 99;
    offset += n;
  }
  // The local block is freed whether the transfer succeeded or not. No close is sent here.
  Free(*e);
  return result;
}

uint16_t termCloseBigData(uint32_t a, uint32_t b, const char* fileName) {
  std::vector<uint8_t> body(64, 0);
  // At most 63 name bytes are copied into the 64 zeroed bytes, so the name always ends with a
  // zero. A null name makes the close a plain free on the peer.
  if (fileName != nullptr) std::memcpy(body.data(), fileName, strnlen(fileName, 63));
  PutKey(body, KeyOf(a, b));
  return termMessageOnBigData(kSlvClose, kSlvBigData, body).code;
}

uint16_t masterMerchantChequeSend(int8_t port, uint32_t value, const char* text, size_t length) {
  std::vector<uint8_t> head;
  // The head is 9 bytes: the value, then the text length at offset 4, which
  // slvMerchantChequeDevice reads as the expected count, then a zero byte.
  PutDword(head, value);
  PutDword(head, static_cast<uint32_t>(length));
  head.push_back(0);
  // A non-zero exchange code is passed through. Otherwise the first big-endian dword of the answer
  // is the device's result, and a result above 0xFFFF becomes 99.
  auto result = [](const MasterReply& r) -> uint16_t {
    if (r.code != 0) return r.code;
    if (r.body.size() < 4) return kResultMalformedAnswer;
    const uint32_t value = common::MSB_DWORD(r.body.data());
    return value <= 0xFFFF ? static_cast<uint16_t>(value) : 99;
  };
  const uint16_t opened = result(MasterCall(port, kSlvOpen, kSlvMerchantCheque, head, kMasterReplySeconds));
  // If the open fails, nothing is written and no close is sent.
  if (opened != 0) return opened;
  uint16_t failed = 0;
  // Example: 2500 bytes go out as 1024, 1024 and 452. The first failing piece stops the writes,
  // and a null text sends none.
  for (size_t at = 0; text != nullptr && at < length && failed == 0; at += 1024) {
    const size_t n = std::min<size_t>(1024, length - at);
    std::vector<uint8_t> piece(text + at, text + at + n);
    failed = result(MasterCall(port, kSlvWrite, kSlvMerchantCheque, piece, kMasterReplySeconds));
  }
  // Close is sent even after a failed write. The write failure takes priority over the close
  // result.
  const uint16_t closed = result(MasterCall(port, kSlvClose, kSlvMerchantCheque, head, kMasterReplySeconds));
  return failed != 0 ? failed : closed;
}
