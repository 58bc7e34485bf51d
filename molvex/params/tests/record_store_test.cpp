/*
 * Tests of the parameter record store through its public calls. Parent TLV items are loaded into
 * per-tag record files (for example FF01.D), and hashed parents also get an index file (.I). The
 * tests cover the chain that keeps records in key order, replacement on equal keys, key and hash
 * lookup, cutting data to the record size, and deleting damaged files. They also cover walks that
 * end on looping or broken chains, a DF60 value that survives reloading the same entry, refused
 * stores, and comparing items with the stored configuration. Some tests write record and index
 * files directly in the layout the store reads, then check what the store makes of them.
 */
#include <cstring>

#include "common/byte_order.h"
#include "params_fixture.h"

namespace {

// For example, Ff01(3, "three") gives DF 0D 01 03 (4 bytes) plus DF 11 05 "three" (8 bytes). The
// outer header is then FF 01 0C, so the whole item is 15 bytes and its header is 3 bytes, which is
// what the later tests skip.
Bytes Ff01(uint8_t number, const std::string& text) { return Tlv(0xFF01, Join({Tlv(0xDF0D, {number}), Tlv(0xDF11, Text(text))})); }

// A record file of the given records (length, link, data), each of size bytes.
Bytes RecordFileOf(uint32_t size, const std::vector<std::pair<uint16_t, Bytes>>& records) {
  Bytes file;
  for (const auto& [link, data] : records) {
    Bytes record(size, 0);
    common::WORD_MSB(static_cast<uint16_t>(data.size()), record.data());
    common::WORD_MSB(link, record.data() + 2);
    std::memcpy(record.data() + 4, data.data(), data.size());
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

using RecordStoreTest = ParamsFixture;

TEST_F(RecordStoreTest, SortedItemsChainInKeyOrderAndEqualKeysReplace) {
  // The three items arrive out of order on purpose, to show how the head slot and the links are
  // arranged.
  ASSERT_EQ(0, Load(Join({Ff01(3, "three"), Ff01(1, "one"), Ff01(2, "two")})));
  // Record 0 heads the chain: the item that sorts first takes it, record 0 moves to the end.
  std::vector<uint32_t> fileOrder;
  EmvRecord record;
  for (uint32_t n = 0; n < emvGetRecordCount(0xFF01); ++n) {
    ASSERT_NE(0, emvGetNthDirectRecord(0, n, record));
    fileOrder.push_back(common::tlvGetTagValue(record.tlv, 0xDF0D));
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 2}), fileOrder);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ChainOf(0xFF01));
  uint16_t chain[8];
  // The chain 1 -> 2 -> 3 visits records 0, 2, 1, and the call returns how many indexes it wrote
  // into the 8-entry buffer.
  ASSERT_EQ(3u, emvBuildParentTagIndex(0, chain, 8));
  EXPECT_EQ((std::vector<uint16_t>{0, 2, 1}), std::vector<uint16_t>(chain, chain + 3));

  // Key 2 already exists, so its record is overwritten in place. The count stays 3 and the second
  // record in the chain now holds the new text.
  ASSERT_EQ(0, Load(Ff01(2, "TWO again")));
  EXPECT_EQ(3u, emvGetRecordCount(0xFF01));
  ASSERT_NE(0, emvGetNthParentTag(0xFF01, 1, record));
  char text[32];
  common::tlvGetTagStringPtrSize(record.tlv, 0xDF11, text, sizeof text);
  EXPECT_STREQ("TWO again", text);
  // emvNthToID returns the sort key of the n-th record in the chain, counting from 0. Position 2
  // is key 3, and position 3 is past the end, so the supplied fallback 77 comes back.
  EXPECT_EQ(3u, emvNthToID(0xFF01, 0xDF0D, 2, 0));
  EXPECT_EQ(77u, emvNthToID(0xFF01, 0xDF0D, 3, 77));
  // Every FF01 record takes 400 bytes, so three records make a 1200-byte file.
  EXPECT_EQ(400u * 3, Read("FF01.D").size());
}

