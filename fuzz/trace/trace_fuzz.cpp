// The trace viewer reads logs from cash desks: cut, garbled, or not logs at
// all. The first byte picks the reader; every reader and every output must
// take anything without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  pptrace::Trace trace;
  switch (data[0] % 4) {
    case 0: pptrace::AddPortLog(trace, text, "com09-12.log", 9); break;
    case 1: pptrace::AddTcpSessionLog(trace, text, "TTKL.R"); break;
    case 2: pptrace::AddMainLog(trace, text, "tarn2612.log"); break;
    default:
      // The same bytes as both directions' log and the main log at once.
      pptrace::AddPortLog(trace, text, "com09-12.log", 9);
      pptrace::AddMainLog(trace, text, "tarn2612.log");
  }
  pptrace::Finish(trace);
  std::string out = pptrace::FormatText(trace);
  out += pptrace::FormatHtml(trace, "fuzz");
  out += pptrace::FormatScenario(trace);
  return out.empty() ? 0 : 0;
}
