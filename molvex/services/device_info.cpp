/*
 * Builds TLV blocks that describe the device for monitoring: identity, serial numbers, free space,
 * status bits, software versions, and sections read from the hardware and software information
 * devices. Block wraps a TLV buffer that takes an item only whole and only while it fits, so a
 * full buffer silently drops items. monGetInfoAsController writes the first part with kind 2,
 * optionally wraps it in a container tag, and then appends two cash register groups.
 * monGetInfoAsPinpad writes only the first part, with kind 1, within 2048 bytes. Host message
 * records saved by the capture services are read back here and can be stored from a TLV answer.
 */
#include "molvex/services/device_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "molvex/params/params.h"
#include "molvex/platform/device_layer.h"
#include "molvex/platform/file_handles.h"
#include "molvex/platform/info_devices.h"
#include "molvex/platform/serial_number.h"
#include "molvex/platform/status_info.h"
#include "molvex/platform/system.h"
#include "molvex/services/capture_services.h"

using common::T_TLV_Buffer;

namespace {

// Sets the size of each information-device read and of a group's inner buffer, and caps the size
// of the PIN pad block.
constexpr uint32_t kPinpadWorkingSize = 2048;
// 0xFF in a status field means the value is unknown, and such fields are left out.
constexpr uint8_t kUnknown = 0xFF;

// Items are added only whole and only while they fit.
class Block {
 public:
  // The list starts empty over out, and size_ is the capacity that AddTagBinarySize must respect.
  Block(uint8_t* out, uint32_t size) : size_(size) { list_ = common::TlvBufferOver(out, 0); }
  bool Add(uint32_t tag, const void* value, size_t length) {
    // The TLV length is 16 bits, so larger values are refused before the library is called; only a
    // library result of 1 counts as added.
    if (length > 0xFFFF) return false;
    return common::AddTagBinarySize(list_, tag, value, static_cast<uint16_t>(length), common::TLV_ADD_EMPTY, size_) == 1;
  }
  bool AddText(uint32_t tag, const std::string& text) { return Add(tag, text.data(), text.size()); }
  bool AddByte(uint32_t tag, uint8_t value) { return Add(tag, &value, 1); }
  // Copies whole top-level items of a list, each while it fits; empty ones
  // (a key missing from the settings) only when asked.
  void AddItems(const uint8_t* items, uint32_t length, bool keepEmpty) {
    T_TLV_Buffer list = common::TlvBufferOver(const_cast<uint8_t*>(items), static_cast<uint16_t>(length));
    common::T_TLV_Item item;
    // Walks only the top-level items. Each one is added on its own, so one item that does not fit
    // does not stop smaller ones after it.
    for (int more = common::FindFirstTag(list, item); more == 1; more = common::FindNextTag(list, item)) {
      if (item.length != 0 || keepEmpty) Add(item.tag, item.value, item.length);
    }
  }
  uint32_t length() const { return list_.length; }
  uint8_t* data() { return list_.data; }

