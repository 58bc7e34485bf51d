/*
 * Tests signature pictures and the parts they are drawn with: the font loader, thick Bresenham
 * lines and glyph rendering are checked pixel by pixel through a callback. Whole pictures written
 * by SignatureToFile and SaveSignatureAsPicture are then read back with external image tools. Each
 * fixture test starts with no graphic objects and with the signature font copied into the
 * temporary folder, and pinpad.ini picks the output format and the file-name template. Points are
 * byte pairs, and a pair holding 255 is not drawn and breaks the stroke. The header built here
 * carries the terminal, slip, date, time and a little-endian length.
 */
#include "molvex/ui/signature_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "molvex/model/daviz_result.h"
#include "molvex/ui/graphics.h"
#include "ui_fixture.h"

namespace {

using testsupport::RunProcess;

// A picture as a decoder that is not ours reads it: size, format and one
// grey byte per pixel (0 black, 255 white).
struct Decoded {
  int width = 0;
  int height = 0;
  std::string format;
  std::string grey;
  // Indexes the grey bytes row by row as y*width+x; a value below 128 counts as black, so mid grey
  // from 128 upwards counts as white.
  bool Black(int x, int y) const { return static_cast<uint8_t>(grey[static_cast<size_t>(y) * width + x]) < 128; }
  int BlackInRow(int y) const {
    int n = 0;
    for (int x = 0; x < width; ++x) n += Black(x, y);
    return n;
  }
};

Decoded Decode(const std::string& path) {
  Decoded d;
  // identify prints the width, height and format name separated by spaces, and the stream reads
  // them in that order; if it fails, the fields stay 0 and empty.
  auto info = RunProcess({"identify", "-format", "%w %h %m", path});
  std::istringstream(info.out) >> d.width >> d.height >> d.format;
  // ImageMagick 6 under its own name: the plain "convert" may be a shell stand-in.
  auto pixels = RunProcess({"convert-im6", path, "-depth", "8", "gray:-"});
  d.grey = pixels.out;
  // One byte per pixel is expected, so a size mismatch means decoding failed; the error output of
  // both tools is attached to the failure message.
  EXPECT_EQ(d.grey.size(), static_cast<size_t>(d.width) * d.height) << info.err << pixels.err;
  return d;
}

std::string Header(std::string terminal, std::string slip, std::string date, std::string time, uint32_t length) {
  // Value-initialised, so each text field keeps a zero last byte: strncpy copies at most size
  // minus one characters, and longer text is cut.
  TSignatureTransferHeader h{};
  h.kind = 1;
  std::strncpy(h.terminalId, terminal.c_str(), sizeof h.terminalId - 1);
  std::strncpy(h.slipNumber, slip.c_str(), sizeof h.slipNumber - 1);
  std::strncpy(h.date, date.c_str(), sizeof h.date - 1);
  std::strncpy(h.time, time.c_str(), sizeof h.time - 1);
  // Stored little-endian: byte i holds bits 8i to 8i+7, so a length of 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) h.length[i] = static_cast<uint8_t>(length >> (8 * i));
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::string Points(std::initializer_list<std::pair<int, int>> list) {
  std::string bytes;
  for (auto [x, y] : list) {
    // Only the low byte of each coordinate is kept, so values must lie in 0..255.
    bytes.push_back(static_cast<char>(x));
    bytes.push_back(static_cast<char>(y));
  }
  return bytes;
}

class Signature : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // Graphic objects such as loaded fonts are dropped before and after each test, so a font
    // cached by grhLoadFontByName in one test is never seen by the next.
    grhDeleteAllObjects();
    Write(kSignatureFont, testsupport::ReadFile(SIGNATURE_FONT));
  }
  void TearDown() override {
    grhDeleteAllObjects();
    UiFixture::TearDown();
  }
  void Ini(const std::string& text) { Write("pinpad.ini", text); }
  uint16_t Save(const std::string& points, const std::string& header = "") {
    // An empty header argument selects the default header, whose length field matches the number
    // of point bytes actually passed.
    std::string h = header.empty() ? Header("00012345", "0042", "260315", "1430", points.size()) : header;
    return SignatureToFile(reinterpret_cast<const uint8_t*>(h.data()), reinterpret_cast<const uint8_t*>(points.data()),
                           static_cast<uint32_t>(points.size()));
  }
};

