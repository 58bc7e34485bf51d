/*
 * Loads bitmap fonts through the system's default file system, keeps them by name for the rest of
 * the run, and draws glyphs and lines by handing each point to a pixel callback. grhLoadFontByName
 * is the cached path: it searches the loaded objects and calls grhLoadFont only on a miss, and
 * grhLoadFont checks the 32-byte header and reads the byte-padded glyph table. The renderers apply
 * the font's scale, bold and inverse settings but only ever call the callback, so clipping and
 * colour mapping are the callback's work. grhDeleteAllObjects empties the list, after which font
 * pointers handed out earlier no longer point at a live font.
 */
#include "molvex/ui/graphics.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "molvex/platform/system.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr int kFontGlyphs = 224;  // codes 32 to 255
constexpr uint8_t kKindFont = 1;

struct GraphicObject {
  std::string name;
  uint8_t kind = 0;
  TMyFontDef font;
};

// T_GrObjList: everything loaded stays for the life of the run.
struct GraphicsPart {
  static constexpr RunPart kSlot = RunPart::kGraphics;
  std::vector<std::unique_ptr<GraphicObject>> objects;
};

// Each object sits behind its own unique_ptr, so a font pointer returned earlier stays valid when
// later loads grow the vector.
std::vector<std::unique_ptr<GraphicObject>>& GraphicObjects() { return RunPartOf<GraphicsPart>().objects; }

}  // namespace

std::string drvGetResourceName(int, const char* name) {
  std::string text = name != nullptr ? name : "";
  if (text.size() > kMaxResourceName) text.resize(kMaxResourceName);
  return text;
}

uint16_t grhLoadFont(const char* name, TMyFontDef& font) {
  IFileSystem* fs = ISystem::Instance()->GetDefaultFileSystem();
  if (fs == nullptr || name == nullptr) return kResultNotSupported;
  std::unique_ptr<IFileReadable> file = fs->OpenForRead(drvGetResourceName(7, name).c_str(), 0);
  if (!file) return kResultNotSupported;
  const uint32_t length = file->GetLength();
  if (length < kFontHeaderSize) return kResultNotCompleted;
  uint8_t header[kFontHeaderSize];
  if (file->Read(header, sizeof header) != sizeof header) return kResultNotCompleted;
  // Width and height are single header bytes read as signed, so values of 128 and above come out
  // negative and are refused.
  const int width = static_cast<int8_t>(header[17]);
  const int height = static_cast<int8_t>(header[18]);
  if (width <= 0 || height <= 0) return kResultBadData;
  // Example: width 10 and height 12 give 2 bytes a row, 24 a glyph and 5376 bytes in all, while
  // the file's own bit count would ask for only 3360.
  const size_t needed = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height) * kFontGlyphs;
  // The file's own promise is width x height x 224 bits; rows are byte-padded
  // though, so the renderer needs the padded size to stay inside the data.
  if (length - kFontHeaderSize < static_cast<size_t>(width) * height * kFontGlyphs / 8 ||
      length - kFontHeaderSize < needed) {
    return kResultBadData;
  }
  TMyFontDef loaded;
  loaded.width = width;
  loaded.height = height;
  loaded.data.resize(needed);
  if (file->Read(loaded.data.data(), static_cast<uint32_t>(needed)) != needed) return kResultBadData;
  font = std::move(loaded);
  return kResultOk;
}

const TMyFontDef* grhLoadFontByName(const char* name) {
  if (name == nullptr) return nullptr;
  std::string key(name);
  // The cache key is cut to 15 characters while the file is opened by the full name, so two long
  // names sharing their first 15 characters share one entry.
  if (key.size() > kMaxGraphicObjectName) key.resize(kMaxGraphicObjectName);
  for (const auto& object : GraphicObjects()) {
    if (object->kind == kKindFont && object->name == key) return &object->font;
  }
  auto object = std::make_unique<GraphicObject>();
  // A failed load is not cached, so the next call for the name tries the file again.
  if (grhLoadFont(name, object->font) != kResultOk) return nullptr;
  object->name = key;
  object->kind = kKindFont;
  GraphicObjects().push_back(std::move(object));
  return &GraphicObjects().back()->font;
}

void grhDeleteAllObjects() { GraphicObjects().clear(); }

void grhRenderCharEx(uint8_t code, int x, int y, const TMyFontDef* font, GrhPixelCallback pixel, void* context) {
  if (font == nullptr || font->data.empty() || pixel == nullptr) return;
  if (code < font->firstCode || code > font->lastCode) return;
  const int rowBytes = (font->width + 7) / 8;
  const size_t glyphSize = static_cast<size_t>(rowBytes) * font->height;
  const size_t offset = static_cast<size_t>(code - font->firstCode) * glyphSize;
  if (offset + glyphSize > font->data.size()) return;
  const uint8_t* glyph = font->data.data() + offset;
  const int sx = font->scaleX > 0 ? font->scaleX : 1;
  const int sy = font->scaleY > 0 ? font->scaleY : 1;
  for (int row = 0; row < font->height; ++row) {
    for (int col = 0; col < font->width; ++col) {
      // Bits run most significant first: column 0 is bit 0x80 of the row's first byte, and column
      // 9 is bit 0x40 of the second.
      bool set = (glyph[row * rowBytes + col / 8] & (0x80 >> (col % 8))) != 0;
      if (font->inverse) set = !set;
      const uint32_t colour = set ? kGrhBlack : kGrhWhite;
      for (int dy = 0; dy < sy; ++dy) {
        // Each font pixel becomes a block sx + boldExtra wide and sy high; the extra bold columns
        // spill into the block of the next column to the right.
        for (int dx = 0; dx < sx + font->boldExtra; ++dx) {
          pixel(x + col * sx + dx, y + row * sy + dy, colour, context);
        }
      }
    }
  }
}

void grhRenderLineEx(int x1, int y1, int x2, int y2, uint32_t colour, int thickness, GrhPixelCallback pixel,
                     void* context) {
  if (pixel == nullptr) return;
  // Bresenham over the longer axis: a steep line has x and y swapped so the loop always steps
  // along the major axis, and the ends are ordered so that axis only increases.
  const bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
  if (steep) {
    std::swap(x1, y1);
    std::swap(x2, y2);
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int major = x2 - x1;
  const int minor = std::abs(y2 - y1);
  const int step = y2 >= y1 ? 1 : -1;
  // Example (0,0) to (4,2): major 4, minor 2, error starts at -4 and gains 4 a step, so m rises
  // after steps 0 and 2, giving (0,0), (1,1), (2,1), (3,2), (4,2).
  int error = -major;
  int m = y1;
  for (int a = x1; a <= x2; ++a) {
    // Thickness extends along the minor axis toward larger values, in y for a shallow line and in
    // x for a steep one; a thickness of 0 or less draws nothing.
    for (int t = 0; t < thickness; ++t) {
      if (steep) {
        pixel(m + t, a, colour, context);
      } else {
        pixel(a, m + t, colour, context);
      }
    }
    error += 2 * minor;
    if (error >= 0) {
      m += step;
      error -= 2 * major;
    }
  }
}
