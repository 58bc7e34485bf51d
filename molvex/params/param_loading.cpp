/*
 * Loads parameter items into the store. tspLoadDataAsTlvTags takes one buffer of items: a
 * constructed item whose rule it finds and whose value holds the rule's identity tag goes to the
 * record store, and every other item goes to the main bag, where an empty value removes the tag.
 * ReadTlvFileWithCallback reads one file, can add context tags to its FF04 items, and hands the
 * items to a consumer in batches. tspLoadOptionalParams feeds the optional files through that
 * reader, and tspClearEmvData empties the bag and record files before reloading the optional
 * files. Each load runs inside a ParamsLoadSession, so record files stay in memory until the
 * outermost session ends.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "molvex/params/main_bag.h"
#include "molvex/params/param_files.h"
#include "molvex/params/params.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/hook.h"
#include "pc/report.h"

using common::T_TLV_Buffer;
using common::T_TLV_Item;

void ParamsEraseRecordFiles();  // record_store.cpp

namespace {

// Returned when no screens are installed; all its function pointers are null.
const ParamLoadScreens kNoScreens{};
Hook<const ParamLoadScreens*> g_screens{"params: load screens", HookNeed::kRequired};

const ParamLoadScreens& Screens() { return g_screens ? *g_screens.get() : kNoScreens; }

// While the optional files load, a clearing marker cannot come from a remote
// load; a 2-byte batch of such a file is an item, not a marker (taking it for
// one would clear the store and reload the very file being read, forever).
struct OptionalLoads {
  static constexpr RunPart kSlot = RunPart::kParamLoading;
  // Above 0 while tspLoadOptionalParams runs; nested runs raise it further.
  int depth = 0;
};

int& OptionalLoadDepth() { return RunPartOf<OptionalLoads>().depth; }

// The items of a value longer than the TLV module's 16-bit lists belong to
// no tag this store knows; they are passed over.
constexpr uint32_t kMaxItemValue = 0xFFFF - 8;

// Views a raw item as a TLV item without copying. The 16-bit casts hold because callers check
// valueLength against kMaxItemValue first, which leaves 8 bytes for the tag and length.
T_TLV_Item ItemOf(const uint8_t* bytes, const params::RawItem& raw) {
  T_TLV_Item item;
  item.tag = raw.tag;
  item.value = const_cast<uint8_t*>(bytes + raw.valueStart);
  item.length = static_cast<uint16_t>(raw.valueLength);
  item.start = const_cast<uint8_t*>(bytes + raw.start);
  item.total = static_cast<uint16_t>(raw.end - raw.start);
  return item;
}

// The identity tag the item carries, or 0.
uint32_t IdentityIn(const EmvParentRule& rule, const T_TLV_Item& item) {
  // Only the item's own value is searched: first for the rule's identity tag, then, if the rule
  // has one, for the second.
  T_TLV_Buffer list = common::TlvBufferOver(item.value, item.length);
  T_TLV_Item found;
  found.tag = rule.identity;
  if (common::FindTag(list, found) == 1) return rule.identity;
  if (rule.identity2 == 0) return 0;
  found.tag = rule.identity2;
  return common::FindTag(list, found) == 1 ? rule.identity2 : 0;
}

// Reads two bytes; its only caller passes it a buffer of exactly 2 bytes.
bool IsBeginOfPartialLoad(const uint8_t* bytes) { return bytes[0] == 0x00 && bytes[1] == 0x06; }

// Numbers 0 to 9 give "OPT0.R" to "OPT9.R", 10 gives "OPTD.R" and any higher number gives
// "FIXD.R". The loops use numbers 0 to 11.
const char* OptionalFileName(uint32_t i, char* buffer, size_t size) {
  if (i < 10) {
    std::snprintf(buffer, size, "OPT%u.R", static_cast<unsigned>(i));
    return buffer;
  }
  return i == 10 ? "OPTD.R" : "FIXD.R";
}
constexpr uint32_t kOptionalFiles = 12;

uint32_t FileLength(const char* name) {
  params::DrvFile file(name, DRV_FILE_READ);
  // A missing file counts as length 0, so it is skipped like an empty one.
  return file.IsOpen() ? file.Length() : 0;
}

uint16_t LocalLoad(void*, const uint8_t* batch, uint32_t length, uint8_t) {
  uint8_t reply[2];
  // Feeds the batch to the same entry point that handles a load request; the two reply bytes are
  // dropped.
  return tspcmdLoadEmvData(batch, length, reply);
}

void ShowProgress(void*, uint32_t stage, uint32_t stages, uint32_t percent) {
  if (Screens().progress != nullptr) Screens().progress(stage, stages, percent);
}

// The FF04 item with the context's tags added (DF7F66 stays out), into out.
bool AddContext(const T_TLV_Item& item, T_TLV_Buffer& context, std::vector<uint8_t>& out) {
  T_TLV_Buffer list = common::TlvBufferOver(item.value, item.length);
  T_TLV_Item df0d;
  df0d.tag = 0xDF0D;
  if (common::FindTag(list, df0d) != 1) return false;
  const uint32_t number = common::tlvDoGetTagDWORD(df0d, 0);
  // Returns false without touching out when DF0D is missing or its number is 0, 7 or 50; the
  // caller then passes the item on unchanged.
  if (number == 0 || number == 7 || number == 50) return false;
  std::vector<uint8_t> contents(item.value, item.value + item.length);
  // The copy is grown to the largest value a list can hold, so the additions below have room.
  contents.resize(kMaxItemValue);
  T_TLV_Buffer grown = common::TlvBufferOver(contents.data(), item.length);
  T_TLV_Item tag;
  // The context is walked through its position field, starting over at 0.
  context.position = 0;
  for (int more = common::FindFirstTag(context, tag); more == 1; more = common::FindNextTag(context, tag)) {
    if (tag.tag == 0xDF7F66) continue;
    // The walk position is kept around each addition so that FindNextTag resumes right after this
    // tag.
    const uint16_t keep = context.position;
    // A context tag already present in the item is replaced; a refused addition is ignored.
    common::AddTag(grown, tag, kMaxItemValue, common::TLV_REPLACE);
    context.position = keep;
  }
  T_TLV_Buffer whole = common::TlvBufferOver(nullptr, 0);
  // Room for the re-encoded item: the grown value plus 8 bytes for its tag and length.
  out.assign(grown.length + 8, 0);
  whole.data = out.data();
  if (common::AddTagBinarySize(whole, item.tag, grown.data, grown.length, common::TLV_ADD,
                               static_cast<uint32_t>(out.size())) != 1) {
    return false;
  }
  // Cut down to the item's encoded size.
  out.resize(whole.length);
  return true;
}

}  // namespace

void tspSetLoadScreens(const ParamLoadScreens* screens) { g_screens.Set(screens); }

uint32_t tspStartupParams() { return MainBag::Instance().Load(); }

bool tspHasNoIndexedOptionalParams() {
  params::DrvFile file("FF24.D", DRV_FILE_READ);
  // A missing file is treated the same as one too short.
  return !file.IsOpen() || file.Length() < 400;
}

uint16_t tspLoadDataAsTlvTags(const uint8_t* bytes, uint32_t length) {
  // Outside an optional load, a buffer of at most 2 bytes is a marker. The bytes 00 06 leave the
  // store as it is. Any other such buffer, including an empty or 1-byte one, clears the whole
  // store and reloads the optional files.
  if (length <= 2 && OptionalLoadDepth() == 0) {
    if (length == 2 && IsBeginOfPartialLoad(bytes)) return 0;
    tspClearEmvData();
    return 0;
  }
  // During an optional load a short buffer reaches this point and is read as items.
  if (bytes == nullptr) return 0;
  // Keeps every record file touched by this buffer in memory until the buffer is done.
  ParamsLoadSession session;
  MainBag& bag = MainBag::Instance();
  bool bagChanged = false;
  uint16_t code = 0;
  uint32_t pos = 0;
  params::RawItem raw;
  for (;;) {
    const params::RawRead read = params::NextRawItem(bytes, length, pos, raw);
    if (read == params::RawRead::kEnd) break;
    if (read == params::RawRead::kDamaged) {
      // A damaged buffer reports 253; the items stored before the damage stay stored.
      code = 253;
      break;
    }
    // Items too long for a 16-bit list are skipped, not stored.
    if (raw.valueLength > kMaxItemValue) continue;
    const T_TLV_Item item = ItemOf(bytes, raw);
    // A constructed item whose rule is found but whose value lacks the identity tag falls through
    // to the main bag.
    const EmvParentRule* rule = raw.constructed ? emvFindParentRule(raw.tag) : nullptr;
    const uint32_t identity = rule != nullptr ? IdentityIn(*rule, item) : 0;
    if (identity != 0) {
      emvSetParentTagWithID(rule->parent, identity, item, rule->ruleType);
    } else if (item.length != 0) {
      // The order of the operands keeps Set running even when bagChanged is already true.
      bagChanged = bag.Set(item) || bagChanged;
    } else {
      bagChanged = bag.Remove(item.tag) || bagChanged;
    }
  }
  // The bag file is written once per buffer, not once per item.
  if (bagChanged) bag.Save();
  return code;
}

uint16_t tspcmdLoadEmvData(const uint8_t* request, uint32_t length, uint8_t* reply) {
  const uint16_t code = tspLoadDataAsTlvTags(request, length);
  // The reply carries the bag's length as it stands after the load.
  const uint16_t bag = parGetMainBag().length;
  if (reply != nullptr) {
    reply[0] = static_cast<uint8_t>(bag >> 8);
    reply[1] = static_cast<uint8_t>(bag);
  }
  return code;
}

void tspClearEmvData() {
  MainBag& bag = MainBag::Instance();
  // The bag is emptied in memory, its file is deleted and the record files are erased. Only then
  // are the optional files loaded into the empty store.
  bag.Reset();
  drvFileErase(kMainBagFile);
  ParamsEraseRecordFiles();
  tspLoadOptionalParams();
}

uint32_t ReadTlvFileWithCallback(const char* fileName, const TlvFileLoader& loader) {
  if (fileName == nullptr || loader.consumer == nullptr) return 0;
  const std::vector<uint8_t> content = params::ReadWholeFile(fileName);
  // A missing, unreadable or empty file reaches the consumer with nothing, not even the start
  // marker.
  if (content.empty()) return 0;
  const uint32_t total = static_cast<uint32_t>(content.size());
  // The consumer first gets the 2-byte start marker 00 02; a nonzero answer ends the call before
  // any item is read.
  if (!loader.withoutStartMarker) {
    static const uint8_t kStart[2] = {0x00, 0x02};
    if (loader.consumer(loader.user, kStart, 2, loader.mode) != 0) return 0;
  }
  // A batch size of 0 means there is no limit, so all items go out in one batch.
  const uint32_t limit = loader.batchSize != 0 ? loader.batchSize : UINT32_MAX;
  std::vector<uint8_t> batch;
  batch.reserve(loader.batchSize != 0 ? loader.batchSize : total);
  std::vector<uint8_t> withContext;
  // Hands on the batch gathered so far, if any, and then reports progress as the share of the file
  // read before the item now waiting. Returns false when the consumer refuses the batch.
  auto hand = [&](uint32_t readSoFar) -> bool {
    if (!batch.empty()) {
      if (loader.consumer(loader.user, batch.data(), static_cast<uint32_t>(batch.size()), loader.mode) != 0) {
        return false;
      }
      batch.clear();
    }
    if (loader.progress != nullptr) {
      // Computed in 64 bits so that readSoFar * 100 cannot overflow: a 50000-byte file with 25000
      // bytes read gives 2500000 / 50000 = 50.
      const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(readSoFar) * 100 / total);
      loader.progress(loader.user, loader.stage, loader.stages, percent);
    }
    return true;
  };

  uint32_t pos = 0;
  params::RawItem raw;
  bool whole = true;
  for (;;) {
    const uint32_t before = pos;
    const params::RawRead read = params::NextRawItem(content.data(), total, pos, raw);
    if (read == params::RawRead::kEnd) break;
    if (read == params::RawRead::kDamaged) {
      // Whatever was batched before the damage is still handed over below, so those items load
      // even though the result is 0.
      ReportString("Parameter file '%s' is damaged at byte %u", fileName, static_cast<unsigned>(before));
      whole = false;
      break;
    }
    const uint8_t* itemBytes = content.data() + raw.start;
    uint32_t itemSize = raw.end - raw.start;
    // FF04 items get the context tags only when a context is given and the item fits a 16-bit
    // list; otherwise the item is passed on as read.
    if (loader.context != nullptr && raw.tag == 0xFF04 && raw.valueLength <= kMaxItemValue &&
        AddContext(ItemOf(content.data(), raw), *loader.context, withContext)) {
      itemBytes = withContext.data();
      itemSize = static_cast<uint32_t>(withContext.size());
    }
    // A batch goes out before an item would push it past the limit, but never while empty. So a
    // single item larger than the limit forms a batch of its own. With limit 1182, a 1000-byte
    // batch and a 300-byte item: the 1000 bytes go out first.
    if (!batch.empty() && batch.size() + itemSize > limit && !hand(before)) return 0;
    batch.insert(batch.end(), itemBytes, itemBytes + itemSize);
  }
  if (!batch.empty() && loader.consumer(loader.user, batch.data(), static_cast<uint32_t>(batch.size()), loader.mode) != 0) {
    return 0;
  }
  if (loader.progress != nullptr) loader.progress(loader.user, loader.stage, loader.stages, 100);
  // A damaged file returns 0 even though its earlier items were handed on.
  return whole ? total : 0;
}

void tspLoadOptionalParams() {
  char buffer[16];
  uint32_t stages = 0;
  for (uint32_t i = 0; i < kOptionalFiles; ++i) {
    // This first pass counts the files present, so the stage numbers below run from 1 to stages.
    if (FileLength(OptionalFileName(i, buffer, sizeof buffer)) != 0) ++stages;
  }
  // The screens come with every load, even one that finds no file.
  if (Screens().show_loading != nullptr) Screens().show_loading(stages);
  {
    ParamsLoadSession session;
    // Raised inside the session, so the nested loads of all the files share one cache.
    ++OptionalLoadDepth();
    uint32_t stage = 0;
    for (uint32_t i = 0; i < kOptionalFiles; ++i) {
      const char* name = OptionalFileName(i, buffer, sizeof buffer);
      if (FileLength(name) == 0) continue;
      TlvFileLoader loader;
      // A start marker would reach tspLoadDataAsTlvTags as data while the depth is raised, so none
      // is sent.
      loader.withoutStartMarker = true;
      loader.mode = 0;
      loader.consumer = LocalLoad;
      loader.progress = ShowProgress;
      loader.batchSize = kOptionalBatchSize;
      loader.stage = ++stage;
      loader.stages = stages;
      // A failed file is reported and the remaining files still load.
      if (ReadTlvFileWithCallback(name, loader) == 0) ReportString("Parameter file '%s' was not loaded whole", name);
    }
    --OptionalLoadDepth();
  }
  // Shown after the session has ended, that is, after the cached records were written back.
  if (Screens().show_please_wait != nullptr) Screens().show_please_wait();
}