TEST_F(Signature, FontLoaderAnswersByFileShape) {
  Write("short.bin", std::string(20, '\0'));
  std::string header(32, '\0');
  // Bytes 17 and 18 of the 32-byte header carry 12 and 24, the width and height that the real font
  // later reports; with only 100 bytes after this header, the test expects bad data.
  header[17] = 12;
  header[18] = 24;
  Write("cut.bin", header + std::string(100, '\0'));
  const std::pair<const char*, uint16_t> cases[] = {
      {"absent.bin", kResultNotSupported}, {"short.bin", kResultNotCompleted}, {"cut.bin", kResultBadData}, {kSignatureFont, kResultOk}};
  for (auto [name, code] : cases) {
    TMyFontDef font;
    EXPECT_EQ(grhLoadFont(name, font), code) << name;
  }
  const TMyFontDef* font = grhLoadFontByName(kSignatureFont);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->width, 12);
  EXPECT_EQ(font->height, 24);
  EXPECT_EQ(grhLoadFontByName(kSignatureFont), font);  // kept, not loaded again
  EXPECT_EQ(grhLoadFontByName("absent.bin"), nullptr);
}

using PixelSet = std::set<std::pair<int, int>>;
void Collect(int x, int y, uint32_t colour, void* context) {
  // Only black pixels are recorded, so white background writes never enter the compared set.
  if (colour == kGrhBlack) static_cast<PixelSet*>(context)->insert({x, y});
}

