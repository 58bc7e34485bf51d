/*
 * Keeps the cheque being printed in a spool file of the default folder so that it can be printed
 * again later. termInitNewCheck erases the spool and recreates it with a 4-byte header,
 * termWriteSpoolAndPrint appends a record per line and prints the line, and termDoneNewCheck
 * closes both. termReprintLastCheck reopens the file, raises the reprint counter kept in the
 * header and replays the records to the printer. The open spool handle and the print counter live
 * in one RunPart slot shared by all of these calls.
 */
#include "molvex/ui/cheque_spool.h"

#include <cstring>
#include <memory>

#include "molvex/platform/file_system.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/system.h"
#include "molvex/ui/printer_driver.h"
#include "common/byte_order.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr uint32_t kHeaderSize = 4;

struct ChequeState {
  static constexpr RunPart kSlot = RunPart::kCheque;
  std::unique_ptr<IFileWritable> spool;
  uint8_t print_counter = 0;
};

ChequeState& State() { return RunPartOf<ChequeState>(); }

IFileSystem* CurrentFolder() { return ISystem::Instance()->GetDefaultFileSystem(); }

std::unique_ptr<IFileWritable> OpenSpool() {
  IFileSystem* fs = CurrentFolder();
  if (fs == nullptr) return nullptr;
  return fs->OpenFilePointer(kSpoolFileName, FILE_MODE_CREATE);
}

void RaiseCounter(uint8_t& counter) {
  if (counter < 0xFF) ++counter;
}

// Seeks to the end before each write, so records follow the header and each other wherever the
// file position was left. The length is written with WORD_MSB and read back by Replay with
// MSB_WORD, so the two must stay paired.
void AppendRecord(IFileWritable& spool, uint8_t attributes, const char* text, uint16_t length) {
  uint8_t head[3] = {attributes};
  common::WORD_MSB(length, head + 1);
  spool.Seek(spool.GetLength());
  spool.Write(head, sizeof head);
  spool.Write(text, length);
}

// Prints each complete record until the end, a short record or an
// oversized length.
void Replay(IFileReadable& spool) {
  char text[kMaxSpoolRecord + 1];
  for (;;) {
    uint8_t head[3];
    if (spool.Read(head, sizeof head) != sizeof head) return;
    uint16_t length = common::MSB_WORD(head + 1);
    // No writer stores a length this large, and it would overrun text, so it ends the replay.
    if (length >= kMaxSpoolRecord) return;
    if (length > 0 && spool.Read(text, length) != length) return;
    text[length] = '\0';
    // The printer takes C strings, so a stored zero byte ends the line there.
    if (length > 0) drvPrintLine(text, head[0]);
  }
}

}  // namespace

extern "C" int termInitNewCheck() {
  ChequeState& state = State();
  // The old handle is closed before the file is erased and created afresh with a header that holds
  // counter 0.
  state.spool.reset();
  state.print_counter = 0;
  if (IFileSystem* fs = CurrentFolder()) fs->EraseFile(kSpoolFileName);
  state.spool = OpenSpool();
  if (state.spool) {
    const uint8_t header[kHeaderSize] = {0x01, 0xFF, 0xFF, state.print_counter};
    state.spool->Seek(0);
    state.spool->Write(header, sizeof header);
  }
  return drvOpenPrinter(0);
}

extern "C" void termWriteSpoolAndPrint(const char* text, uint8_t attributes) {
  if (text == nullptr) text = "";
  ChequeState& state = State();
  if (state.spool) {
    // An overlong line is stored in pieces that a replay accepts; printed one
    // after another they give the same text, as the printer adds no line end.
    size_t left = std::strlen(text);
    const char* piece = text;
    do {
      // Pieces are at most kMaxSpoolRecord - 1 = 399 bytes, so a 900-byte line is stored as 399,
      // 399 and 102. An empty text still stores one zero-length record, which Replay skips.
      uint16_t length = static_cast<uint16_t>(left < kMaxSpoolRecord - 1u ? left : kMaxSpoolRecord - 1u);
      AppendRecord(*state.spool, attributes, piece, length);
      piece += length;
      left -= length;
    } while (left > 0);
  }
  // The printer gets the whole line at once and only empty lines skip it, while idle processing
  // runs on every call.
  if (text[0] != '\0') drvPrintLine(text, attributes);
  drvIdleWait(nullptr, 0, 0);
}

extern "C" void termDoneNewCheck() {
  State().spool.reset();
  drvClosePrinter();
}

extern "C" int termReprintLastCheck(int mode) {
  // A printer that fails to open ends the call before the spool or the counter is touched.
  int result = drvOpenPrinter(mode);
  if (result != 0) return result;
  ChequeState& state = State();
  bool has_header = false;
  if (auto spool = OpenSpool()) {
    uint8_t header[kHeaderSize] = {};
    // Header bit 0 marks a spool that has a header; without it the whole file is replayed from
    // offset 0 as bare records.
    if (spool->Read(header, sizeof header) == sizeof header && (header[0] & 0x01) != 0) {
      has_header = true;
      uint8_t counter = header[3];
      // The counter saturates: 254 becomes 255, and 255 stays 255.
      RaiseCounter(counter);
      state.print_counter = counter;
      // Byte 3 of the header takes the raised counter, and reading then resumes at the first
      // record.
      spool->Seek(3);
      spool->Write(&counter, 1);
      spool->Seek(kHeaderSize);
    } else {
      RaiseCounter(state.print_counter);
      spool->Seek(0);
    }
    Replay(*spool);
  }
  drvClosePrinter();
  if (!has_header && OpenSpool()) RaiseCounter(state.print_counter);
  return result;
}

extern "C" void termEraseSpoolFile() {
  ChequeState& state = State();
  state.spool.reset();
  if (IFileSystem* fs = CurrentFolder()) fs->EraseFile(kSpoolFileName);
  state.print_counter = 0;
}

extern "C" uint8_t termGetPrintCounter() { return State().print_counter; }
extern "C" void termSetPrintCounter(uint8_t counter) { State().print_counter = counter; }

