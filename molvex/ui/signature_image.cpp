/*
 * Turns a captured signature, a run of byte coordinate pairs with 255 marking a pen lift, into a
 * picture file whose format comes from pinpad.ini. SignatureToFile is the common path: it builds
 * the file name from a template filled with the header's date, time, terminal and slip fields,
 * then hands the points to saveAsPng or saveAsBmp. The PNG path draws an 8-bit grey picture sized
 * to the strokes. The BMP path draws a 1-bit picture 384 pixels wide with the strokes shifted
 * right by 48. Both paths add a signature line and caption when the signature font loads.
 */
#include "molvex/ui/signature_image.h"

#include <lodepng.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/codepage.h"
#include "molvex/model/daviz_result.h"
#include "molvex/platform/system.h"
#include "molvex/ui/graphics.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "common/byte_order.h"

namespace {

const char* DefaultSignatureName(bool png) { return png ? "LW.PNG" : "LW.BMP"; }

// MSG_CLIENT_SIGNATURE: seven blanks and "подпись клиента", cp866.
constexpr char kClientSignature[] =
    "       \xaf\xae\xa4\xaf\xa8\xe1\xec \xaa\xab\xa8\xa5\xad\xe2\xa0";
constexpr size_t kCaptionLength = sizeof kClientSignature - 1;
static_assert(kCaptionLength == 22);

constexpr uint8_t kPenLift = 255;
constexpr int kBmpWidth = 384;
constexpr int kBmpRowBytes = kBmpWidth / 8;
constexpr int kBmpMinRows = 228;
constexpr int kBmpLeft = 48;
constexpr int kBmpLineRow = 200;
constexpr uint32_t kBmpHeaderSize = 62;

// Loads the signature font on construction; it may be null, and then each drawing routine leaves
// out the line and caption.
struct FontOwner {
  const TMyFontDef* font = grhLoadFontByName(kSignatureFont);
};

// A pair is a lift when either coordinate is 255, so such a pair is never drawn and never counts
// toward the picture's size.
bool IsLift(const uint8_t* pair) { return pair[0] == kPenLift || pair[1] == kPenLift; }

// Each caption byte is converted from cp866 to cp1251 before rendering, and character i sits at i
// times the font's advance, so the caption spans 22 advances.
void DrawCaption(const TMyFontDef* font, int top, GrhPixelCallback pixel, void* context) {
  for (size_t i = 0; i < kCaptionLength; ++i) {
    const uint8_t code = common::grhChar866To1251(static_cast<uint8_t>(kClientSignature[i]));
    grhRenderCharEx(code, static_cast<int>(i) * font->Advance(), top, font, pixel, context);
  }
}

// Joins each point to the next one and skips any segment that touches a lift. A single point
// between two lifts therefore draws nothing, and an odd trailing byte is ignored.
void DrawStrokes(const BlackPointsArray& points, int dx, int thickness, GrhPixelCallback pixel, void* context) {
  const uint32_t pairs = points.count / 2;
  for (uint32_t i = 1; i < pairs; ++i) {
    const uint8_t* a = points.bytes + 2 * (i - 1);
    const uint8_t* b = points.bytes + 2 * i;
    if (IsLift(a) || IsLift(b)) continue;
    grhRenderLineEx(a[0] + dx, a[1], b[0] + dx, b[1], kGrhBlack, thickness, pixel, context);
  }
}

// Stops at the first NUL but never reads past the field, so a field with no terminator still
// yields all of its bytes.
std::string HeaderText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The PC keeps every file on its disk: there is no RAM store to select.
uint16_t SelectRamOrFlash(const char*) { return kResultNotSupported; }

// A name filled from the PIN pad's values stays inside the picture's folder.
bool StaysInFolder(const std::string& name) {
  // Rejects absolute names and any path part that is exactly "..": "a/../b" fails while "a..b"
  // passes. The loop bound also visits the empty part after a trailing separator.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Bitmap rows are 48 bytes, and the leftmost pixel is the byte's top bit. Points outside 384 by
// rows are dropped, so thick strokes cannot write past the buffer.
void grhPrintPixel(int x, int y, uint32_t colour, void* context) {
  auto* area = static_cast<BitmapArea*>(context);
  if (x < 0 || x >= kBmpWidth || y < 0 || y >= area->rows) return;
  uint8_t& byte = area->bits[static_cast<size_t>(y) * kBmpRowBytes + x / 8];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  if (colour == kGrhBlack) {
    byte |= bit;
  } else {
    byte &= static_cast<uint8_t>(~bit);
  }
}

// Writes one grey byte per pixel and clips to the picture, so the caption's width and the line are
// safe to draw at the edges.
void paintPixel(int x, int y, uint32_t colour, void* context) {
  auto* picture = static_cast<PictureContext*>(context);
  if (x < 0 || x >= picture->width || y < 0 || y >= picture->height) return;
  picture->pixels[static_cast<size_t>(y) * picture->width + x] = static_cast<uint8_t>(colour);
}

// Any value other than "png", compared without regard to case, selects BMP, including a missing
// key.
bool needSaveSingnatureAsPng() {
  char value[16] = {};
  pcc_GetIniStringSize("pinpad.ini", "ImageOutputFormat", value, sizeof value);
  return strcasecmp(value, "png") == 0;
}

T_Print_Info* FillFields(const TSignatureTransferHeader& header) {
  T_Print_Info* info = termInitPrintInfo();
  const std::pair<const char*, std::string> fields[] = {
      {"date", HeaderText(header.date, sizeof header.date)},
      {"time", HeaderText(header.time, sizeof header.time)},
      {"t_id", HeaderText(header.terminalId, sizeof header.terminalId)},
      {"tn", HeaderText(header.slipNumber, sizeof header.slipNumber)},
  };
  // Empty header fields are not added, so their template fields get nothing from these values.
  for (const auto& [name, value] : fields) {
    if (!value.empty()) termAddPrintData(info, name, value.c_str());
  }
  return info;
}

int SignatureFolder(bool png) { return png ? PathToResult : PathToCurrent; }

// A missing file (ENOENT) is not reported; any other failure is reported and the loop goes on to
// the other format.
void termDeleteDefaultSignatures() {
  for (const bool png : {true, false}) {
    const std::string path = pcc_MakeFullPath(DefaultSignatureName(png), SignatureFolder(png));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      ReportString("Cannot delete file '%s'. Error '%d'", path.c_str(), errno);
    }
  }
}

std::string SignatureFileName(const TSignatureTransferHeader& header, bool png) {
  char name[270] = {};
  pcc_GetIniStringSize("pinpad.ini", "CardHolderSignatureImage", name, sizeof name);
  // With no template the fixed default name is used, and the folder check is skipped.
  if (name[0] == '\0') return DefaultSignatureName(png);
  T_Print_Info* info = FillFields(header);
  T_Print_Params params{info, 0};
  termProcessPrintLine(name, sizeof name, &params);
  termDonePrintInfo(info);
  std::string filled = name;
  if (!StaysInFolder(filled)) {
    ReportString("Signature file name '%s' leaves its folder", filled.c_str());
    return {};
  }
  return filled;
}

// The picture's size fits the strokes. For example, with points up to (120, 80) and an advance of
// 8, the width is max(121, 22*8) = 176. The line lies gap rows below the last stroke row, with the
// caption under it. With no points and no font the picture is 0 by 0.
void PointsToBitmap(const BlackPointsArray& points, PictureContext& picture) {
  int maxX = -1, maxY = -1;
  for (uint32_t i = 0; i + 1 < points.count; i += 2) {
    if (IsLift(points.bytes + i)) continue;
    maxX = std::max<int>(maxX, points.bytes[i]);
    maxY = std::max<int>(maxY, points.bytes[i + 1]);
  }
  const int areaHeight = maxY + 1;
  FontOwner owner;
  const TMyFontDef* font = owner.font;
  picture.width = maxX + 1;
  picture.height = areaHeight;
  int gap = 0;
  if (font != nullptr) {
    picture.width = std::max(picture.width, static_cast<int>(kCaptionLength) * font->Advance());
    gap = font->scaleY * (font->height + font->lineSpacing);
    picture.height = areaHeight + gap + 1 + font->height;
  }
  // 255 is white, so the picture starts blank and strokes are drawn black onto it.
  picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 255);
  DrawStrokes(points, 0, 1, paintPixel, &picture);
  if (font != nullptr) {
    const int line = areaHeight + gap;
    grhRenderLineEx(0, line, picture.width - 1, line, kGrhBlack, 1, paintPixel, &picture);
    DrawCaption(font, line + 1, paintPixel, &picture);
  }
}