TEST(GraphicLines, BresenhamWithThickness) {
  struct Case {
    int x1, y1, x2, y2, thickness;
    PixelSet want;
  };
  // Each case lists every expected pixel. For example, 0,0 to 3,1 steps x every time and y once,
  // at the midpoint, giving 0,0 1,0 2,1 3,1; the reversed line must give the same set.
  const Case cases[] = {
      {0, 0, 3, 1, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},        // ends ordered along the major axis
      {0, 0, 1, 3, 1, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},        // steep: x and y swap roles
      {0, 2, 2, 0, 1, {{0, 2}, {1, 1}, {2, 0}}},                // falling diagonal
      {0, 0, 2, 0, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},  // thickness grows downwards
      {5, 5, 5, 5, 1, {{5, 5}}},
  };
  for (const Case& c : cases) {
    PixelSet got;
    grhRenderLineEx(c.x1, c.y1, c.x2, c.y2, kGrhBlack, c.thickness, Collect, &got);
    EXPECT_EQ(got, c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(Signature, GlyphsComeFromTheCp1251Position) {
  const TMyFontDef* font = grhLoadFontByName(kSignatureFont);
  ASSERT_NE(font, nullptr);
  PixelSet space, letter, outside;
  grhRenderCharEx(' ', 0, 0, font, Collect, &space);
  grhRenderCharEx(0xEF, 0, 0, font, Collect, &letter);  // "п" in cp1251
  grhRenderCharEx(20, 0, 0, font, Collect, &outside);   // below the first code: nothing at all
  EXPECT_TRUE(space.empty());
  EXPECT_GT(letter.size(), 20u);
  EXPECT_TRUE(outside.empty());
  // Every pixel of the glyph must lie inside the 12 by 24 cell placed at 0,0.
  for (auto [x, y] : letter) EXPECT_TRUE(x >= 0 && x < 12 && y >= 0 && y < 24);
}

TEST_F(Signature, PngHasTrackLineAndCaption) {
  Ini("ImageOutputFormat=PNG\n");
  // The 255,255 pair splits the track into two strokes: 10,10 to 20,10, and 30,10 through 40,10 to
  // 100,50.
  ASSERT_EQ(Save(Points({{10, 10}, {20, 10}, {255, 255}, {30, 10}, {40, 10}, {100, 50}})), 0);
  Decoded d = Decode(Path("LW.PNG"));
  EXPECT_EQ(d.format, "PNG");
  ASSERT_EQ(d.width, 264);  // the caption is wider than the track
  // The height is 51 track rows (lowest y 50 plus one), then 24 blank rows of font height, one
  // separator row and a 24-row caption.
  ASSERT_EQ(d.height, 51 + 24 + 1 + 24);
  EXPECT_TRUE(d.Black(15, 10));
  EXPECT_FALSE(d.Black(25, 10));  // the pen was lifted between 20 and 30
  EXPECT_TRUE(d.Black(35, 10));
  EXPECT_TRUE(d.Black(100, 50));
  for (int y = 51; y < 51 + 24; ++y) EXPECT_EQ(d.BlackInRow(y), 0) << y;
  EXPECT_EQ(d.BlackInRow(51 + 24), 264);  // the separator
  int caption = 0;
  for (int y = 51 + 25; y < d.height; ++y) caption += d.BlackInRow(y);
  EXPECT_GT(caption, 200);
  for (int y = 51 + 25; y < d.height; ++y) {
    for (int x = 0; x < 7 * 12; ++x) EXPECT_FALSE(d.Black(x, y));  // seven leading blanks
  }
}

TEST_F(Signature, PngWithoutFontIsTheTrackAlone) {
  Ini("ImageOutputFormat=png\n");
  // With the font removed, only the track remains: the size is the largest x and y plus one, so
  // 100+1 by 20+1.
  unlink(Path(kSignatureFont).c_str());
  ASSERT_EQ(Save(Points({{0, 0}, {100, 20}})), 0);
  Decoded d = Decode(Path("LW.PNG"));
  EXPECT_EQ(d.width, 101);
  EXPECT_EQ(d.height, 21);
  EXPECT_TRUE(d.Black(0, 0));
  EXPECT_TRUE(d.Black(100, 20));
}

TEST_F(Signature, BmpRowsFollowTheLowestPoint) {
  // Rows are the lowest drawn y plus two, but never fewer than 228 plus two, so 10,240 gives 242.
  const std::pair<std::string, int> cases[] = {
      {Points({{255, 255}, {5, 255}}), 230},  // no drawable point: 228 rows taken, plus two
      {Points({{0, 0}, {10, 240}}), 242},
  };
  for (const auto& [points, rows] : cases) {
    ASSERT_EQ(Save(points), 0);
    Decoded d = Decode(Path("LW.BMP"));
    EXPECT_EQ(d.format, "BMP3");  // the 40-byte information header
    EXPECT_EQ(d.width, 384);
    ASSERT_EQ(d.height, rows);
    // The same columns are checked in both cases, so these black columns at 48 and 336 do not
    // depend on the points.
    EXPECT_TRUE(d.Black(48, 200));
    EXPECT_TRUE(d.Black(336, 200));
    EXPECT_FALSE(d.Black(47, 200));
    EXPECT_FALSE(d.Black(337, 200));
  }
  // The second case's stroke: thickness 2, shifted right by 48.
  Decoded d = Decode(Path("LW.BMP"));
  EXPECT_TRUE(d.Black(48, 0));
  EXPECT_TRUE(d.Black(49, 0));
  EXPECT_TRUE(d.Black(58, 240));
  EXPECT_FALSE(d.Black(47, 0));
  const std::string bytes = Read("LW.BMP");
  // Each row of 384 pixels takes 48 bytes, after a 14-byte file header, the 40-byte information
  // header and 8 more bytes: 62 + 48*242 = 11678.
  ASSERT_EQ(bytes.size(), 62u + 48u * 242u);
  EXPECT_EQ(bytes[34], 0);  // image size field: always 1024
  EXPECT_EQ(static_cast<uint8_t>(bytes[35]), 4);
}

TEST_F(Signature, TemplateNamesTheFileAndItsFolder) {
  // <t_id}, <tn} and <date} are replaced by the terminal id, slip number and date from the header;
  // the sign/00012345 folder is not created by the test.
  Ini("CardHolderSignatureImage=sign/<t_id}/<tn}_<date}.bmp\n");
  ASSERT_EQ(Save(Points({{1, 1}, {2, 2}})), 0);
  EXPECT_EQ(Decode(Path("sign/00012345/0042_260315.bmp")).height, 230);
  // With a template, the default name LW.BMP is not written as well.
  EXPECT_FALSE(Exists("LW.BMP"));
}

TEST_F(Signature, NamesFromThePinpadStayInTheirFolder) {
  Ini("CardHolderSignatureImage=<t_id}.bmp\n");
  // A parent step, an absolute path and a parent step in the middle are each refused with
  // kResultNotCompleted; the check below shows nothing landed above the folder.
  for (const char* terminal : {"../up", "/abs", "a/../b"}) {
    EXPECT_EQ(Save(Points({{1, 1}}), Header(terminal, "1", "260101", "1200", 2)), kResultNotCompleted)
        << terminal;
  }
  EXPECT_FALSE(testsupport::FileExists(dir_.path() + "/../up.bmp"));
}

TEST_F(Signature, PngGoesToTheResultFolderAndReplacesALongerFile) {
  const std::string results = Folder() + "results/";
  // The result path slot points at a subfolder, so the picture must follow it rather than the
  // current folder.
  mkdir(results.c_str(), 0777);
  pcc_SetPath(PathToResult, results.c_str());
  Ini("ImageOutputFormat=PNG\n");
  // A 100000-byte file is already there: a new PNG under 5000 bytes shows the old file was
  // truncated, not overwritten in place.
  testsupport::WriteFile(results + "LW.PNG", std::string(100000, 'x'));
  ASSERT_EQ(Save(Points({{3, 3}, {9, 9}})), 0);
  Decoded d = Decode(results + "LW.PNG");
  EXPECT_EQ(d.format, "PNG");
  EXPECT_EQ(d.width, 264);
  EXPECT_LT(testsupport::ReadFile(results + "LW.PNG").size(), 5000u);
  EXPECT_FALSE(Exists("LW.PNG"));
}

TEST_F(Signature, LengthFieldNeverReachesPastTheData) {
  // The header claims far more than was sent: only the sent points are drawn.
  const std::string points = Points({{0, 0}, {10, 10}});
  // The header claims 0xFFFFFFF0 bytes while four are passed; 230 rows is the minimum height, the
  // same as for the points 0,0 and 10,10 alone.
  EXPECT_EQ(Save(points, Header("1", "1", "260101", "1200", 0xFFFFFFF0u)), 0);
  EXPECT_EQ(Decode(Path("LW.BMP")).height, 230);
}

TEST_F(Signature, UnwritableFileIsReportedWithItsCode) {
  mkdir(Path("LW.BMP").c_str(), 0777);  // a folder where the picture should go
  EXPECT_EQ(Save(Points({{1, 1}})), kResultNotCompleted);
  // The failure is written to this month's log with the file name and the code.
  EXPECT_NE(Read(testsupport::MonthlyLogName("tarn")).find("Cannot save file 'LW.BMP'. Error '251'"),
            std::string::npos);
}

TEST_F(Signature, AnswerPointsGetAHeaderFromTheResult) {
  // The time is used in the name too, and the header is built from the result rather than sent by
  // the pinpad.
  Ini("CardHolderSignatureImage=<t_id}-<tn}-<date}-<time}.png\nImageOutputFormat=png\n");
  DavizResult result;
  std::memcpy(result.terminalId, "T0000001", 8);
  std::memcpy(result.slipNumber, "0077", 4);
  // In the file name, the eight-digit date appears as its last six digits and the six-digit time
  // as its first four.
  result.date = 20260315;
  result.time = 143059;
  const std::string points = Points({{5, 5}, {6, 6}});
  ASSERT_EQ(SaveSignatureAsPicture(reinterpret_cast<const uint8_t*>(points.data()), points.size(), result), 0);
  EXPECT_EQ(Decode(Path("T0000001-0077-260315-1430.png")).format, "PNG");
}

}  // namespace