TEST_F(RecordStoreTest, InstanceWithoutItsSortTagSortsAsAZeroKey) {
  // FF0F is identified by DF5D and sorted by DF0D: an instance without DF0D
  // is a record of its own with the key 00, never a write over the chain head.
  auto ff0f = [](uint8_t id, const Bytes& more) { return Tlv(0xFF0F, Join({Tlv(0xDF5D, {id}), more})); };
  // The A0 instance has no DF0D, so it sorts as key 0 ahead of keys 1 and 2 and becomes the chain
  // head.
  ASSERT_EQ(0, Load(Join({ff0f(0xA1, Tlv(0xDF0D, {1})), ff0f(0xA2, Tlv(0xDF0D, {2})), ff0f(0xA0, {})})));
  EXPECT_EQ(3u, emvGetRecordCount(0xFF0F));
  EXPECT_EQ((std::vector<uint32_t>{0xA0, 0xA1, 0xA2}), ChainOf(0xFF0F, 0xDF5D));
  // Another such instance has the same key and replaces it, as equal keys do.
  ASSERT_EQ(0, Load(ff0f(0xB0, {})));
  EXPECT_EQ((std::vector<uint32_t>{0xB0, 0xA1, 0xA2}), ChainOf(0xFF0F, 0xDF5D));
}

TEST_F(RecordStoreTest, AscendingAndDescendingLoadsBothEndSorted) {
  // FF01 gets keys in rising order, so each new record goes at the end. FF02 gets keys in falling
  // order, so each new record becomes the new head. Both chains must still read in ascending
  // order.
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(0, Load(Ff01(static_cast<uint8_t>(i), "a")));
  for (int i = 90; i > 50; --i) ASSERT_EQ(0, Load(Tlv(0xFF02, Tlv(0xDF0D, {static_cast<uint8_t>(i)}))));
  std::vector<uint32_t> up;
  std::vector<uint32_t> down;
  for (uint32_t i = 1; i <= 40; ++i) up.push_back(i);
  for (uint32_t i = 51; i <= 90; ++i) down.push_back(i);
  EXPECT_EQ(up, ChainOf(0xFF01));
  EXPECT_EQ(down, ChainOf(0xFF02));
}

TEST_F(RecordStoreTest, DataIsCutToTheRecordSize) {
  // A 200-byte DF11 value cannot fit in an FF16 record.
  Bytes big(200, 'x');
  const Bytes item = Tlv(0xFF16, Join({Tlv(0xDF0D, {1}), Tlv(0xDF11, big)}));
  ASSERT_EQ(0, Load(item));
  EmvRecord record;
  // A 60-byte FF16 record minus its 4-byte length-and-link header leaves 56 data bytes, and the
  // stored item is cut to that length.
  EXPECT_EQ(56, emvGetNthParentTag(0xFF16, 0, record));
  EXPECT_EQ(60u, Read("FF16.D").size());
}

TEST_F(RecordStoreTest, KeyLookupFindsOnlyMatchingRecords) {
  // Records 1 and 3 have DF11 "a" and record 2 has "b", so the key walk must skip record 2 and
  // keep chain order.
  ASSERT_EQ(0, Load(Join({Ff01(1, "a"), Ff01(2, "b"), Ff01(3, "a")})));
  uint8_t value[] = {'a'};
  common::T_TLV_Item key;
  key.tag = 0xDF11;
  key.value = value;
  key.length = 1;
  EmvRecord record;
  uint16_t index = 0;
  std::vector<uint32_t> found;
  for (uint16_t n = emvGetFirstParentTagByKey(0xFF01, key, record, index); n != 0;
       n = emvGetNextParentTagByKey(0xFF01, key, record, index)) {
    found.push_back(common::tlvGetTagValue(record.tlv, 0xDF0D));
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), found);
}