uint16_t saveAsPng(const BlackPointsArray& points, const char* name) {
  PictureContext picture;
  PointsToBitmap(points, picture);
  unsigned char* encoded = nullptr;
  size_t size = 0;
  const unsigned error = lodepng_encode_memory(&encoded, &size, picture.pixels.data(), picture.width,
                                               picture.height, LCT_GREY, 8);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(encoded, &std::free);

  IFileSystem* mounted = nullptr;
  ISystem::Instance()->MountFileSystem(pcc_GetPath(SignatureFolder(true)), &mounted);
  // Mounting failure leaves nothing to unmount; from here on, the guard unmounts on every return.
  if (mounted == nullptr) return kResultNotCompleted;
  struct Unmount {
    IFileSystem* fs;
    ~Unmount() { ISystem::Instance()->UnmountFileSystem(fs); }
  } unmount{mounted};

  mounted->EraseFile(name);
  // On the PC this always answers kResultNotSupported, which is accepted like kResultOk.
  const uint16_t store = SelectRamOrFlash("R");
  if (store != kResultOk && store != kResultNotSupported) return kResultNotCompleted;
  std::unique_ptr<IFileWritable> file =
      mounted->OpenForWrite(name, FILE_MODE_READ_WRITE | FILE_MODE_CREATE | FILE_MODE_TRUNCATE, 0);
  if (!file) return kResultNotCompleted;
  if (error != 0) return static_cast<uint16_t>(error);
  if (file->Write(encoded, static_cast<uint32_t>(size)) != size) return kResultBadData;
  return 0;
}

