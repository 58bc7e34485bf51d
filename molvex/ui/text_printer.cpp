/*
 * Writes cheques to a file in the result folder. Open mounts the folder, opens the file,
 * optionally raises the copy count in its first byte, loads the control sequences through
 * InitControlSecuences and writes Init. StartTextPrinting adds an optional style sequence, the
 * text (through Convert unless raw) and then Init again, and Close writes End. CloseQuietly drops
 * the sequences, file and folder, so every Open reloads them. Subclasses supply the sequences, the
 * file name and the encoding, and onWrite sees each sequence and the unconverted text.
 */
#include "molvex/ui/text_printer.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "common/hex.h"
#include "molvex/platform/system.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"
#include "pc/report.h"

namespace {

// Indexed by ControlSequenceName, so the order must match that enum: Init, Inverse, Wide, High,
// Bold, End.
const PinpadKey kSequenceKeys[TTextPrinter::kSequenceCount] = {
    PinpadKey::kPrinterInit, PinpadKey::kPrinterInverse, PinpadKey::kPrinterWide,
    PinpadKey::kPrinterHigh, PinpadKey::kPrinterBold,    PinpadKey::kPrinterEnd,
};

// If the mount leaves fs null, the returned pointer is empty, and every caller checks it.
std::unique_ptr<IFileSystem> MountResultFolder() {
  IFileSystem* fs = nullptr;
  ISystem::Instance()->MountFileSystem(pcc_GetPath(PathToResult), &fs);
  return std::unique_ptr<IFileSystem>(fs);
}

}  // namespace

std::string PrinterSequenceFromHex(const char* digits) {
  if (digits == nullptr) return {};
  // An odd length drops the last digit: "1b0" gives an even length of 2 and one byte, 0x1B.
  size_t even = std::strlen(digits) & ~static_cast<size_t>(1);
  std::string bytes(even / 2, '\0');
  if (!bytes.empty()) common::ascii_2_hex(digits, reinterpret_cast<uint8_t*>(bytes.data()), even);
  return bytes;
}

TTextPrinter::TTextPrinter() = default;

TTextPrinter::~TTextPrinter() { CloseQuietly(); }

void TTextPrinter::OpenChequeFile() {
  // The old file is released before the folder it was opened from is replaced.
  file_.reset();
  folder_ = MountResultFolder();
  if (!folder_) return;
  // Created 0666 when missing; every write goes to the end (see WriteToFile),
  // so the copy count at the start can still be changed in place.
  file_ = folder_->OpenFilePointer(GetPrinterFileName().c_str(), FILE_MODE_CREATE);
  writeFailed_ = false;
  if (!file_) ReportString("Failed to open cheque file %s", GetPrinterFileName().c_str());
}

void TTextPrinter::WriteToFile(const void* bytes, size_t length) {
  // Seeking to the current length before each write appends, even after WriteCopiesNumber has
  // rewritten the first byte.
  if (!file_ || length == 0) return;
  file_->Seek(file_->GetLength());
  const uint32_t wrote = file_->Write(bytes, static_cast<uint32_t>(length));
  // Said once per cheque: a full disk would otherwise fill the log line by line.
  if (wrote != length && !writeFailed_) {
    writeFailed_ = true;
    ReportString("Failed to write cheque file %s: %u of %u bytes written", GetPrinterFileName().c_str(),
                 static_cast<unsigned>(wrote), static_cast<unsigned>(length));
  }
}

bool TTextPrinter::WriteSequence(int name) {
  // An empty sequence means it is not configured: nothing is written, and false tells the caller
  // no style took effect.
  const std::string& sequence = sequences_[name];
  if (sequence.empty()) return false;
  onWrite(reinterpret_cast<const uint8_t*>(sequence.data()), sequence.size());
  WriteToFile(sequence.data(), sequence.size());
  return true;
}

void TTextPrinter::WriteCopiesNumber() {
  if (!file_) return;
  file_->Seek(0);
  uint8_t first = 0;
  // An empty file gets 1\r\n; a first digit 0 to 8 is raised in place, so 3 becomes 4; 9 or any
  // other byte is left alone.
  if (file_->Read(&first, 1) == 0) {
    file_->Seek(0);
    file_->Write("1\r\n", 3);
  } else if (first >= '0' && first <= '8') {
    uint8_t next = static_cast<uint8_t>(first + 1);
    file_->Seek(0);
    file_->Write(&next, 1);
  }
  // Moves back to the end so that the following writes append.
  file_->Seek(file_->GetLength());
}

