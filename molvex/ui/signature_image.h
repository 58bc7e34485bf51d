// The cardholder's signature as a picture file for the POS: a greyscale PNG
// or a one-bit BMP, the pen's track above a line and the caption
// "подпись клиента".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "molvex/ui/print_template.h"

class DavizResult;

inline constexpr size_t kSignatureHeaderBytes = 34;
inline constexpr char kSignatureFont[] = "F12X24.BIN";

// TSignatureTransferHeader, as the PIN pad sends it.
struct TSignatureTransferHeader {
  uint8_t kind;
  uint8_t reserved;
  char terminalId[9];
  char slipNumber[5];
  char date[9];  // YYMMDD
  char time[5];  // HHMM
  uint8_t length[4];  // point data bytes, least significant first
};
static_assert(sizeof(TSignatureTransferHeader) == kSignatureHeaderBytes);

// BlackPointsArray: x, y byte pairs in drawing order; 255 in either is a pen lift.
struct BlackPointsArray {
  uint32_t count = 0;  // bytes
  const uint8_t* bytes = nullptr;
};

// PictureContext: a byte per pixel, 0 black, 255 white.
struct PictureContext {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Writes the picture of the header's point data; 0 or an error code. The
// header's length field names the point data, but never more than the
// available bytes are read.
uint16_t SignatureToFile(const uint8_t* header, const uint8_t* points, uint32_t available);
// The picture of points that came inside an operation's answer, under a
// header made from the result's terminal, slip number, date and time.
uint16_t SaveSignatureAsPicture(const uint8_t* points, uint32_t length, const DavizResult& result);

bool needSaveSingnatureAsPng();
// The folder a picture of that format goes to: the PNG is written into the
// result folder, the BMP through the default file system (the current one).
int SignatureFolder(bool png);
// Deletes the default pictures "LW.PNG" and "LW.BMP", each in its folder,
// so that a stale picture never passes for this run's.
void termDeleteDefaultSignatures();
// The picture's file name: the CardHolderSignatureImage template filled from
// the header, or "LW.PNG" / "LW.BMP"; empty when the filled name would leave
// its folder.
std::string SignatureFileName(const TSignatureTransferHeader& header, bool png);
// A new value list with "date", "time", "t_id" and "tn" of the header.
T_Print_Info* FillFields(const TSignatureTransferHeader& header);

void PointsToBitmap(const BlackPointsArray& points, PictureContext& picture);
uint16_t saveAsPng(const BlackPointsArray& points, const char* name);
// The BMP file's bytes.
std::vector<uint8_t> termMakeSignatureBitmap(const BlackPointsArray& points);
uint16_t saveAsBmp(const BlackPointsArray& points, const char* name);

void grhPrintPixel(int x, int y, uint32_t colour, void* context);  // context: BitmapArea
void paintPixel(int x, int y, uint32_t colour, void* context);     // context: PictureContext

struct BitmapArea {
  int rows = 0;
  std::vector<uint8_t> bits;  // 48 bytes a row
};