 private:
  T_TLV_Buffer list_;
  uint32_t size_;
};

// What an information device gives for a section, or nothing.
std::vector<uint8_t> Section(bool hardware, uint16_t section) {
  std::vector<uint8_t> bytes(kPinpadWorkingSize);
  const uint16_t n = hardware ? drvGetExtendedHWInfo(section, bytes.data(), static_cast<uint16_t>(bytes.size()))
                              : drvGetExtendedSWInfo(section, bytes.data(), static_cast<uint16_t>(bytes.size()));
  // The buffer shrinks to the bytes reported, so a section that gives 0 bytes yields an empty
  // list.
  bytes.resize(n);
  return bytes;
}

void AddSection(Block& block, bool hardware, uint16_t section) {
  const std::vector<uint8_t> items = Section(hardware, section);
  block.AddItems(items.data(), static_cast<uint32_t>(items.size()), false);
}

void AddSoftware(Block& block, const char* name, const std::string& version) {
  if (version.empty()) return;
  // The name and the version are nested as C8 and C9 inside one E1 item. If the 96 bytes run out,
  // E1 carries only what fit.
  uint8_t inner[96];
  Block e1(inner, sizeof inner);
  e1.AddText(0xC8, name);
  e1.AddText(0xC9, version);
  block.Add(0xE1, inner, e1.length());
}

// The status bits: a mask of the known ones and their values.
void AddStatus(Block& block, const T_CUR_STATUS_INFO& status) {
  uint8_t mask = 0;
  uint8_t values = 0;
  // A bit enters the mask only when its field is known, and it is set in the values only when the
  // field is non-zero. Example: printer_ready 0, network_up 0xFF, network_kind 1 and reserved 0
  // give the mask 0x88 and the values 0x08.
  auto bit = [&](uint8_t which, bool known, bool set) {
    if (!known) return;
    mask |= which;
    if (set) values |= which;
  };
  bit(0x80, status.printer_ready != kUnknown, status.printer_ready != 0);
  bit(0x40, status.level != kUnknown && status.second_state != kUnknown, status.second_state != 0);
  bit(0x20, status.network_up != kUnknown, status.network_up != 0);
  // 0x10: the PC has no contactless reader of its own.
  bit(0x08, status.network_kind == 0 || status.network_kind == 1, status.network_kind != 0);
  bit(0x04, status.reserved != 0 && status.reserved != 1 && status.reserved != kUnknown, true);
  // When no bit is known, no C6 item is written.
  if (mask == 0) return;
  const uint8_t item[2] = {mask, values};
  block.Add(0xC6, item, 2);
}

bool WiredNetwork() { return ISystem::Instance()->GetDevice(DEVICE_ETHERNET) != nullptr; }

// Items are written in a fixed order, with kind CE first. Optional ones are skipped when empty,
// zero or unknown.
uint32_t FirstPart(uint8_t* out, uint32_t size, uint8_t kind) {
  Block block(out, size);
  block.AddByte(0xCE, kind);
  block.AddText(0xC4, drvGetModelName());
  char serial[13];
  devGetSerialNumber(serial);
  block.AddText(0xC5, serial);
  char original[33] = {};
  drvGetSerialNumberOriginal(original, sizeof original);
  if (original[0] != '\0') block.AddText(0xCD, original);
  const uint8_t profile = static_cast<uint8_t>(parGetMainTagValue(0xDF805C));
  if (profile != 0) block.AddByte(0xDC, profile);
  char space[16];
  // Free space is written as decimal text, not as a binary number.
  std::snprintf(space, sizeof space, "%lu", static_cast<unsigned long>(drvGetDiskFreeSpace()));
  block.AddText(0xD9, space);
  T_CUR_STATUS_INFO status;
  drvGetStatusInfo(&status);
  if (status.level != kUnknown) block.AddByte(0xCA, status.level);
  AddStatus(block, status);
  // Signal strength is reported only when it is known, when network_kind is at most 2 and when no
  // Ethernet device is present.
  if (status.signal != kUnknown && status.network_kind <= 2 && !WiredNetwork()) block.AddByte(0xCB, status.signal);
  char version[16];
  // Formats the literal numbers as "34.09.04".
  std::snprintf(version, sizeof version, "%d.%02d.%02d", 34, 9, 4);
  AddSoftware(block, "TARN", version);
  char os[64] = {};
  drvGetOsVersion(os, sizeof os);
  AddSoftware(block, "OS", os);
  AddSection(block, true, 10);
  return block.length();
}

// One cash register group wrapped in 0xE2, or nothing when it has no item.
void AddGroup(Block& block, std::initializer_list<uint16_t> hardware, uint16_t software, uint8_t closing) {
  uint8_t inner[kPinpadWorkingSize];
  Block group(inner, sizeof inner);
  for (uint16_t section : hardware) AddSection(group, true, section);
  AddSection(group, false, software);
  // A group with no section items is left out entirely, closing byte included.
  if (group.length() == 0) return;
  // The closing byte is added after the sections, so it is the last item inside E2.
  group.AddByte(0xCE, closing);
  block.Add(0xE2, inner, group.length());
}

uint32_t Groups(uint8_t* out, uint32_t size) {
  Block block(out, size);
  // The first group reads hardware sections 5, 4, 11 and 12 with software section 4; the second
  // reads 3, 2 and 6 with software section 3.
  AddGroup(block, {5, 4, 11, 12}, 4, 6);
  AddGroup(block, {3, 2, 6}, 3, 7);
  return block.length();
}

}  // namespace