TEST_F(RecordStoreTest, HashedRecordsAreFoundThroughTheIndex) {
  // 5 and 0x400100 share their first slot: the second probes on.
  for (uint32_t screen : {5u, 0x400100u, 70000u}) {
    Bytes number(4);
    common::DWORD_MSB(screen, number.data());
    ASSERT_EQ(0, Load(Tlv(0xFF24, Join({Tlv(0xDF0B, number), Tlv(0xDF11, Text("s" + std::to_string(screen)))}))));
  }
  // The index is written at its full 8192 bytes even when it holds only three keys.
  EXPECT_EQ(8192u, Read("FF24.I").size());
  uint8_t wanted[4] = {0x00, 0x01, 0x40, 0x00};
  common::T_TLV_Item key;
  key.tag = 0xDF0B;
  key.value = wanted;
  key.length = 4;
  EmvRecord record;
  // These four key bytes find the record stored for 0x400100, which is the second key of the
  // shared slot; its text is s4194560.
  ASSERT_NE(0, emvGetParentTagWithID(0xFF24, key, record));
  char text[16];
  EXPECT_STREQ("s4194560", common::tlvGetTagStringPtrSize(record.tlv, 0xDF11, text, sizeof text));
  wanted[0] = 6;
  // With the first key byte changed, no record matches and the lookup returns 0.
  EXPECT_EQ(0, emvGetParentTagWithID(0xFF24, key, record));
  // The chain of a hashed file is the file order.
  EXPECT_EQ((std::vector<uint32_t>{5, 0x400100, 70000}), ChainOf(0xFF24, 0xDF0B));
}

TEST_F(RecordStoreTest, FullHashIndexStoresNothingMore) {
  Bytes item;
  // Keys 0 to kHashSlots - 1 fill every slot. Each stored item is 7 bytes of DF0B TLV, so value
  // skips the 3-byte FF 10 07 header. A successful store returns the stored length.
  for (uint32_t key = 0; key < kHashSlots; ++key) {
    Bytes number(4);
    common::DWORD_MSB(key, number.data());
    const Bytes one = Tlv(0xFF10, Tlv(0xDF0B, number));
    common::T_TLV_Item parent;
    parent.tag = 0xFF10;
    parent.value = const_cast<uint8_t*>(one.data() + 3);
    parent.length = static_cast<uint16_t>(one.size() - 3);
    ASSERT_EQ(parent.length, emvSetParentTagWithID(0xFF10, 0xDF0B, parent, 3)) << key;
    if (key == 5) item = one;
  }
  const Bytes extra = Tlv(0xFF10, Tlv(0xDF0B, {0x00, 0x10, 0x00, 0x00}));
  common::T_TLV_Item parent;
  parent.tag = 0xFF10;
  parent.value = const_cast<uint8_t*>(extra.data() + 3);
  parent.length = static_cast<uint16_t>(extra.size() - 3);
  // With every slot taken, a new key finds no slot and 0 is returned.
  EXPECT_EQ(0, emvSetParentTagWithID(0xFF10, 0xDF0B, parent, 3));
  // A key already held still replaces its record.
  parent.value = const_cast<uint8_t*>(item.data() + 3);
  EXPECT_NE(0, emvSetParentTagWithID(0xFF10, 0xDF0B, parent, 3));
  // The replacement of key 5 added no record, so the count still equals the number of slots.
  EXPECT_EQ(kHashSlots, emvGetRecordCount(0xFF10));
}

