/*
 * Allocation turns size 0 into one byte, so malloc still returns a distinct block; on failure it
 * logs and aborts.
 */
#include "pc/memory.h"

#include <cstdlib>

#include "pc/report.h"

extern "C" void* drvMalloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    ReportString("drvMalloc return NULL");
    std::abort();
  }
  return block;
}

extern "C" void drvFree(void* block) { std::free(block); }
