// Bitmap fonts and the small renderer behind the signature picture: glyphs
// and straight lines are handed pixel by pixel to a callback, so that one
// renderer serves the one-bit BMP and the greyscale PNG alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"

inline constexpr size_t kFontHeaderSize = 32;
inline constexpr size_t kMaxResourceName = 63;
inline constexpr size_t kMaxGraphicObjectName = 15;

struct TMyFontDef {
  uint16_t firstCode = 32;
  uint16_t lastCode = 255;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // (width + 7) / 8 bytes a row, height rows a glyph
  uint8_t inverse = 0;
  uint8_t boldExtra = 0;
  uint8_t scaleX = 1;
  uint8_t scaleY = 1;
  int spacing = 0;
  int lineSpacing = 0;

  // Width of one character cell on the picture.
  int Advance() const { return (width + spacing) * scaleX; }
};

inline constexpr uint32_t kGrhBlack = 0;
inline constexpr uint32_t kGrhWhite = 0xFFFFFF;

using GrhPixelCallback = void (*)(int x, int y, uint32_t colour, void* context);

// Reads a font file from the current folder: 0, 252 when it is missing,
// 251 when shorter than its header, 253 when its glyph data are cut short.
uint16_t grhLoadFont(const char* name, TMyFontDef& font);
// The font of that name from the process's graphic objects, loaded and kept
// on first use; nullptr when the file cannot be loaded.
const TMyFontDef* grhLoadFontByName(const char* name);
// Frees every loaded font (the end of an operation).
void grhDeleteAllObjects();

// The resource file name of a kind (7: fonts), at most 63 characters.
std::string drvGetResourceName(int kind, const char* name);

void grhRenderCharEx(uint8_t code, int x, int y, const TMyFontDef* font, GrhPixelCallback pixel, void* context);
inline void grhRenderChar(uint8_t code, int x, int y, const TMyFontDef* font, GrhPixelCallback pixel, void* context) {
  grhRenderCharEx(code, x, y, font, pixel, context);
}
void grhRenderLineEx(int x1, int y1, int x2, int y2, uint32_t colour, int thickness, GrhPixelCallback pixel,
                     void* context);
