/*
 * Keeps the main parameter bag: a fixed buffer of kMainBagSize bytes viewed as one TLV list. It
 * also provides the C entry points that read and change the bag. Load fills the buffer from
 * "EMVM.D", Set and Remove change it in memory, and Save writes it back through an aside file that
 * is then renamed. The entry points that change the bag save right after a successful change.
 */
#include "molvex/params/main_bag.h"

#include <cstring>

#include "molvex/params/param_files.h"
#include "molvex/params/params.h"
#include "pc/report.h"
#include "common/byte_order.h"

using common::T_TLV_Buffer;
using common::T_TLV_Item;

MainBag& MainBag::Instance() { return RunPartOf<MainBag>(); }

// Zeroes the whole buffer and sets the list length to 0, so a later Save deletes the file rather
// than writing it.
void MainBag::Reset() {
  std::memset(bytes_, 0, sizeof bytes_);
  tlv_ = common::TlvBufferOver(bytes_, 0);
}

uint32_t MainBag::Load() {
  // Starts from an empty bag, so a missing, empty or unreadable file leaves the bag empty and
  // returns 0.
  Reset();
  params::DrvFile file(kMainBagFile, DRV_FILE_READ);
  if (!file.IsOpen()) return 0;
  uint32_t n = file.Length();
  if (n > kMainBagSize) n = kMainBagSize;  // a longer file is read only up to the bag's size
  if (n == 0 || !file.ReadAt(0, bytes_, n)) return 0;
  tlv_.length = static_cast<uint16_t>(n);
  return n;
}

bool MainBag::Save() {
  // An empty bag is persisted by deleting "EMVM.D"; the result is whether the erase succeeded.
  if (tlv_.length == 0) return drvFileErase(kMainBagFile) == 0;
  // Written aside and renamed into place, so that a cut never leaves half a bag.
  static constexpr const char* kAside = "EMVM.D~";
  bool ok = false;
  {
    params::DrvFile file(kAside, DRV_FILE_WRITE);
    // The aside file is closed when this scope ends, which is before the rename below.
    ok = file.IsOpen() && file.WriteAt(0, bytes_, tlv_.length);
  }
  // The rename is tried only after the whole bag was written aside.
  ok = ok && drvFileRename(kAside, kMainBagFile) == 0;
  if (!ok) {
    ReportString("Cannot write the parameter file '%s'", kMainBagFile);
    // On any failure the aside file is removed; the rename was not reached or did not succeed.
    drvFileErase(kAside);
  }
  return ok;
}

bool MainBag::Set(const T_TLV_Item& item) {
  // With TLV_REPLACE, an existing item with the same tag is replaced; the buffer's size bounds the
  // whole list.
  return common::AddTag(tlv_, item, kMainBagSize, common::TLV_REPLACE) == 1;
}

// Deletes every instance of the tag, not just the first; true when at least one was removed.
bool MainBag::Remove(uint32_t tag) {
  bool removed = false;
  while (common::DeleteTag(tlv_, tag) == 1) removed = true;
  return removed;
}

// ---------------------------------------------------------------- C entry points

T_TLV_Buffer& parGetMainBag() { return MainBag::Instance().tlv(); }

uint32_t parGetMainTagValue(uint32_t tag) { return common::tlvGetTagValue(parGetMainBag(), tag); }

uint32_t parDoGetMainTagValue(uint32_t tag, uint32_t def) { return common::tlvDoGetTagValue(parGetMainBag(), tag, def); }

uint32_t parGetMainBitmaskValue(uint32_t tag, uint32_t def) {
  return common::tlvDoGetBitmaskValue(parGetMainBag(), tag, def);
}

uint32_t parDoGetMainOperMaskValue(uint32_t tag, uint32_t def) {
  return common::auxDoGetOperMaskValue(parGetMainBag(), tag, def);
}

bool parFindMainTag(uint32_t tag, T_TLV_Item& item) {
  item.tag = tag;
  // The tag must be set in item before FindTag, which searches by item.tag.
  return common::FindTag(parGetMainBag(), item) == 1;
}

void parGetMainTagStringSize(uint32_t tag, char* output, size_t size) {
  // Nothing is written when there is no buffer, or no room even for the terminator.
  if (output == nullptr || size == 0) return;
  output[0] = '\0';
  common::tlvGetTagStringPtrSize(parGetMainBag(), tag, output, size);
}

bool parSetAndSaveMainTag(const T_TLV_Item& item) {
  MainBag& bag = MainBag::Instance();
  if (!bag.Set(item)) return false;
  // The Save result is not passed on: true means the bag changed in memory, even if writing the
  // file failed.
  bag.Save();
  return true;
}

bool parSetAndSaveMainTagAsBinary(uint32_t tag, const void* bytes, uint16_t length) {
  T_TLV_Item item;
  item.tag = tag;
  item.value = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
  item.length = length;
  return parSetAndSaveMainTag(item);
}

bool parSetAndSaveMainTagAsDword(uint32_t tag, uint32_t value) {
  uint8_t bytes[4];
  common::DWORD_MSB(value, bytes);
  return parSetAndSaveMainTagAsBinary(tag, bytes, 4);
}

bool parDeleteTag(uint32_t tag) {
  MainBag& bag = MainBag::Instance();
  // Save runs only when something was removed, so deleting an absent tag leaves the file
  // untouched.
  if (!bag.Remove(tag)) return false;
  bag.Save();
  return true;
}

bool parEmpty() { return MainBag::Instance().tlv().length == 0; }