TEST_F(RecordStoreTest, ShortIndexIsWrittenFreshWhileAFullLengthOneIsKept) {
  // 1023 slots suffice: the index is used as it is.
  Bytes kept(8184, 0xFF);
  // An index slot is 8 bytes: the key at offset 0 and the record index at offset 4. The slot for
  // key 7 is (7 * 65536) % kHashSlots, and bytes of 0xFF mark the other slots empty.
  const uint32_t slot = (7u * 65536) % kHashSlots;
  common::DWORD_MSB(7, kept.data() + slot * 8);
  common::DWORD_MSB(0, kept.data() + slot * 8 + 4);
  Write("FF10.I", kept);
  // A single 200-byte FF10 record holds key 7, so the index entry pointing at record 0 is
  // consistent with the data file.
  Write("FF10.D", RecordFileOf(200, {{1, Tlv(0xDF0B, {7, 0, 0, 0})}}));
  ASSERT_EQ(0, Load(Tlv(0xFF10, Join({Tlv(0xDF0B, {7, 0, 0, 0}), Tlv(0xDF11, Text("new"))}))));
  // Key 7 is found through the kept index and its record is overwritten, so the count stays 1.
  EXPECT_EQ(1u, emvGetRecordCount(0xFF10)) << "the slot's record was replaced";
  EXPECT_EQ(8184u, Read("FF10.I").size());

  // An 8000-byte index of zeros is too short to use, so storing into FF29 writes a new full-length
  // index.
  Write("FF29.I", Bytes(8000, 0));
  ASSERT_EQ(0, Load(Tlv(0xFF29, Tlv(0xDF0B, {1}))));
  const Bytes fresh = Read("FF29.I");
  ASSERT_EQ(8192u, fresh.size());
  const uint32_t first = (1u * 65536) % kHashSlots;
  EXPECT_EQ(1u, common::MSB_DWORD(fresh.data() + first * 8));
  // The slot after key 1's slot must read 0xFFFFFFFF, the empty marker of a fresh index.
  EXPECT_EQ(0xFFFFFFFFu, common::MSB_DWORD(fresh.data() + ((first + 1) % kHashSlots) * 8));
}

TEST_F(RecordStoreTest, DamagedRecordFileIsDeletedWithItsIndex) {
  // Both FF24 files are set up so that the record file is not one the store accepts.
  Write("FF24.D", Bytes(790 + 10, 1));
  Write("FF24.I", Bytes(8192, 0xFF));
  // The FF01 file is 399 bytes, one short of a single 400-byte FF01 record.
  Write("FF01.D", Bytes(399, 0));
  // Asking for the count is enough to detect the damage and delete both the record file and its
  // index.
  EXPECT_EQ(0u, emvGetRecordCount(0xFF24));
  EXPECT_FALSE(Exists("FF24.D"));
  EXPECT_FALSE(Exists("FF24.I"));
  // Walking FF01 finds nothing and removes its short file.
  EXPECT_TRUE(ChainOf(0xFF01).empty());
  EXPECT_FALSE(Exists("FF01.D"));
}

TEST_F(RecordStoreTest, LoopingAndBrokenChainsEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, Bytes>> records;
    std::vector<uint32_t> chain;
  };
  const std::vector<Case> cases = {
      {"loop back to the head", {{1, Tlv(0xDF0D, {1})}, {0, Tlv(0xDF0D, {2})}}, {1, 2}},
      {"self loop", {{0, Tlv(0xDF0D, {4})}}, {4}},
      {"link past the file", {{9, Tlv(0xDF0D, {1})}, {kChainEnd, Tlv(0xDF0D, {2})}}, {1}},
  };
  for (const auto& c : cases) {
    // Each case overwrites FF02.D with 100-byte records.
    Write("FF02.D", RecordFileOf(100, c.records));
    EXPECT_EQ(c.chain, ChainOf(0xFF02)) << c.what;
    // Storing into such a file ends too, and the new record is reachable or at least stored.
    EXPECT_EQ(0, Load(Tlv(0xFF02, Tlv(0xDF0D, {3})))) << c.what;
    // The count comes from the records in the file, so it must rise by exactly one whether or not
    // the chain reaches the new record.
    EXPECT_EQ(c.records.size() + 1, emvGetRecordCount(0xFF02)) << c.what;
  }
  // A record claiming more data than it can hold ends the iteration.
  Bytes bad = RecordFileOf(100, {{1, Tlv(0xDF0D, {1})}, {kChainEnd, Tlv(0xDF0D, {2})}});
  // The second record's length is set to 97, but a 100-byte record holds only 96 bytes of data, so
  // the walk stops after the first record.
  common::WORD_MSB(97, bad.data() + 100);
  Write("FF02.D", bad);
  EXPECT_EQ((std::vector<uint32_t>{1}), ChainOf(0xFF02));
}

