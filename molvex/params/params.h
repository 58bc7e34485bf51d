// The terminal's parameters as the PC keeps them: the main bag of plain tags
// ("EMVM.D") and the record store, one file of fixed-size records per
// constructed parent tag ("FF01.D", with "FF24.I" and the like as hash
// indexes). Everything is read and written through the driver file functions,
// so the files live in the default file system (the current folder).
//
// Stored files are outside input: a damaged record file is deleted and
// reads as empty; chains that loop or point past the file end the walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/tlv.h"

// ---------------------------------------------------------------- limits
inline constexpr uint32_t kMainBagSize = 2048;
inline constexpr uint16_t kMaxRecordData = 790;
inline constexpr uint32_t kParentTagRules = 22;
inline constexpr uint32_t kHashSlots = 1023;       // slots ever used
inline constexpr uint32_t kHashFileSlots = 1024;   // slots written in a fresh index
inline constexpr uint16_t kChainEnd = 0x7FFF;
inline constexpr uint32_t kOptionalBatchSize = 1182;
inline constexpr const char* kMainBagFile = "EMVM.D";

// ---------------------------------------------------------------- main bag
// The main bag for reading with the TLV operations.
common::T_TLV_Buffer& parGetMainBag();
uint32_t parGetMainTagValue(uint32_t tag);
uint32_t parDoGetMainTagValue(uint32_t tag, uint32_t def);
uint32_t parGetMainBitmaskValue(uint32_t tag, uint32_t def = 0);
uint32_t parDoGetMainOperMaskValue(uint32_t tag, uint32_t def);
// The raw item (item.tag names it); false when missing.
bool parFindMainTag(uint32_t tag, common::T_TLV_Item& item);
// The value as text (output set to "" first); nothing without output or size.
void parGetMainTagStringSize(uint32_t tag, char* output, size_t size);
// Add or replace, then write "EMVM.D". False when the bag has no room (2048
// bytes) or the item is refused; the bag is then unchanged.
bool parSetAndSaveMainTag(const common::T_TLV_Item& item);
bool parSetAndSaveMainTagAsDword(uint32_t tag, uint32_t value);
bool parSetAndSaveMainTagAsBinary(uint32_t tag, const void* bytes, uint16_t length);
bool parDeleteTag(uint32_t tag);
bool parEmpty();

// ---------------------------------------------------------------- record store
struct EmvParentRule {
  uint32_t parent;
  uint32_t identity;
  uint32_t identity2;  // 0: none
  uint8_t ruleType;
  uint16_t recordSize;
  struct KeyPart {
    uint32_t tag;
    uint8_t length;
  } key[2];  // tag 0: unused
};
// The rule table row of a parent tag, or null; its row number into *index.
const EmvParentRule* emvFindParentRule(uint32_t parent, uint32_t* index = nullptr);
const EmvParentRule* emvRuleAt(uint32_t index);  // null past the table

// One record read from the store: its data as a TLV list (tlv.data points
// into data), and the position of an iteration, which travels with it.
struct EmvRecord {
  EmvRecord() { tlv.data = data; }
  EmvRecord(const EmvRecord&) = delete;
  EmvRecord& operator=(const EmvRecord&) = delete;

  uint8_t data[kMaxRecordData] = {};
  common::T_TLV_Buffer tlv;
  uint16_t next = kChainEnd;  // record to visit next
  uint16_t visited = 0;       // records visited so far (bounds a looping chain)
};

// Stores one item (the parent's TLV item) with the setter of the rule type.
// The stored data length; 0 when nothing was stored.
uint16_t emvSetParentTagWithID(uint32_t parent, uint32_t identity, const common::T_TLV_Item& item, uint8_t ruleType);

// Iteration in chain order; each call fills output and returns the data
// length, 0 at the end. index receives the record number.
uint16_t emvGetFirstParentTag(uint32_t parent, EmvRecord& output, uint16_t& index);
uint16_t emvGetNextParentTag(uint32_t parent, EmvRecord& output, uint16_t& index);
// Only records holding key's tag with key's value; rule type 3 goes straight
// through the hash index.
uint16_t emvGetFirstParentTagByKey(uint32_t parent, const common::T_TLV_Item& key, EmvRecord& output, uint16_t& index);
uint16_t emvGetNextParentTagByKey(uint32_t parent, const common::T_TLV_Item& key, EmvRecord& output, uint16_t& index);
uint16_t emvGetParentTagWithID(uint32_t parent, const common::T_TLV_Item& key, EmvRecord& output);
uint16_t emvGetNthParentTag(uint32_t parent, uint32_t n, EmvRecord& output);
uint32_t emvNthToID(uint32_t parent, uint32_t tag, uint32_t n, uint32_t def);
uint32_t emvGetParentTagItemsCount(uint32_t parent);
uint32_t emvGetRecordCount(uint32_t parent);
uint16_t emvGetNthDirectRecord(uint32_t ruleIndex, uint32_t recordNumber, EmvRecord& output);
uint32_t emvBuildParentTagIndex(uint32_t ruleIndex, uint16_t* output, uint32_t maximum);
// Whether the store already holds exactly this item.
bool idxTagEqualToConfig(const common::T_TLV_Item& item);

// The PC-side parameter editor mode; this build has no editor: always off.
inline constexpr bool bEditorMode = false;

// ---------------------------------------------------------------- loading
// Loads "EMVM.D"; the bytes loaded.
uint32_t tspStartupParams();
bool tspHasNoIndexedOptionalParams();
void tspLoadOptionalParams();
// One buffer of TLV items, or a 2-byte marker. 0 on success.
uint16_t tspLoadDataAsTlvTags(const uint8_t* bytes, uint32_t length);
// Loads the request's data; the reply is the main bag's length, 2 bytes,
// most significant first (reply holds at least 2 bytes). Returns 0.
uint16_t tspcmdLoadEmvData(const uint8_t* request, uint32_t length, uint8_t* reply);
void tspClearEmvData();

// Reading a parameter file in batches of items.
struct TlvFileLoader {
  bool withoutStartMarker = false;
  uint8_t mode = 0;
  // Progress of the file: its stage among the stages, and the percentage read.
  void (*progress)(void* user, uint32_t stage, uint32_t stages, uint32_t percent) = nullptr;
  // Takes one batch; 0 to go on, anything else ends the file with that failure.
  uint16_t (*consumer)(void* user, const uint8_t* batch, uint32_t length, uint8_t mode) = nullptr;
  void* user = nullptr;
  common::T_TLV_Buffer* context = nullptr;  // added to FF04 items (see the loader)
  uint32_t batchSize = 0;                   // 0: the whole file in one batch
  uint32_t stage = 1;
  uint32_t stages = 1;
};
// The file's length when every batch was taken; 0 when the file is missing,
// empty, damaged (an item running past the end) or a batch failed.
uint32_t ReadTlvFileWithCallback(const char* fileName, const TlvFileLoader& loader);

// The screens shown while the optional parameter files load. They live above
// this layer; the program installs them at start.
struct ParamLoadScreens {
  void (*show_loading)(uint32_t stages) = nullptr;
  void (*progress)(uint32_t stage, uint32_t stages, uint32_t percent) = nullptr;
  void (*show_please_wait)() = nullptr;
};
void tspSetLoadScreens(const ParamLoadScreens* screens);  // nullptr: none

