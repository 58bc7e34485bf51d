// Where screens and messages find their descriptions: records of the
// terminal's parameter data, each found by its constructed tag and the value
// of its identifier tag 0xDF0B, and single-value tags of the main bag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr uint32_t kTagRecordId = 0xDF0B;
inline constexpr uint32_t kTagMessage = 0xFF10;
inline constexpr uint32_t kTagHelp = 0xFF29;
inline constexpr uint32_t kTagScreen = 0xFF24;
inline constexpr uint32_t kTagScreenDetails = 0xFF2D;
inline constexpr uint32_t kTagHardwareOverride = 0xFF2C;
inline constexpr uint32_t kTagControl = 0xFF25;

class IParamRecords {
 public:
  virtual ~IParamRecords() = default;
  // The TLV items of the record (the children of the constructed item), at
  // most max bytes of them; false when there is no such record.
  virtual bool FindRecord(uint32_t parent, uint32_t id, size_t max, std::vector<uint8_t>& items) = 0;
  // Every record of a parent tag in store order (hardware overrides are
  // matched by another tag than the identifier).
  virtual std::vector<std::vector<uint8_t>> Records(uint32_t parent) = 0;
  // The value of a single-value tag; false when absent.
  virtual bool FindMainTag(uint32_t tag, std::vector<uint8_t>& value) = 0;
};

// The records in use: the parameter store, unless a test sets its own.
IParamRecords* termParamRecords();
void termSetParamRecords(IParamRecords* records);  // nullptr: the store again

// Records held in memory, in the order they were added.
class TMemoryParamRecords : public IParamRecords {
 public:
  // items: the record's TLV items, its 0xDF0B among them.
  void Add(uint32_t parent, std::vector<uint8_t> items);
  void SetMainTag(uint32_t tag, std::vector<uint8_t> value) { main_[tag] = std::move(value); }

  bool FindRecord(uint32_t parent, uint32_t id, size_t max, std::vector<uint8_t>& items) override;
  std::vector<std::vector<uint8_t>> Records(uint32_t parent) override;
  bool FindMainTag(uint32_t tag, std::vector<uint8_t>& value) override;

 private:
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records_;
  std::map<uint32_t, std::vector<uint8_t>> main_;
};

// TLV helpers over byte vectors.
namespace tlvbytes {
// Appends one item (tag and definite length).
void Put(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& value);
void PutText(std::vector<uint8_t>& out, uint32_t tag, const std::string_view text);
void PutNumber(std::vector<uint8_t>& out, uint32_t tag, uint32_t value, int bytes = 4);
// The value of the first item with the tag at the top level of items.
bool Find(const std::vector<uint8_t>& items, uint32_t tag, std::vector<uint8_t>& value);
// As Find, with the value cut where the first room bytes of items end (a
// record read into a buffer of room bytes); false when it begins beyond them.
bool FindWithin(const std::vector<uint8_t>& items, uint32_t tag, size_t room, std::vector<uint8_t>& value);
// Every top-level item as tag and value, in order; stops at damaged data.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Items(const std::vector<uint8_t>& items);
// A big-endian number of up to four bytes (longer values: the last four).
uint32_t Number(const std::vector<uint8_t>& value);
}  // namespace tlvbytes