TEST_F(RecordStoreTest, ProtectedRecordKeepsItsDf60WhenTheSameEntryIsReloaded) {
  // The FF11 entry is identified by its DF0D and DF805F values together.
  const Bytes id = Join({Tlv(0xDF0D, {1}), Tlv(0xDF805F, {0xAA})});
  ASSERT_EQ(0, Load(Tlv(0xFF11, Join({id, Tlv(0xDF60, {0x01, 0x02, 0x03, 0x04})}))));
  // The second load has no DF60; the stored record must keep the earlier DF60 and gain DF11.
  ASSERT_EQ(0, Load(Tlv(0xFF11, Join({id, Tlv(0xDF11, Text("v2"))}))));
  EmvRecord record;
  ASSERT_NE(0, emvGetNthParentTag(0xFF11, 0, record));
  uint16_t n = 0;
  const uint8_t* df60 = nullptr;
  common::T_TLV_Item item;
  item.tag = 0xDF60;
  ASSERT_EQ(1, common::FindTag(record.tlv, item));
  df60 = item.value;
  n = item.length;
  ASSERT_EQ(4, n);
  EXPECT_EQ(0x01020304u, common::HSB_DWORD_B(df60));
  item.tag = 0xDF11;
  EXPECT_EQ(1, common::FindTag(record.tlv, item));

  // Another DF805F is another entry: nothing is handed over.
  ASSERT_EQ(0, Load(Tlv(0xFF11, Join({Tlv(0xDF0D, {1}), Tlv(0xDF805F, {0xBB})}))));
  ASSERT_NE(0, emvGetNthParentTag(0xFF11, 0, record));
  item.tag = 0xDF60;
  EXPECT_EQ(0, common::FindTag(record.tlv, item));
}

TEST_F(RecordStoreTest, RefusedStores) {
  const Bytes contents = Tlv(0xDF0D, {1});
  common::T_TLV_Item item;
  item.tag = 0xFF01;
  item.value = const_cast<uint8_t*>(contents.data());
  item.length = static_cast<uint16_t>(contents.size());
  // The store is refused and returns 0 both for a parent tag outside the table and for a rule type
  // above 5.
  EXPECT_EQ(0, emvSetParentTagWithID(0xFF77, 0xDF0D, item, 1)) << "parent outside the table";
  EXPECT_EQ(0, emvSetParentTagWithID(0xFF01, 0xDF0D, item, 6)) << "rule type above 5";
  // An accepted store returns the length of the stored contents.
  EXPECT_EQ(contents.size(), emvSetParentTagWithID(0xFF01, 0xDF0D, item, 1));
}

TEST_F(RecordStoreTest, EqualToConfigComparesRecordsAndPlainTags) {
  const Bytes stored = Ff01(4, "four");
  // The stored configuration holds one FF01 record and the plain tag 9F1A, for comparison below.
  ASSERT_EQ(0, Load(Join({stored, Tlv(0x9F1A, {0x06, 0x43})})));
  // The lambda picks FF01 or 9F1A from the first byte. With header set to 3, value points past the
  // tag and length bytes.
  auto item = [](const Bytes& bytes, size_t header) {
    common::T_TLV_Item i;
    i.tag = bytes[0] == 0xFF ? 0xFF01u : 0x9F1Au;
    i.value = const_cast<uint8_t*>(bytes.data() + header);
    i.length = static_cast<uint16_t>(bytes.size() - header);
    return i;
  };
  EXPECT_TRUE(idxTagEqualToConfig(item(stored, 3)));
  const Bytes other = Ff01(4, "fouR");
  // Changing only the last letter of the DF11 text must make the comparison fail.
  EXPECT_FALSE(idxTagEqualToConfig(item(other, 3)));
  const Bytes plain = Tlv(0x9F1A, {0x06, 0x43});
  EXPECT_TRUE(idxTagEqualToConfig(item(plain, 3)));
  const Bytes changed = Tlv(0x9F1A, {0x06, 0x44});
  // For a plain tag, the stored value 06 43 matches and 06 44 does not.
  EXPECT_FALSE(idxTagEqualToConfig(item(changed, 3)));
}

}  // namespace
