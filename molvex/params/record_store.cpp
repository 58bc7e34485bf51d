/*
 * Keeps the record store. For each parent tag in the rule table there is a file "<parent>.D" of
 * fixed-size records, each holding a 4-byte head (data length and link) followed by its data. Rule
 * type 3 also has a hash index "<parent>.I" of 8-byte slots. The other types keep their records in
 * one chain that starts at record 0 and follows key order; new records go at the file end and are
 * linked in. Type 3 places records by identity number through the index. RecordFile and HashIndex
 * work on the LoadSession cache while a ParamsLoadSession is open and on the files directly
 * otherwise; the emv* entry points find the rule, open the files and look up or iterate, with the
 * iteration's position carried in EmvRecord.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <set>
#include <vector>

#include "common/byte_order.h"
#include "molvex/params/main_bag.h"
#include "molvex/params/param_files.h"
#include "molvex/params/params.h"
#include "molvex/platform/run_state.h"
#include "pc/report.h"

using common::T_TLV_Buffer;
using common::T_TLV_Item;


namespace {

// One row per parent tag: parent, identity tag, second identity tag, rule type, record size in
// bytes including the 4-byte head, and up to two key parts (tag and byte length) that order the
// records. The type 3 rows have no key parts.
constexpr EmvParentRule kRules[kParentTagRules] = {
    {0xFF01, 0xDF0D, 0x50, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF03, 0x8F, 0xDF01, 0, 300, {{0x8F, 1}, {0xDF01, 5}}},
    {0xFF02, 0xDF0D, 0, 1, 100, {{0xDF0D, 1}, {0, 0}}},
    {0xFF10, 0xDF0B, 0, 3, 200, {{0, 0}, {0, 0}}},
    {0xFF04, 0xDF0D, 0, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF24, 0xDF0B, 0, 3, 790, {{0, 0}, {0, 0}}},
    {0xFF26, 0xDF0B, 0, 1, 790, {{0xDF0B, 4}, {0, 0}}},
    {0xFF30, 0xDF0D, 0, 1, 100, {{0xDF0D, 1}, {0, 0}}},
    {0xFF05, 0xDF0D, 0, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF06, 0xDF0D, 0, 0, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF0F, 0xDF5D, 0, 0, 200, {{0xDF0D, 1}, {0, 0}}},
    {0xFF12, 0xDF0D, 0, 1, 200, {{0xDF0D, 1}, {0, 0}}},
    {0xFF11, 0xDF0D, 0, 4, 200, {{0xDF0D, 1}, {0, 0}}},
    {0xFF16, 0xDF0D, 0, 1, 60, {{0xDF0D, 1}, {0, 0}}},
    {0xFF14, 0xDF0D, 0, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF21, 0xDF0D, 0, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF23, 0xDF0D, 0, 1, 400, {{0xDF0D, 1}, {0, 0}}},
    {0xFF29, 0xDF0B, 0, 3, 790, {{0, 0}, {0, 0}}},
    {0xFF1A, 0xDF8114, 0, 1, 100, {{0xDF8114, 1}, {0, 0}}},
    {0xFF2B, 0xDF0D, 0, 1, 790, {{0xDF0D, 1}, {0, 0}}},
    {0xFF2C, 0xDF816B, 0, 1, 100, {{0xDF816B, 1}, {0, 0}}},
    {0xFF2D, 0xDF0B, 0, 3, 790, {{0, 0}, {0, 0}}},
};

// The longest sort key; key parts that would pass it are cut.
constexpr uint32_t kMaxKey = 31;
constexpr uint32_t kIndexFileSize = kHashFileSlots * 8;
// A fresh index is written with kHashFileSlots slots, but only the first kHashSlots are read and
// probed, so the last slot stays unused.
constexpr uint32_t kIndexMinSize = kHashSlots * 8;
// Marks a free slot and is the failure value of KeyNumber, so an identity whose number is
// 0xFFFFFFFF is never hashed.
constexpr uint32_t kEmptyKey = 0xFFFFFFFF;

std::string FileName(const EmvParentRule& rule, const char* ext) {
  char name[16];
  // Built from the low 16 bits of the parent as four upper-case hex digits: parent 0xFF24 with "I"
  // gives "FF24.I".
  std::snprintf(name, sizeof name, "%04lX.%s", static_cast<unsigned long>(rule.parent & 0xFFFF), ext);
  return name;
}

uint16_t DataRoom(const EmvParentRule& rule) {
  // The data a record can hold is its size less the 4-byte head, capped at kMaxRecordData: a
  // 400-byte FF01 record holds 396 bytes.
  return static_cast<uint16_t>(std::min<uint32_t>(rule.recordSize - 4u, kMaxRecordData));
}

// A list over bytes we only read.
T_TLV_Buffer ListOver(const uint8_t* bytes, uint16_t length) {
  return common::TlvBufferOver(const_cast<uint8_t*>(bytes), length);
}

bool FindIn(const uint8_t* bytes, uint16_t length, uint32_t tag, T_TLV_Item& item) {
  T_TLV_Buffer list = ListOver(bytes, length);
  item.tag = tag;
  return common::FindTag(list, item) == 1;
}

// The sort key of a record's contents: each listed tag's value cut or
// zero-filled to its length; a missing tag counts as a zero-filled value, so
// an instance without it sorts like any other (an FF0F item is stored by its
// own identity tag, whether or not it holds the sort tag). Empty only for a
// rule without a key list.
uint32_t BuildKey(const EmvParentRule& rule, const uint8_t* bytes, uint16_t length, uint8_t* key) {
  uint32_t used = 0;
  for (const auto& part : rule.key) {
    if (part.tag == 0) continue;
    // Each part is cut to what kMaxKey still leaves. For FF03 (8F of 1 byte, DF01 of 5), a record
    // with 8F = 07 and no DF01 gives the 6-byte key 07 00 00 00 00 00.
    const uint32_t n = std::min<uint32_t>(part.length, kMaxKey - used);
    std::memset(key + used, 0, n);
    T_TLV_Item item;
    // A longer value is cut to the part's length; a shorter one leaves zeros after it.
    if (FindIn(bytes, length, part.tag, item)) std::memcpy(key + used, item.value, std::min<uint32_t>(n, item.length));
    used += n;
  }
  return used;
}

bool SameValue(const uint8_t* a, uint16_t aLength, const uint8_t* b, uint16_t bLength, uint32_t tag) {
  T_TLV_Item x;
  T_TLV_Item y;
  const bool inA = FindIn(a, aLength, tag, x);
  const bool inB = FindIn(b, bLength, tag, y);
  if (inA != inB) return false;
  // True when the tag is in neither list, or in both with the same length and bytes.
  return !inA || (x.length == y.length && std::memcmp(x.value, y.value, x.length) == 0);
}

// The 32-bit number of an identity value (1, 2 or 4 bytes, little-endian).
bool KeyNumber(const T_TLV_Item& item, uint32_t& key) {
  // kEmptyKey is the default and counts as failure, so a value whose number equals it is refused
  // too.
  key = common::tlvDoGetTagDWORD(item, kEmptyKey);
  return key != kEmptyKey;
}

// ---------------------------------------------------------------- load session
// A load stores thousands of items; reading the records of a chain walk one
// system call at a time made it quadratic in practice. While a load runs, the
// record files and indexes it touches are held in memory and the changed
// records are written back when the outermost load ends.

struct CachedFile {
  std::vector<uint8_t> bytes;
  // Kept ordered so that FlushFile can join neighbouring numbers into one write.
  std::set<uint32_t> dirty;  // record or slot numbers
  uint32_t unit = 1;         // bytes per record or slot
};

struct LoadSession {
  static constexpr RunPart kSlot = RunPart::kParamStore;
  // The nesting count of ParamsLoadSession; files are cached only while it is above 0.
  int depth = 0;
  // Keyed by file name. Entries last until the outermost session ends or the record files are
  // erased.
  std::map<std::string, CachedFile> files;
};

LoadSession& Session() { return RunPartOf<LoadSession>(); }

void FlushFile(const std::string& name, CachedFile& cached) {
  // Only dirty units are written. The dirty set is cleared even after a failure, so the failure is
  // reported once and not retried.
  if (cached.dirty.empty()) return;
  params::DrvFile file(name.c_str(), DRV_FILE_READ | DRV_FILE_WRITE);
  bool ok = file.IsOpen();
  // Runs of neighbouring units go out in one write.
  for (auto it = cached.dirty.begin(); ok && it != cached.dirty.end();) {
    const uint32_t first = *it;
    uint32_t last = first;
    // Joins consecutive numbers: dirty {2,3,4,7} with a unit of 400 writes bytes 800 to 2000 and
    // then 2800 to 3200.
    for (++it; it != cached.dirty.end() && *it == last + 1; ++it) last = *it;
    const uint32_t from = first * cached.unit;
    const uint32_t to = std::min<uint32_t>((last + 1) * cached.unit, static_cast<uint32_t>(cached.bytes.size()));
    // After the first failed write, ok turns false and the loop stops.
    if (to > from) ok = file.WriteAt(from, cached.bytes.data() + from, to - from);
  }
  if (!ok) ReportString("Cannot write the parameter file '%s'", name.c_str());
  cached.dirty.clear();
}

void FlushSession() {
  for (auto& [name, cached] : Session().files) FlushFile(name, cached);
}

// ---------------------------------------------------------------- record file

struct Record {
  uint16_t length = 0;
  // kChainEnd means no next record.
  uint16_t link = kChainEnd;
  uint8_t data[kMaxRecordData] = {};
};

// One parent's record file, read and written by record number, through the session cache when a
// session is open.
class RecordFile {
 public:
  explicit RecordFile(const EmvParentRule& rule) : rule_(rule), name_(FileName(rule, "D")) {}

  // Opens the file; a damaged one (length not a whole number of records) is
  // deleted with its hash index and the open fails.
  bool Open(bool forWriting) {
    LoadSession& session = Session();
    // Inside a session a file already cached is shared by every RecordFile of this parent, so a
    // change made through one is seen by the next.
    if (session.depth > 0) {
      auto found = session.files.find(name_);
      if (found != session.files.end()) {
        cached_ = &found->second;
        count_ = static_cast<uint32_t>(cached_->bytes.size()) / rule_.recordSize;
        return true;
      }
    }
    // An open for reading fails on a missing file, so an absent parent reads as having no records.
    if (!file_.Open(name_.c_str(), forWriting ? DRV_FILE_READ | DRV_FILE_WRITE : DRV_FILE_READ)) return false;
    const uint32_t length = file_.Length();
    // FF01 records are 400 bytes, so a 1000-byte file is damaged and deleted, while a 1200-byte
    // file holds 3 records.
    if (length % rule_.recordSize != 0) {
      file_.Close();
      drvFileErase(name_.c_str());
      drvFileErase(FileName(rule_, "I").c_str());
      return false;
    }
    count_ = std::min<uint32_t>(length / rule_.recordSize, kChainEnd);  // record numbers are 15 bits
    if (session.depth > 0) {
      CachedFile cached;
      cached.unit = rule_.recordSize;
      // Only the whole records counted in count_ are cached.
      cached.bytes.resize(count_ * rule_.recordSize);
      if (!cached.bytes.empty() && !file_.ReadAt(0, cached.bytes.data(), static_cast<uint32_t>(cached.bytes.size()))) {
        // On a failed read the file is not cached and this open fails.
        return false;
      }
      file_.Close();
      // cached_ points into the map; std::map never moves its nodes, so the pointer holds until
      // the entry is erased.
      cached_ = &(session.files[name_] = std::move(cached));
    }
    return true;
  }
  uint32_t count() const { return count_; }

  // False when the record cannot be read or its length is not possible.
  bool Read(uint32_t n, Record& record) {
    // Numbers past the known count are refused, so a link out of range reads nothing.
    if (n >= count_) return false;
    uint8_t head[4];
    const uint32_t at = n * rule_.recordSize;
    if (!ReadAt(at, head, 4)) return false;
    record.length = common::MSB_WORD(head);
    record.link = common::MSB_WORD(head + 2);
    // A head that claims more data than the record can hold marks the record as unreadable.
    if (record.length > DataRoom(rule_)) return false;
    return record.length == 0 || ReadAt(at + 4, record.data, record.length);
  }
  bool Write(uint32_t n, uint16_t link, const uint8_t* data, uint16_t length) {
    uint8_t buffer[kMaxRecordData + 4] = {};
    // Data past the record's room is cut; the rest of the record is zero-filled from the buffer
    // and written in full.
    length = std::min(length, DataRoom(rule_));
    common::WORD_MSB(length, buffer);
    common::WORD_MSB(link, buffer + 2);
    std::memcpy(buffer + 4, data, length);
    if (!WriteAt(n, 0, buffer, rule_.recordSize)) return false;
    // Writing at count_ appends a record and raises the count.
    if (n >= count_) count_ = n + 1;
    return true;
  }
  bool SetLink(uint32_t n, uint16_t link) {
    uint8_t bytes[2];
    common::WORD_MSB(link, bytes);
    // Rewrites only the 2-byte link, at offset 2 of the record's head.
    return WriteAt(n, 2, bytes, 2);
  }
  // The record after n in the chain, or kChainEnd.
  uint16_t Next(const Record& record) const { return record.link < count_ ? record.link : kChainEnd; }

 private:
  bool ReadAt(uint32_t at, void* out, uint32_t n) {
    if (cached_ == nullptr) return file_.ReadAt(at, out, n);
    // A read past the cached bytes fails, as a short read of the file would.
    if (at + n > cached_->bytes.size()) return false;
    std::memcpy(out, cached_->bytes.data() + at, n);
    return true;
  }
  bool WriteAt(uint32_t record, uint32_t offset, const void* bytes, uint32_t n) {
    const uint32_t at = record * rule_.recordSize + offset;
    if (cached_ == nullptr) return file_.WriteAt(at, bytes, n);
    // A write past the end grows the cache, zero-filled, to hold the whole target record.
    if (cached_->bytes.size() < at + n) cached_->bytes.resize((record + 1) * rule_.recordSize, 0);
    std::memcpy(cached_->bytes.data() + at, bytes, n);
    // Only the record number is marked; FlushFile later writes the whole record.
    cached_->dirty.insert(record);
    return true;
  }

  // Refers to a row of the static rule table, which outlives every RecordFile.
  const EmvParentRule& rule_;
  std::string name_;
  params::DrvFile file_;
  // Null outside a session; reads and writes then go to file_.
  CachedFile* cached_ = nullptr;
  uint32_t count_ = 0;
};

// ---------------------------------------------------------------- hash index

class HashIndex {
 public:
  // One parent's hash index: 8-byte slots, each pairing an identity number with a record number,
  // searched by linear probing.
  explicit HashIndex(const EmvParentRule& rule) : name_(FileName(rule, "I")) {}

  // Opens the index, writing a fresh one when it is missing or short.
  bool Open() { return Load(true); }
  // Opens without creating: a missing index finds nothing.
  bool OpenForReading() { return Load(false); }

  static uint32_t FirstSlot(uint32_t key) {
    const uint32_t b0 = key & 0xFF;
    const uint32_t b1 = (key >> 8) & 0xFF;
    const uint32_t b2 = (key >> 16) & 0xFF;
    // Uses the low three bytes of the key, lowest first. Key 0x00000102 gives (2*65536 + 1*256 +
    // 0) % 1023 = 131328 % 1023 = 384. The top byte takes no part, so keys differing only there
    // start at the same slot.
    return (b0 * 65536 + b1 * 256 + b2) % kHashSlots;
  }
  uint32_t KeyAt(uint32_t slot) const { return common::MSB_DWORD(slots_ + slot * 8); }
  uint16_t RecordAt(uint32_t slot) const { return common::MSB_WORD(slots_ + slot * 8 + 4); }

  // The slot holding the key, or the free slot where it would go; false with
  // found = false when the index is full.
  bool Probe(uint32_t key, uint32_t& slot, bool& found) const {
    const uint32_t first = FirstSlot(key);
    slot = first;
    // Probes forward from the first slot and wraps at kHashSlots. Slots are never freed here, so
    // the first free slot means the key is absent. After one full turn without a match or a free
    // slot, the index is full.
    do {
      const uint32_t held = KeyAt(slot);
      if (held == key) {
        found = true;
        return true;
      }
      if (held == kEmptyKey) {
        found = false;
        return true;
      }
      slot = (slot + 1) % kHashSlots;
    } while (slot != first);
    found = false;
    return false;
  }
  bool Put(uint32_t slot, uint32_t key, uint16_t record) {
    uint8_t* bytes = slots_ + slot * 8;
    common::DWORD_MSB(key, bytes);
    common::DWORD_MSB(record, bytes + 4);
    // Inside a session slots_ points into the cached bytes, which already hold the change; only
    // the slot number is marked.
    if (cached_ != nullptr) {
      cached_->dirty.insert(slot);
      return true;
    }
    // Outside a session the 8 bytes go to the file at once.
    return file_.WriteAt(slot * 8, bytes, 8);
  }
  static bool WriteFreshFile(const std::string& name) {
    params::DrvFile file(name.c_str(), DRV_FILE_WRITE);
    return file.IsOpen() && WriteBlocks(file);
  }

 private:
  bool Load(bool create) {
    LoadSession& session = Session();
    if (session.depth > 0) {
      auto found = session.files.find(name_);
      if (found != session.files.end()) {
        cached_ = &found->second;
        slots_ = cached_->bytes.data();
        return true;
      }
    }
    if (!file_.Open(name_.c_str(), create ? DRV_FILE_READ | DRV_FILE_WRITE : DRV_FILE_READ)) return false;
    // A missing or short index is rewritten empty when create is set; without create, a short
    // index fails the open.
    if (file_.Length() < kIndexMinSize && !(create && WriteBlocks(file_))) return false;
    // Only the first kHashSlots slots are read, into own_.
    if (!file_.ReadAt(0, own_, kIndexMinSize)) return false;
    if (session.depth > 0) {
      CachedFile cached;
      cached.unit = 8;
      cached.bytes.assign(own_, own_ + kIndexMinSize);
      file_.Close();
      cached_ = &(session.files[name_] = std::move(cached));
      // From here on the cached copy, not own_, holds the slots, so later Puts land in the cache.
      slots_ = cached_->bytes.data();
    }
    return true;
  }
  static bool WriteBlocks(params::DrvFile& file) {
    uint8_t block[1024];
    for (uint32_t i = 0; i < 128; ++i) {
      // Each 1024-byte block holds 128 empty slots: key kEmptyKey and record 0.
      common::DWORD_MSB(kEmptyKey, block + i * 8);
      common::DWORD_MSB(0, block + i * 8 + 4);
    }
    // Eight blocks write 8192 bytes, the 1024 slots of a fresh file.
    for (uint32_t b = 0; b < kIndexFileSize / sizeof block; ++b) {
      if (!file.WriteAt(b * sizeof block, block, sizeof block)) return false;
    }
    return true;
  }

  std::string name_;
  params::DrvFile file_;
  CachedFile* cached_ = nullptr;
  uint8_t own_[kIndexMinSize] = {};
  // Points at own_ outside a session and into the cached bytes inside one.
  uint8_t* slots_ = own_;
};

// ---------------------------------------------------------------- setters

uint16_t StoredLength(const EmvParentRule& rule, uint16_t length) { return std::min(length, DataRoom(rule)); }

// Where a sorted item goes.
struct SortedPlace {
  // kReplace: a record with the same key. kAppendAfter: after the file's last record, which also
  // ends the chain. kBeforeFirst: the new key sorts before record 0. kAfter: after the last
  // smaller record found by the walk.
  enum Kind { kReplace, kAppendAfter, kBeforeFirst, kAfter } kind = kReplace;
  uint32_t record = 0;  // the record replaced, or the one in front of the new one
  uint16_t link = kChainEnd;  // the old link of that record
};

SortedPlace FindSortedPlace(const EmvParentRule& rule, RecordFile& file, const uint8_t* key, uint32_t keyLength) {
  // Its caller handles an empty file first, so n is at least 1 and record n - 1 exists.
  const uint32_t n = file.count();
  uint8_t recordKey[kMaxKey];
  Record record;
  // The usual load comes in key order: a look at the last record saves the walk.
  if (file.Read(n - 1, record)) {
    // A same key in the file's last record means a replacement. A smaller key there gives an
    // append only when that record also ends the chain; otherwise the full walk decides.
    BuildKey(rule, record.data, record.length, recordKey);
    const int order = std::memcmp(recordKey, key, keyLength);
    if (order == 0) return {SortedPlace::kReplace, n - 1, record.link};
    if (order < 0 && file.Next(record) == kChainEnd) return {SortedPlace::kAppendAfter, n - 1, record.link};
  }
  bool havePrevious = false;
  SortedPlace place;
  uint32_t current = 0;
  // A chain that loops or meets a damaged record ends where the walk stops.
  for (uint32_t steps = 0; current != kChainEnd && steps < n; ++steps) {
    // The walk takes at most n steps, so a looping chain stops; keys are compared bytewise over
    // keyLength.
    if (!file.Read(current, record)) break;
    BuildKey(rule, record.data, record.length, recordKey);
    const int order = std::memcmp(recordKey, key, keyLength);
    if (order == 0) return {SortedPlace::kReplace, current, record.link};
    // The first larger key stops the walk, and the new record goes after the previous one. With
    // chain keys 03, 05 and 09 and new key 07, the walk passes 03 and 05, stops at 09 and gives
    // kAfter the 05 record with its old link to 09.
    if (order > 0) break;
    havePrevious = true;
    place = {SortedPlace::kAfter, current, record.link};
    current = file.Next(record);
  }
  // No smaller key was passed: record 0 is larger, or it could not be read, in which case the
  // setter fails when it reads record 0.
  if (!havePrevious) return {SortedPlace::kBeforeFirst, 0, kChainEnd};
  return place;
}

// Adds DF60 of the record being replaced to the new contents (rule types 4, 5).
uint16_t HandOverDf60(RecordFile& file, uint32_t replaced, const uint8_t* data, uint16_t length, uint8_t* out,
                      uint16_t room) {
  // Copies the new data. When the replaced record holds the same DF0D and DF805F values (or lacks
  // them as the new data does) and a DF60 of at most 4 bytes, that DF60 is added to the copy.
  Record old;
  std::memcpy(out, data, std::min(length, room));
  uint16_t outLength = std::min(length, room);
  if (!file.Read(replaced, old)) return outLength;
  if (!SameValue(old.data, old.length, data, length, 0xDF0D) || !SameValue(old.data, old.length, data, length, 0xDF805F)) {
    return outLength;
  }
  T_TLV_Item df60;
  if (!FindIn(old.data, old.length, 0xDF60, df60) || df60.length > 4) return outLength;
  uint32_t value = 0;
  // Builds the value from DF60's bytes with the first byte most significant: 01 02 gives 0x0102.
  for (uint16_t i = 0; i < df60.length; ++i) value = (value << 8) | df60.value[i];
  uint8_t bytes[4];
  common::DWORD_HSB_B(value, bytes);
  T_TLV_Buffer list = common::TlvBufferOver(out, outLength);
  // The result of the addition is not checked; the returned length is whatever the list holds
  // afterwards.
  common::AddTagBinarySize(list, 0xDF60, bytes, 4, common::TLV_REPLACE, room);
  return list.length;
}

uint16_t SortedSetter(const EmvParentRule& rule, const uint8_t* data, uint16_t length, bool protect) {
  RecordFile file(rule);
  if (!file.Open(true)) return 0;
  const uint16_t stored = StoredLength(rule, length);
  uint8_t key[kMaxKey];
  // The key is built from the full data, before the cut to the record's room.
  const uint32_t keyLength = BuildKey(rule, data, length, key);
  const uint32_t n = file.count();
  // A rule without key parts keeps a single record: record 0 is overwritten and its link kept.
  if (keyLength == 0) {
    Record first;
    const uint16_t link = file.Read(0, first) ? first.link : kChainEnd;
    return file.Write(0, link, data, stored) ? stored : 0;
  }
  // The first record of an empty file starts the chain.
  if (n == 0) return file.Write(0, kChainEnd, data, stored) ? stored : 0;
  if (n >= kChainEnd) return 0;  // no record number left

  const SortedPlace place = FindSortedPlace(rule, file, key, keyLength);
  uint8_t handed[kMaxRecordData];
  const uint8_t* bytes = data;
  uint16_t count = stored;
  // Only a replacement carries DF60 over; a new record is stored as given.
  if (protect && place.kind == SortedPlace::kReplace) {
    count = HandOverDf60(file, place.record, data, stored, handed, DataRoom(rule));
    bytes = handed;
  }
  switch (place.kind) {
    case SortedPlace::kReplace:
      return file.Write(place.record, place.link, bytes, count) ? count : 0;
    case SortedPlace::kBeforeFirst: {
      Record first;
      if (!file.Read(0, first)) return 0;
      // To put the new record first, record 0 is copied to the file end with its link, and record
      // 0 is rewritten with the new data linking to that copy. The chain still starts at 0: with
      // records 0 to 4, old record 0 moves to 5 and the new record 0 links to 5.
      if (!file.Write(n, first.link, first.data, first.length)) return 0;
      return file.Write(0, static_cast<uint16_t>(n), bytes, count) ? count : 0;
    }
    case SortedPlace::kAppendAfter:
    case SortedPlace::kAfter:
      // The new record goes at the file end with the previous record's old link; then the previous
      // record is linked to it.
      if (!file.Write(n, place.link, bytes, count)) return 0;
      return file.SetLink(place.record, static_cast<uint16_t>(n)) ? count : 0;
  }
  return 0;
}

uint16_t HashedSetter(const EmvParentRule& rule, uint32_t identity, const uint8_t* data, uint16_t length) {
  T_TLV_Item id;
  uint32_t key = 0;
  // Data without the identity tag, or whose identity number is kEmptyKey, is not stored.
  if (!FindIn(data, length, identity, id) || !KeyNumber(id, key)) return 0;
  HashIndex index(rule);
  RecordFile file(rule);
  if (!file.Open(true) || !index.Open()) return 0;
  uint32_t slot = 0;
  bool found = false;
  // Fails when the index is full and holds no slot for the key.
  if (!index.Probe(key, slot, found)) return 0;  // full
  const uint16_t stored = StoredLength(rule, length);
  // Unless the key proves to be known, the data goes to a new record at the file end.
  uint32_t target = file.count();
  if (found) {
    // A slot left over from an emptied record file must not overwrite another key's record.
    Record held;
    T_TLV_Item heldId;
    uint32_t heldKey = 0;
    const uint32_t r = index.RecordAt(slot);
    // The record the slot points to is reused only when its own identity number equals the key.
    if (file.Read(r, held) && FindIn(held.data, held.length, identity, heldId) && KeyNumber(heldId, heldKey) &&
        heldKey == key) {
      target = r;
    }
  }
  if (target >= kChainEnd) return 0;
  if (!file.Write(target, static_cast<uint16_t>(target + 1), data, stored)) return 0;
  // The slot is written for a new key, or when its record number differs from the target.
  if ((!found || index.RecordAt(slot) != target) && !index.Put(slot, key, static_cast<uint16_t>(target))) return 0;
  return stored;
}

// ---------------------------------------------------------------- reading

uint16_t Deliver(const Record& record, uint32_t number, EmvRecord& output, uint16_t& index) {
  // Copies the data and repoints output.tlv at it; the iteration fields next and visited are left
  // as they are.
  std::memcpy(output.data, record.data, record.length);
  output.tlv = common::TlvBufferOver(output.data, record.length);
  index = static_cast<uint16_t>(number);
  return record.length;
}

// The record must hold the key's tag with exactly the key's length and bytes; a record without the
// tag never matches.
bool Matches(const Record& record, const T_TLV_Item& key) {
  T_TLV_Item found;
  return FindIn(record.data, record.length, key.tag, found) && found.length == key.length &&
         std::memcmp(found.value, key.value, key.length) == 0;
}

// The next record of the iteration held in output, optionally matching key.
uint16_t Iterate(uint32_t parent, EmvRecord& output, uint16_t& index, const T_TLV_Item* key) {
  const EmvParentRule* rule = emvFindParentRule(parent);
  if (rule == nullptr) return 0;
  RecordFile file(*rule);
  if (!file.Open(false)) return 0;
  Record record;
  // visited caps the walk at the record count, so a looping chain ends; records that do not match
  // the key are passed over within the same call.
  while (output.next != kChainEnd && output.visited < file.count()) {
    const uint32_t number = output.next;
    ++output.visited;
    if (!file.Read(number, record)) break;
    // next moves on before the match test, so the following call resumes after this record.
    output.next = file.Next(record);
    if (key == nullptr || Matches(record, *key)) return Deliver(record, number, output, index);
  }
  // At the end of the chain or on a read failure, the iteration is left finished with an empty
  // list.
  output.next = kChainEnd;
  output.tlv.length = 0;
  return 0;
}

void Restart(EmvRecord& output) {
  // Every chain starts at record 0.
  output.next = 0;
  output.visited = 0;
  output.tlv = common::TlvBufferOver(output.data, 0);
}

}  // namespace

// ---------------------------------------------------------------- C entry points

const EmvParentRule* emvFindParentRule(uint32_t parent, uint32_t* index) {
  for (uint32_t i = 0; i < kParentTagRules; ++i) {
    if (kRules[i].parent == parent) {
      if (index != nullptr) *index = i;
      return &kRules[i];
    }
  }
  return nullptr;
}

const EmvParentRule* emvRuleAt(uint32_t index) { return index < kParentTagRules ? &kRules[index] : nullptr; }

uint16_t emvSetParentTagWithID(uint32_t parent, uint32_t identity, const T_TLV_Item& item, uint8_t ruleType) {
  const EmvParentRule* rule = emvFindParentRule(parent);
  if (rule == nullptr || item.value == nullptr || item.length == 0) return 0;
  // bEditorMode is always false in this build, so type 4 keeps its DF60 hand-over.
  if (ruleType == 4 && bEditorMode) ruleType = 1;
  // The type comes from the caller, not from the rule row. Types 0 to 2 sort without the DF60
  // hand-over, 4 and 5 sort with it, 3 uses the hash index, and any other type stores nothing.
  switch (ruleType) {
    case 0:
    case 1:
    case 2: return SortedSetter(*rule, item.value, item.length, false);
    case 3: return HashedSetter(*rule, identity, item.value, item.length);
    case 4:
    case 5: return SortedSetter(*rule, item.value, item.length, true);
    default: return 0;
  }
}

uint16_t emvGetFirstParentTag(uint32_t parent, EmvRecord& output, uint16_t& index) {
  Restart(output);
  return Iterate(parent, output, index, nullptr);
}

uint16_t emvGetNextParentTag(uint32_t parent, EmvRecord& output, uint16_t& index) {
  return Iterate(parent, output, index, nullptr);
}

uint16_t emvGetFirstParentTagByKey(uint32_t parent, const T_TLV_Item& key, EmvRecord& output, uint16_t& index) {
  Restart(output);
  const EmvParentRule* rule = emvFindParentRule(parent);
  if (rule == nullptr) return 0;
  // Other rule types walk the chain from record 0 and stop at the first match.
  if (rule->ruleType != 3) return Iterate(parent, output, index, &key);
  // Hashed records are found at once; there is never a second one.
  output.next = kChainEnd;
  uint32_t number = 0;
  if (!KeyNumber(key, number)) return 0;
  HashIndex hash(*rule);
  RecordFile file(*rule);
  // OpenForReading never creates an index, so a missing one finds nothing.
  if (!hash.OpenForReading() || !file.Open(false)) return 0;
  uint32_t slot = 0;
  bool found = false;
  if (!hash.Probe(number, slot, found) || !found) return 0;
  Record record;
  const uint32_t r = hash.RecordAt(slot);
  // The record's own tag must match the key, so a slot pointing at another key's record yields
  // nothing.
  if (!file.Read(r, record) || !Matches(record, key)) return 0;
  return Deliver(record, r, output, index);
}

uint16_t emvGetNextParentTagByKey(uint32_t parent, const T_TLV_Item& key, EmvRecord& output, uint16_t& index) {
  return Iterate(parent, output, index, &key);
}

uint16_t emvGetParentTagWithID(uint32_t parent, const T_TLV_Item& key, EmvRecord& output) {
  uint16_t index = 0;
  return emvGetFirstParentTagByKey(parent, key, output, index);
}

uint16_t emvGetNthParentTag(uint32_t parent, uint32_t n, EmvRecord& output) {
  uint16_t index = 0;
  uint16_t length = emvGetFirstParentTag(parent, output, index);
  // Stops early when the chain ends. n = 0 gives the first record and n = 2 the third.
  for (uint32_t i = 0; i < n && output.tlv.length != 0; ++i) length = emvGetNextParentTag(parent, output, index);
  return output.tlv.length != 0 ? length : 0;
}

uint32_t emvNthToID(uint32_t parent, uint32_t tag, uint32_t n, uint32_t def) {
  EmvRecord record;
  if (emvGetNthParentTag(parent, n, record) == 0) return def;
  return common::tlvDoGetTagValue(record.tlv, tag, def);
}

uint32_t emvGetRecordCount(uint32_t parent) {
  const EmvParentRule* rule = emvFindParentRule(parent);
  if (rule == nullptr) return 0;
  RecordFile file(*rule);
  return file.Open(false) ? file.count() : 0;
}

// Counts the records in the file, the same as emvGetRecordCount.
uint32_t emvGetParentTagItemsCount(uint32_t parent) { return emvGetRecordCount(parent); }

uint16_t emvGetNthDirectRecord(uint32_t ruleIndex, uint32_t recordNumber, EmvRecord& output) {
  Restart(output);
  // Reads by record number, outside the chain; the iteration is left finished.
  output.next = kChainEnd;
  const EmvParentRule* rule = emvRuleAt(ruleIndex);
  if (rule == nullptr) return 0;
  RecordFile file(*rule);
  Record record;
  if (!file.Open(false) || !file.Read(recordNumber, record)) return 0;
  uint16_t index = 0;
  return Deliver(record, recordNumber, output, index);
}

uint32_t emvBuildParentTagIndex(uint32_t ruleIndex, uint16_t* output, uint32_t maximum) {
  const EmvParentRule* rule = emvRuleAt(ruleIndex);
  if (rule == nullptr || output == nullptr) return 0;
  RecordFile file(*rule);
  if (!file.Open(false)) return 0;
  uint32_t count = 0;
  uint32_t current = 0;
  Record record;
  // Fills output with record numbers in chain order, up to maximum, up to the record count, and up
  // to the first unreadable record.
  while (current != kChainEnd && count < maximum && count < file.count() && file.Read(current, record)) {
    output[count++] = static_cast<uint16_t>(current);
    current = file.Next(record);
  }
  return count;
}

bool idxTagEqualToConfig(const T_TLV_Item& item) {
  const EmvParentRule* rule = emvFindParentRule(item.tag);
  if (rule != nullptr && item.value != nullptr) {
    T_TLV_Item id;
    if (FindIn(item.value, item.length, rule->identity, id) ||
        (rule->identity2 != 0 && FindIn(item.value, item.length, rule->identity2, id))) {
      EmvRecord record;
      if (emvGetParentTagWithID(rule->parent, id, record) == 0) return false;
      const uint16_t length = StoredLength(*rule, item.length);
      // Compared over the stored length, so an item longer than the record's room equals its
      // stored, cut copy.
      return record.tlv.length == length && std::memcmp(record.data, item.value, length) == 0;
    }
  }
  // Items of no known parent, or without an identity tag, are compared with the main bag item of
  // the same tag.
  T_TLV_Item held;
  if (!parFindMainTag(item.tag, held)) return false;
  // Equal only with the same length and bytes.
  return held.length == item.length && (item.length == 0 || std::memcmp(held.value, item.value, item.length) == 0);
}

// Sessions nest; only the depth changes here.
ParamsLoadSession::ParamsLoadSession() { ++Session().depth; }

ParamsLoadSession::~ParamsLoadSession() {
  LoadSession& session = Session();
  // Only the outermost session's end writes back the changed records and drops the cache.
  if (--session.depth > 0) return;
  FlushSession();
  session.files.clear();
}


// Used by the clearing of the store.
void ParamsEraseRecordFiles() {
  // What the files about to go hold no longer matters; the kept ones are written first.
  FlushSession();
  // Dropping the cache here keeps a later session from reading the erased files' old bytes.
  Session().files.clear();
  for (const auto& rule : kRules) {
    if (rule.ruleType == 4) continue;  // kept across a clear
    // Record files are deleted, while a type 3 hash index is not deleted but rewritten empty.
    drvFileErase(FileName(rule, "D").c_str());
    if (rule.ruleType == 3) HashIndex::WriteFreshFile(FileName(rule, "I"));
  }
}