std::vector<uint8_t> termMakeSignatureBitmap(const BlackPointsArray& points) {
  // The height never falls below 228 rows, so the fixed line at row 200 and the caption always
  // fit. With rows = maxY + 2 there is room below the lowest stroke for the 2-pixel pen.
  int maxY = kBmpMinRows;
  for (uint32_t i = 0; i + 1 < points.count; i += 2) {
    if (points.bytes[i + 1] != kPenLift) maxY = std::max<int>(maxY, points.bytes[i + 1]);
  }
  BitmapArea area;
  area.rows = maxY + 2;
  area.bits.assign(static_cast<size_t>(area.rows) * kBmpRowBytes, 0);

  FontOwner owner;
  if (owner.font != nullptr) {
    // The line runs from x 48 to 336, leaving the same margin of 48 on each side of the 384-pixel
    // width.
    grhRenderLineEx(kBmpLeft, kBmpLineRow, kBmpWidth - kBmpLeft, kBmpLineRow, kGrhBlack, 1, grhPrintPixel, &area);
    DrawCaption(owner.font, kBmpLineRow + 1, grhPrintPixel, &area);
  }
  // Stroke x values are at most 254, so with the 48 shift they stay below 302, inside the width.
  DrawStrokes(points, kBmpLeft, 2, grhPrintPixel, &area);

  const uint32_t pixelBytes = static_cast<uint32_t>(area.bits.size());
  // 62 header bytes are the 14-byte file header, the 40-byte info header and two 4-byte palette
  // entries. Each 48-byte row is already a multiple of 4, so rows need no padding.
  std::vector<uint8_t> file(kBmpHeaderSize + pixelBytes, 0);
  uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  PutLe32(h + 2, kBmpHeaderSize + pixelBytes);
  PutLe32(h + 10, kBmpHeaderSize);
  PutLe32(h + 14, 40);
  PutLe32(h + 18, kBmpWidth);
  PutLe32(h + 22, static_cast<uint32_t>(area.rows));
  // One plane and one bit per pixel; bytes 38 and 42 hold the horizontal and vertical resolution.
  h[26] = 1;
  h[28] = 1;
  PutLe32(h + 34, 1024);
  PutLe32(h + 38, 3780);
  PutLe32(h + 42, 3780);
  // Colour 0 black, colour 1 white.
  h[58] = h[59] = h[60] = 0xFF;
  // Bottom-up rows with drawn pixels as 0 (black) on 1 (white).
  for (int row = 0; row < area.rows; ++row) {
    // BMP rows run bottom-up, so the last drawn row comes first. Bits are inverted because drawing
    // sets 1 for black while palette entry 0 is black.
    const uint8_t* from = area.bits.data() + static_cast<size_t>(area.rows - 1 - row) * kBmpRowBytes;
    uint8_t* to = h + kBmpHeaderSize + static_cast<size_t>(row) * kBmpRowBytes;
    for (int i = 0; i < kBmpRowBytes; ++i) to[i] = static_cast<uint8_t>(~from[i]);
  }
  return file;
}

