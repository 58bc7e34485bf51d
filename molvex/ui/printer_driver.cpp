/*
 * Connects the C printing entry points, the drv* calls and their prn* aliases, to the IPrinter
 * found among the system's devices, turning attribute bytes and the UI mode into printer styles
 * and open flags. The device is looked up again on every call, so without a printer opening
 * answers -3 and the other calls do nothing. A line is started only after the previous one has
 * stopped printing.
 */
#include "molvex/ui/printer_driver.h"

#include "molvex/platform/idle.h"
#include "molvex/platform/system.h"
#include "molvex/ui/text_printer.h"
#include "molvex/ui/ui_interfaces.h"
#include "pc/ini_access.h"
#include "common/result_codes.h"

namespace {

constexpr int kNoPrinter = -3;
constexpr int kBusyStepMs = 50;

IPrinter* Printer() { return dynamic_cast<IPrinter*>(ISystem::Instance()->GetDevice(DEVICE_PRINTER)); }

}  // namespace

uint8_t PrinterStyleFromAttributes(uint8_t attributes) {
  uint8_t style = 0;
  // Only the upper four bits count: 0x90 gives inverse and bold, and 0x0F gives plain text.
  if (attributes & 0x80) style |= IPrinter::kStyleInverse;
  if (attributes & 0x40) style |= IPrinter::kStyleWide;
  if (attributes & 0x20) style |= IPrinter::kStyleHigh;
  if (attributes & 0x10) style |= IPrinter::kStyleBold;
  return style;
}

uint16_t PrinterOpenFlagsFromUiMode(uint16_t ui_mode) {
  uint16_t flags = 0;
  if (ui_mode & 0x0020) flags |= IPrinter::kCountCopies;
  if (ui_mode & 0x0040) flags |= IPrinter::kRawText;
  return flags;
}

extern "C" int drvOpenPrinter(int mode) {
  IPrinter* printer = Printer();
  if (printer == nullptr) return kNoPrinter;
  // Any mode other than again, delete or close is opened as new.
  if (mode != IPrinter::kOpenAgain && mode != IPrinter::kOpenDelete && mode != IPrinter::kOpenClose) {
    mode = IPrinter::kOpenNew;
  }
  return printer->Open(static_cast<uint16_t>(mode), PrinterOpenFlagsFromUiMode(pcc_GetUImode()));
}

extern "C" void drvPrintLine(const char* text, uint8_t attributes) {
  if (text == nullptr || text[0] == '\0') return;
  IPrinter* printer = Printer();
  if (printer == nullptr) return;
  while (printer->IsStillPrinting() != 0) drvIdleWait(nullptr, 0, kBusyStepMs);
  printer->StartTextPrinting(text, PrinterStyleFromAttributes(attributes));
}

extern "C" void drvClosePrinter() {
  if (IPrinter* printer = Printer()) printer->Close();
}

uint16_t RenameChequeFile(const char* new_name) {
  // Only a text printer can rename its cheque file; another printer type, or none, gives
  // kResultNotSupported.
  auto* printer = dynamic_cast<TTextPrinter*>(ISystem::Instance()->GetDevice(DEVICE_PRINTER));
  return printer != nullptr ? printer->RenameChequeFile(new_name) : kResultNotSupported;
}

extern "C" int prnOpenPrinter(int mode) { return drvOpenPrinter(mode); }
extern "C" void prnPrintLine(const char* text, uint8_t attributes) { drvPrintLine(text, attributes); }
extern "C" void prnClosePrinter() { drvClosePrinter(); }
