// Signature pictures from arbitrary headers and point data. The first byte
// picks the format and whether a file-name template filled from the header
// is used; the next 34 bytes are the header, the rest the points. A picture
// must either be written in full (the BMP of the rows its points need, a PNG
// that decodes) or refused with 251 when the name would leave its folder.
#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "molvex/platform/system.h"
#include "molvex/ui/signature_image.h"
#include "molvex/platform/run_state.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

const std::string& Folder() {
  static std::string folder = [] {
    const std::string& path = fuzzscratch::Folder("ui_signature_fuzz");
    WriteAll(path + kSignatureFont, ReadAll(SIGNATURE_FONT));
    return path;
  }();
  return folder;
}

// Every input is a run of its own over the scratch folder.
void UseScratchFolder() {
  delete ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem(Folder().c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kSignatureHeaderBytes) return 0;
  RunState run;
  UseScratchFolder();
  const std::string& folder = Folder();
  const bool png = (data[0] & 1) != 0;
  const bool templated = (data[0] & 2) != 0;
  std::string ini = png ? "ImageOutputFormat=png\n" : "";
  if (templated) ini += "CardHolderSignatureImage=s/<t_id}/<tn}_<date}<time}.x\n";
  WriteAll(folder + "pinpad.ini", ini);

  const uint8_t* header = data + 1;
  const uint8_t* points = header + kSignatureHeaderBytes;
  const uint32_t available = static_cast<uint32_t>(size - 1 - kSignatureHeaderBytes);
  const uint16_t result = SignatureToFile(header, points, available);
  if (!templated) {
    Check(result == 0);
    const std::string bytes = ReadAll(folder + (png ? "LW.PNG" : "LW.BMP"));
    if (png) {
      unsigned char* pixels = nullptr;
      unsigned width = 0, height = 0;
      Check(lodepng_decode_memory(&pixels, &width, &height, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), LCT_GREY, 8) == 0);
      std::free(pixels);
      Check(width >= 264 && width <= 264 + 255 && height >= 49 && height <= 255 + 49);
    } else {
      uint32_t length = static_cast<uint32_t>(header[30]) | static_cast<uint32_t>(header[31]) << 8 |
                        static_cast<uint32_t>(header[32]) << 16 | static_cast<uint32_t>(header[33]) << 24;
      length = std::min(length, available) & ~1u;
      int maxY = 228;
      for (uint32_t i = 0; i < length; i += 2) {
        if (points[i + 1] != 255) maxY = std::max<int>(maxY, points[i + 1]);
      }
      Check(bytes.size() == 62u + 48u * static_cast<uint32_t>(maxY + 2));
    }
  } else {
    Check(result == 0 || result == kResultNotCompleted);
  }
  return 0;
}