uint16_t saveAsBmp(const BlackPointsArray& points, const char* name) {
  const std::vector<uint8_t> bytes = termMakeSignatureBitmap(points);
  IFileSystem* fs = ISystem::Instance()->GetDefaultFileSystem();
  if (fs == nullptr) return kResultNotCompleted;
  std::unique_ptr<IFileWritable> file =
      fs->OpenForWrite(name, FILE_MODE_READ_WRITE | FILE_MODE_CREATE | FILE_MODE_TRUNCATE, 0);
  if (!file) return kResultNotCompleted;
  // A short write counts as bad data rather than as an incomplete result.
  if (file->Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) return kResultBadData;
  return 0;
}

uint16_t SignatureToFile(const uint8_t* header, const uint8_t* points, uint32_t available) {
  if (header == nullptr) return kResultNotCompleted;
  TSignatureTransferHeader h;
  // The header is copied out, so the caller's bytes need not be aligned for the struct.
  std::memcpy(&h, header, sizeof h);
  const bool png = needSaveSingnatureAsPng();
  const std::string name = SignatureFileName(h, png);
  if (name.empty()) return kResultNotCompleted;
  // Folders named in the template are created below the picture's folder.
  if (name.find_first_of("/\\") != std::string::npos) {
    pccValidateFilePath(pcc_MakeFullPath(name.c_str(), SignatureFolder(png)));
  }
  uint32_t length = common::MSB_DWORD(h.length);
  // The length in the header is capped by the bytes available (0 with no points) and then rounded
  // down to whole pairs. For example, a length of 7 with 10 bytes available gives 6.
  length = std::min(length, points != nullptr ? available : 0u);
  BlackPointsArray array{length & ~1u, points};
  const uint16_t result = png ? saveAsPng(array, name.c_str()) : saveAsBmp(array, name.c_str());
  if (result != 0) ReportString("Cannot save file '%s'. Error '%d'", name.c_str(), result);
  return result;
}

uint16_t SaveSignatureAsPicture(const uint8_t* points, uint32_t length, const DavizResult& result) {
  TSignatureTransferHeader h{};
  h.kind = 1;
  const std::string terminal = DavizResultBase::Text(result.terminalId);
  const std::string slip = DavizResultBase::Text(result.slipNumber);
  std::snprintf(h.terminalId, sizeof h.terminalId, "%.8s", terminal.c_str());
  std::snprintf(h.slipNumber, sizeof h.slipNumber, "%.4s", slip.c_str());
  // The date keeps its last six digits. The time drops its last two digits and keeps four, so
  // 143215 becomes "1432".
  std::snprintf(h.date, sizeof h.date, "%06u", static_cast<unsigned>(result.date % 1000000));
  std::snprintf(h.time, sizeof h.time, "%04u", static_cast<unsigned>(result.time / 100 % 10000));
  PutLe32(h.length, length);
  return SignatureToFile(reinterpret_cast<const uint8_t*>(&h), points, length);
}