uint32_t AddContainerTag(uint8_t* buffer, uint32_t length, uint32_t size, uint32_t tag) {
  // Needs more than 5 spare bytes, or the contents are returned unwrapped. The contents are copied
  // aside because the new list is written over the same buffer starting from length 0, and they
  // are put back if the tag cannot be added. Example: 100 bytes in an 800-byte buffer pass, since
  // 105 < 800.
  if (buffer == nullptr || length + 5 >= size) return length;
  std::vector<uint8_t> inner(buffer, buffer + length);
  T_TLV_Buffer list = common::TlvBufferOver(buffer, 0);
  if (common::AddTagBinarySize(list, tag, inner.data(), static_cast<uint16_t>(length), common::TLV_ADD_EMPTY, size) != 1) {
    std::memcpy(buffer, inner.data(), length);  // left as it was
    return length;
  }
  return list.length;
}

uint32_t monGetInfoAsController(uint8_t* output, uint32_t size, uint32_t containerTag) {
  if (output == nullptr || size == 0) return 0;
  uint32_t length = FirstPart(output, size, 2);
  if (containerTag != 0) length = AddContainerTag(output, length, size, containerTag);
  // The groups are appended after any container, so they stay outside it, and they get only the
  // space left.
  return length + Groups(output + length, size - length);
}

uint32_t monGetInfoAsPinpad(uint8_t* output, uint32_t size, uint32_t containerTag) {
  if (output == nullptr || size == 0) return 0;
  // However large the caller's buffer, the PIN pad block stays within 2048 bytes.
  if (size > kPinpadWorkingSize) size = kPinpadWorkingSize;
  uint32_t length = FirstPart(output, size, 1);
  if (containerTag != 0) length = AddContainerTag(output, length, size, containerTag);
  return length;
}

uint32_t monGetCashRegisterAndFiscalInfo(uint8_t* output, uint32_t size) {
  if (output == nullptr || size == 0) return 0;
  return Groups(output, size);
}

// Keeps the last 11 characters in upper case and left-pads them with '0', behind a 'P'. Example:
// "ab1234" becomes "P00000AB1234", and a longer number keeps only its last 11 characters.
void devGetSerialNumber(char out[13]) {
  char field[13] = {};
  drvGetSerialNumber(field);
  std::string text(field, strnlen(field, sizeof field));
  if (text.size() > 11) text = text.substr(text.size() - 11);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text.size() < 11) text.insert(0, 11 - text.size(), '0');
  out[0] = 'P';
  std::memcpy(out + 1, text.data(), 11);
  out[12] = '\0';
}

bool monGetHostMessage(uint32_t& number1, uint32_t& number2, char* output, bool erase, char separator) {
  uint8_t record[kHostMessageRecord] = {};
  const int handle = drvFileOpen(kHostMessageFile, DRV_FILE_READ);
  if (handle == 0) return false;
  const uint32_t n = drvFileRead(handle, record, sizeof record);
  drvFileClose(handle);
  // When erase is set, the file is erased even if the record then turns out too short to use.
  if (erase) drvFileErase(kHostMessageFile);
  if (n < 8) return false;
  number1 = common::MSB_DWORD(record);
  number2 = common::MSB_DWORD(record + 4);
  if (output != nullptr) {
    // The text stops at its first zero or at the bytes read, and never goes past
    // kHostMessageTextMax. output must hold that many bytes plus the terminator.
    const size_t length = strnlen(reinterpret_cast<const char*>(record + 8), std::min<size_t>(n - 8, kHostMessageTextMax));
    for (size_t i = 0; i < length; ++i) {
      const char c = static_cast<char>(record[8 + i]);
      // Each CR and each LF becomes the separator, so a two-line text comes back on one line.
      output[i] = (c == '\r' || c == '\n') ? separator : c;
    }
    output[length] = '\0';
  }
  return true;
}

uint16_t monGetInfoFromTlv(T_TLV_Buffer& answer) {
  common::T_TLV_Item first;
  common::T_TLV_Item second;
  first.tag = 0xD2;
  second.tag = 0xD3;
  // Both D2 and D3 must be present, or 0 is returned and the file is left alone. When both are
  // found, the numbers are saved without text, which replaces any text saved before.
  if (common::FindTag(answer, first) != 1 || common::FindTag(answer, second) != 1) return 0;
  return monSaveHostMessage(common::tlvDoGetTagDWORD(first, 0), common::tlvDoGetTagDWORD(second, 0), nullptr, 0);
}
