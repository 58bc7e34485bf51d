/*
 * Tests how the parameter store loads data. Plain tags go to the main bag and persist to EMVM.D,
 * and the bag has a 2048-byte ceiling. Short marker buffers clear the store, TlvFileLoader reads
 * TLV files in batches, and optional files load in stages with screen callbacks. Each test writes
 * input files with the fixture's Write and Tlv helpers, drives the store through its public calls,
 * and checks the values, record counts and files that result. Collect and Percent record what the
 * loader hands out, and g_screenCalls records screen callbacks in the order they arrive.
 */
#include "params_fixture.h"

namespace {

using ParamLoadingTest = ParamsFixture;

TEST_F(ParamLoadingTest, PlainTagsGoToTheMainBagAndPersist) {
  // The FF01 item holds only DF11, so it is kept as a plain tag. The bytes 06 43 read back as
  // 0x4306, so the first value byte is the low byte.
  ASSERT_EQ(0, Load(Join({Tlv(0x9F1A, {0x06, 0x43}), Tlv(0xDF805C, {0x02}), Tlv(0xFF01, Tlv(0xDF11, Text("no id")))})));
  EXPECT_FALSE(Exists("FF01.D")) << "an FF01 without its identity is a plain tag";
  common::T_TLV_Item item;
  ASSERT_TRUE(parFindMainTag(0xFF01, item));
  EXPECT_EQ(0x4306u, parGetMainTagValue(0x9F1A));

  // After NextRun the bag is empty until tspStartupParams reloads it from EMVM.D; it returns the
  // number of bytes it read.
  NextRun();
  EXPECT_TRUE(parEmpty());
  EXPECT_EQ(Read("EMVM.D").size(), tspStartupParams());
  EXPECT_EQ(2u, parGetMainTagValue(0xDF805C));

  // An empty value deletes the tag and the file is rewritten; the last one deletes the file.
  ASSERT_EQ(0, Load(Join({Tlv(0x9F1A, {}), Tlv(0xFF01, {})})));
  EXPECT_FALSE(parFindMainTag(0x9F1A, item));
  NextRun();
  tspStartupParams();
  EXPECT_EQ(2u, parDoGetMainTagValue(0xDF805C, 9));
  // DF805C is the last tag left, so deleting it removes EMVM.D itself.
  EXPECT_TRUE(parDeleteTag(0xDF805C));
  EXPECT_FALSE(Exists("EMVM.D"));
}

TEST_F(ParamLoadingTest, MainBagNeverHoldsMoreThan2048Bytes) {
  const Bytes big(1500, 'a');
  ASSERT_TRUE(parSetAndSaveMainTagAsBinary(0xDF01, big.data(), 1500));
  // Values of 1500 and 600 bytes together exceed the 2048-byte bag, so the second write is
  // refused.
  EXPECT_FALSE(parSetAndSaveMainTagAsBinary(0xDF02, big.data(), 600));
  EXPECT_TRUE(parSetAndSaveMainTagAsBinary(0xDF01, big.data(), 1000)) << "replacing makes room";
  // Values of 1000 and 600 bytes fit, even with their tag and length headers.
  EXPECT_TRUE(parSetAndSaveMainTagAsBinary(0xDF02, big.data(), 600));
  EXPECT_TRUE(parSetAndSaveMainTagAsDword(0xDF03, 0x01020304));
  EXPECT_EQ(0x01020304u, parGetMainTagValue(0xDF03));
  char text[8];
  // The 8-byte buffer receives seven 'a' and a terminator, even though the value holds 600 bytes.
  parGetMainTagStringSize(0xDF02, text, sizeof text);
  EXPECT_STREQ("aaaaaaa", text);

  // A longer file is read only up to the bag's size.
  Bytes file = Read("EMVM.D");
  // Zero padding takes the file to 3000 bytes, but startup still reads only kMainBagSize and finds
  // the tags.
  file.resize(3000, 0);
  Write("EMVM.D", file);
  EXPECT_EQ(kMainBagSize, tspStartupParams());
  EXPECT_EQ(0x01020304u, parGetMainTagValue(0xDF03));
}

TEST_F(ParamLoadingTest, MarkersClearTheStoreAndReloadTheOptionalFiles) {
  // OPT3.R exists before the clear, so the test can show that it is loaded again afterwards.
  Write("OPT3.R", Tlv(0x9F1A, {0x06, 0x43}));
  ASSERT_EQ(0, Load(Join({Tlv(0xDF01, {1}), Tlv(0xFF01, Tlv(0xDF0D, {1})), Tlv(0xFF11, Tlv(0xDF0D, {1})),
                          Tlv(0xFF24, Tlv(0xDF0B, {1}))})));
  const uint8_t partial[2] = {0x00, 0x06};
  // The buffer 00 06 is not the clear marker, so DF01 survives.
  ASSERT_EQ(0, tspLoadDataAsTlvTags(partial, 2));
  EXPECT_EQ(1u, parGetMainTagValue(0xDF01));

  const uint8_t full[2] = {0x00, 0x02};
  // The marker 00 02 empties the bag, deletes FF01.D and drops FF24 records while leaving FF24.I
  // at 8192 bytes. It keeps FF11 records and reloads the optional files.
  ASSERT_EQ(0, tspLoadDataAsTlvTags(full, 2));
  EXPECT_EQ(0u, parGetMainTagValue(0xDF01));
  EXPECT_EQ(0x4306u, parGetMainTagValue(0x9F1A)) << "the optional files are loaded again";
  EXPECT_FALSE(Exists("FF01.D"));
  EXPECT_EQ(0u, emvGetRecordCount(0xFF24));
  EXPECT_EQ(8192u, Read("FF24.I").size());
  EXPECT_EQ(1u, emvGetRecordCount(0xFF11)) << "protected records survive a clear";

  // Any other short buffer clears too.
  ASSERT_EQ(0, Load(Tlv(0xDF01, {1})));
  const uint8_t odd[1] = {0x07};
  ASSERT_EQ(0, tspLoadDataAsTlvTags(odd, 1));
  EXPECT_EQ(0u, parGetMainTagValue(0xDF01));
}

// FF24.D counts as present only once it reaches 400 bytes; 399 still reads as absent.
TEST_F(ParamLoadingTest, IndexedOptionalParamsNeedAtLeast400Bytes) {
  EXPECT_TRUE(tspHasNoIndexedOptionalParams());
  Write("FF24.D", Bytes(399, 0));
  EXPECT_TRUE(tspHasNoIndexedOptionalParams());
  Write("FF24.D", Bytes(400, 0));
  EXPECT_FALSE(tspHasNoIndexedOptionalParams());
}

// failAt is the batch index at which Collect stops storing and returns 99; SIZE_MAX means it never
// fails.
struct Collected {
  std::vector<Bytes> batches;
  std::vector<uint32_t> percents;
  size_t failAt = SIZE_MAX;
};

uint16_t Collect(void* user, const uint8_t* batch, uint32_t length, uint8_t) {
  auto* c = static_cast<Collected*>(user);
  if (c->batches.size() == c->failAt) return 99;
  c->batches.emplace_back(batch, batch + length);
  return 0;
}

// Only the percentage is kept; the other two arguments are ignored.
void Percent(void* user, uint32_t, uint32_t, uint32_t percent) { static_cast<Collected*>(user)->percents.push_back(percent); }

TEST_F(ParamLoadingTest, FileIsReadInBatchesOfWholeItems) {
  Bytes file;
  std::vector<Bytes> items;
  // Forty items with values of 100 to 139 bytes, with tags cycling through DF20 to DF27.
  for (int i = 0; i < 40; ++i) {
    items.push_back(Tlv(0xDF20 + (i % 8), Bytes(100 + i, static_cast<uint8_t>(i))));
    file.insert(file.end(), items.back().begin(), items.back().end());
  }
  file.insert(file.end(), {0, 0, 0});  // padding at the end
  Write("OPT0.R", file);
  Collected c;
  TlvFileLoader loader;
  loader.consumer = Collect;
  loader.progress = Percent;
  loader.user = &c;
  loader.batchSize = kOptionalBatchSize;
  // The return value counts the three padding bytes, while the batches joined together exclude
  // them.
  ASSERT_EQ(file.size(), ReadTlvFileWithCallback("OPT0.R", loader));
  ASSERT_GE(c.batches.size(), 4u);
  EXPECT_EQ((Bytes{0x00, 0x02}), c.batches[0]) << "the start marker comes first";
  Bytes joined;
  for (size_t i = 1; i < c.batches.size(); ++i) {
    EXPECT_LE(c.batches[i].size(), kOptionalBatchSize);
    joined.insert(joined.end(), c.batches[i].begin(), c.batches[i].end());
  }
  file.resize(file.size() - 3);
  EXPECT_EQ(file, joined);
  EXPECT_EQ(100u, c.percents.back());

  // A failing consumer ends the file.
  Collected failing;
  // The marker and the first data batch are stored, and the third call returns 99. The loader then
  // stops and returns 0.
  failing.failAt = 2;
  loader.user = &failing;
  EXPECT_EQ(0u, ReadTlvFileWithCallback("OPT0.R", loader));
  EXPECT_EQ(2u, failing.batches.size());

  // Missing: nothing at all, not even the marker.
  Collected none;
  loader.user = &none;
  // A missing file returns 0 and calls the consumer not even once.
  EXPECT_EQ(0u, ReadTlvFileWithCallback("OPT9.R", loader));
  EXPECT_TRUE(none.batches.empty());
}

TEST_F(ParamLoadingTest, TruncatedFileLoadsItsWholeItemsAndReportsFailure) {
  const Bytes good = Join({Tlv(0xDF01, {1}), Tlv(0xFF01, Tlv(0xDF0D, {2}))});
  struct Case {
    const char* what;
    Bytes tail;
  };
  // Each tail follows two good items and breaks in a different way: a value cut short, a length
  // running past the file, a cut tag, or a tag of five bytes.
  for (const Case& c : {Case{"value cut", {0xDF, 0x02, 0x05, 1, 2}}, Case{"count past the file", {0xDF, 0x02, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
                        Case{"tag cut", {0xDF}}, Case{"five-byte tag", {0xDF, 0x81, 0x82, 0x83, 0x84, 0x01, 0x00}}}) {
    // Clearing between cases stops values from an earlier case from satisfying the checks.
    tspClearEmvData();
    Write("OPT1.R", Join({good, c.tail}));
    TlvFileLoader loader;
    loader.withoutStartMarker = true;
    loader.batchSize = kOptionalBatchSize;
    // The consumer passes each batch straight to tspcmdLoadEmvData and returns its status.
    loader.consumer = [](void*, const uint8_t* b, uint32_t n, uint8_t) {
      uint8_t reply[2];
      return tspcmdLoadEmvData(b, n, reply);
    };
    EXPECT_EQ(0u, ReadTlvFileWithCallback("OPT1.R", loader)) << c.what;
    EXPECT_EQ(1u, parGetMainTagValue(0xDF01)) << c.what;
    EXPECT_EQ(1u, emvGetRecordCount(0xFF01)) << c.what;
  }
}

TEST_F(ParamLoadingTest, ContextIsAddedToNumberedFf04Items) {
  Write("OPT0.R", Join({Tlv(0xFF04, Join({Tlv(0xDF0D, {3}), Tlv(0xDF11, {1})})), Tlv(0xFF04, Tlv(0xDF0D, {7})),
                        Tlv(0xFF04, Tlv(0xDF11, {1}))}));
  uint8_t contextBytes[64];
  // The context starts empty over 64 bytes and then receives DF7F66 and DF42.
  common::T_TLV_Buffer context = common::TlvBufferOver(contextBytes, 0);
  common::AddTagBinarySize(context, 0xDF7F66, "\x01", 1, common::TLV_ADD, sizeof contextBytes);
  common::AddTagBinarySize(context, 0xDF42, "\x05\x06", 2, common::TLV_ADD, sizeof contextBytes);
  Collected c;
  TlvFileLoader loader;
  loader.withoutStartMarker = true;
  loader.consumer = Collect;
  loader.user = &c;
  loader.context = &context;
  ASSERT_NE(0u, ReadTlvFileWithCallback("OPT0.R", loader));
  ASSERT_EQ(1u, c.batches.size());
  // Only the FF04 that holds both DF0D and DF11 gets DF42 appended. Items with just one of them
  // are unchanged, and DF7F66 appears in no output.
  const Bytes expected = Join({Tlv(0xFF04, Join({Tlv(0xDF0D, {3}), Tlv(0xDF11, {1}), Tlv(0xDF42, {5, 6})})),
                               Tlv(0xFF04, Tlv(0xDF0D, {7})), Tlv(0xFF04, Tlv(0xDF11, {1}))});
  EXPECT_EQ(expected, c.batches[0]);
}

// The screen lambdas capture nothing, so they record into this global.
std::vector<std::string> g_screenCalls;

TEST_F(ParamLoadingTest, OptionalFilesLoadInOrderWithTheirStages) {
  Write("OPT0.R", Join({Tlv(0xDF01, {1}), Tlv(0xDF02, {1})}));
  Write("OPT7.R", Tlv(0xDF02, {7}));
  Write("OPT8.R", Bytes{});  // empty: no stage
  Write("OPTD.R", Tlv(0xDF03, {0x0D}));
  Write("FIXD.R", Join({Tlv(0xDF03, {0xF}), Tlv(0xFF01, Tlv(0xDF0D, {1}))}));
  Write("OPT5.R", Bytes{0xC1, 0x00});  // one empty item: a batch of two bytes, not a marker
  static const ParamLoadScreens screens{
      [](uint32_t stages) { g_screenCalls.push_back("loading " + std::to_string(stages)); },
      [](uint32_t stage, uint32_t stages, uint32_t percent) {
        // Only completed stages are recorded, which keeps the list independent of batch counts.
        if (percent == 100) g_screenCalls.push_back(std::to_string(stage) + "/" + std::to_string(stages));
      },
      [] { g_screenCalls.push_back("wait"); }};
  g_screenCalls.clear();
  tspSetLoadScreens(&screens);
  tspLoadOptionalParams();
  // The empty OPT8.R adds no stage, so five files give five stages. DF02 ends at 7 and DF03 at
  // 0xF, so OPT7 loads after OPT0 and FIXD loads after OPTD.
  EXPECT_EQ((std::vector<std::string>{"loading 5", "1/5", "2/5", "3/5", "4/5", "5/5", "wait"}), g_screenCalls);
  EXPECT_EQ(1u, parGetMainTagValue(0xDF01));
  EXPECT_EQ(7u, parGetMainTagValue(0xDF02));
  EXPECT_EQ(0xFu, parGetMainTagValue(0xDF03));
  EXPECT_EQ(1u, emvGetRecordCount(0xFF01));
}

TEST_F(ParamLoadingTest, ALoadWithoutFilesStillShowsItsScreens) {
  static const ParamLoadScreens screens{
      [](uint32_t stages) { g_screenCalls.push_back("loading " + std::to_string(stages)); }, nullptr,
      [] { g_screenCalls.push_back("wait"); }};
  g_screenCalls.clear();
  tspSetLoadScreens(&screens);
  tspLoadOptionalParams();
  EXPECT_EQ((std::vector<std::string>{"loading 0", "wait"}), g_screenCalls);
}

TEST_F(ParamLoadingTest, LoadCommandAnswersTheBagLength) {
  const Bytes items = Tlv(0xDF01, Bytes(300, 1));
  uint8_t reply[2] = {};
  ASSERT_EQ(0, tspcmdLoadEmvData(items.data(), static_cast<uint32_t>(items.size()), reply));
  // The reply holds the bag length big-endian: the tag, length and 300-byte value, which equals
  // items.size().
  EXPECT_EQ(items.size(), static_cast<size_t>(reply[0] << 8 | reply[1]));
  // The length byte claims nine value bytes, but only one follows, and the command answers 253.
  const Bytes damaged = {0xDF, 0x05, 0x09, 1};
  EXPECT_EQ(253, tspcmdLoadEmvData(damaged.data(), static_cast<uint32_t>(damaged.size()), reply));
}

}  // namespace