uint16_t TTextPrinter::Open(uint16_t mode, uint16_t flags) {
  // Delete and close work whether or not the printer is open.
  if (mode == kOpenDelete) {
    CloseQuietly();
    if (auto folder = MountResultFolder()) folder->EraseFile(GetPrinterFileName().c_str());
    return 0;
  }
  if (mode == kOpenClose) {
    CloseQuietly();
    return 0;
  }
  // A second Open while open changes nothing, not even the copy count.
  if (open_) return 0;
  // The file is opened before counting, since WriteCopiesNumber does nothing without it.
  if (flags & kOpenFile) OpenChequeFile();
  if (flags & kCountCopies) {
    WriteCopiesNumber();
    if (mode == kOpenAgain) {
      // Only the copy is counted; the caller must not replay the cheque.
      CloseQuietly();
      return kResultBadData;
    }
  } else if (mode == kOpenAgain && file_) {
    file_->Seek(file_->GetLength());
  }
  raw_ = (flags & kRawText) != 0;
  // The sequences are loaded on each Open, because CloseQuietly cleared them.
  InitControlSecuences();
  open_ = true;
  WriteSequence(kInit);
  return 0;
}

uint16_t TTextPrinter::StartTextPrinting(const char* text, uint8_t style) {
  if (!open_) return kResultBadData;
  if (text == nullptr) text = "";
  // At most one style sequence, the first configured one in this order.
  bool styled = false;
  // The order is wide, then high, inverse and bold; the first set bit with a configured sequence
  // wins.
  if (style & kStyleWide) styled = WriteSequence(kWide);
  if (!styled && (style & kStyleHigh)) styled = WriteSequence(kHigh);
  if (!styled && (style & kStyleInverse)) styled = WriteSequence(kInverse);
  if (!styled && (style & kStyleBold)) styled = WriteSequence(kBold);
  size_t length = std::strlen(text);
  // onWrite gets the text before conversion, even when no file is open.
  onWrite(reinterpret_cast<const uint8_t*>(text), length);
  if (file_) {
    if (raw_) {
      WriteToFile(text, length);
    } else {
      std::string converted = Convert(text);
      WriteToFile(converted.data(), converted.size());
    }
  }
  // Init after a styled line returns the printer to the normal style.
  if (styled) WriteSequence(kInit);
  return 0;
}

void TTextPrinter::CloseQuietly() {
  for (auto& sequence : sequences_) sequence.clear();
  file_.reset();
  folder_.reset();
  open_ = false;
}

void TTextPrinter::Close() {
  if (open_) WriteSequence(kEnd);
  CloseQuietly();
}

uint16_t TTextPrinter::RenameChequeFile(const char* new_name) {
  auto folder = MountResultFolder();
  if (!folder || new_name == nullptr || new_name[0] == '\0') return kResultBadData;
  std::string cheque = GetPrinterFileName();
  // The names are compared ignoring case, so P onto p counts as the same file.
  if (strcasecmp(cheque.c_str(), new_name) == 0) {
    // Renaming onto itself must not end in deleting the cheque below.
    CloseQuietly();
    return 0;
  }
  // The rename replaces a file of the new name in one step. When it fails,
  // the cheque keeps the text: it is the only copy of the report.
  const uint16_t result = folder->RenameFile(cheque.c_str(), new_name);
  if (result == 0) CloseQuietly();
  return result;
}

void TStubTextPrinter::InitControlSecuences() {
  for (int i = 0; i < kSequenceCount; ++i) {
    std::string digits = PinpadText(kSequenceKeys[i]);
    if (!digits.empty()) sequences_[i] = PrinterSequenceFromHex(digits.c_str());
  }
}

std::string TStubTextPrinter::GetPrinterFileName() {
  return PinpadText(PinpadKey::kPrinterFile);
}

std::string TLinStubTextPrinter::Convert(const char* text) {
  size_t length = std::strlen(text);
  std::vector<char> out(length + 1);
  // The buffer holds the text plus one byte, and only the count that cp866Translate returns is
  // kept.
  size_t written = common::cp866Translate(out.data(), text, out.size(), common::kCp866ToKoi8r);
  return std::string(out.data(), written);
}
