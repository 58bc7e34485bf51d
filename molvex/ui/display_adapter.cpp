/*
 * Connects the C drawing and keyboard entry points to the display and keyboard devices that the
 * system holds. A canvas made by the display device, along with the display width, height and
 * colour flag, lives in a RunPart slot. The pixel calls draw into that canvas, and
 * drvRefreshScreen hands it to the device to paint. Each entry point checks for a missing device
 * or canvas and then does nothing or returns a neutral value: 0 for a pixel, -2 for a key.
 */
#include "molvex/ui/display_adapter.h"

#include <memory>

#include "molvex/platform/system.h"
#include "molvex/ui/console_canvas.h"
#include "molvex/platform/run_state.h"

namespace {

struct DisplayPart {
  static constexpr RunPart kSlot = RunPart::kDisplay;
  std::unique_ptr<ICanvas> canvas;
  uint16_t width = MAX_TARN_DISPLAY_WIDTH;
  uint16_t height = MAX_TARN_DISPLAY_HEIGHT;
  bool colour = false;
};

// Negative, as SlvUiCalls::getKey expects when no key is waiting.
constexpr int kNoKey = -2;
constexpr uint32_t kWhite = 0xFFFFFF;

std::unique_ptr<ICanvas>& Canvas() { return RunPartOf<DisplayPart>().canvas; }

IGraphicDisplay* DisplayDevice() {
  return dynamic_cast<IGraphicDisplay*>(ISystem::Instance()->GetDevice(DEVICE_DISPLAY));
}

IKeyboard* KeyboardDevice() { return dynamic_cast<IKeyboard*>(ISystem::Instance()->GetDevice(DEVICE_KEYBOARD)); }

}  // namespace

uint16_t& nDisplayWidth() { return RunPartOf<DisplayPart>().width; }
uint16_t& nDisplayHeight() { return RunPartOf<DisplayPart>().height; }
bool& bColorDisplay() { return RunPartOf<DisplayPart>().colour; }

namespace adapter::graphics {

// Sizes return to the maximum on every call. The canvas is replaced only when the device makes
// one, so a failed creation keeps the previous canvas.
void Display::init() {
  nDisplayWidth() = MAX_TARN_DISPLAY_WIDTH;
  nDisplayHeight() = MAX_TARN_DISPLAY_HEIGHT;
  if (IGraphicDisplay* display = DisplayDevice()) {
    if (std::unique_ptr<ICanvas> made = display->CreateCanvas()) Canvas() = std::move(made);
  }
  if (IKeyboard* keyboard = KeyboardDevice()) keyboard->Open();
}

ICanvas* Display::canvas() { return Canvas().get(); }

}  // namespace adapter::graphics

// Clearing fills the canvas with white; nothing reaches the screen until drvRefreshScreen.
extern "C" void drvFlushDisplay() {
  if (ICanvas* canvas = Canvas().get()) canvas->Fill(kWhite);
}

extern "C" void drvRefreshScreen() {
  IGraphicDisplay* display = DisplayDevice();
  if (display != nullptr && Canvas()) display->PaintCanvas(Canvas().get());
}

extern "C" void drvSetPixel(int x, int y, uint32_t colour) {
  if (ICanvas* canvas = Canvas().get()) canvas->TSetPixel(x, y, colour);
}

extern "C" uint32_t drvGetPixel(int x, int y) {
  ICanvas* canvas = Canvas().get();
  return canvas != nullptr ? canvas->TGetPixel(x, y) : 0;
}

extern "C" int drvGetKey() {
  IKeyboard* keyboard = KeyboardDevice();
  if (keyboard == nullptr) return kNoKey;
  int key = keyboard->GetKey();
  // A low byte of 0 counts as no key: the console's 0 for nothing waiting, and codes such as
  // 0x0100, all give -2.
  return (key & 0xFF) == 0 ? kNoKey : key;
}

extern "C" void drvShowVirtualKeyboard() {
  if (IKeyboard* keyboard = KeyboardDevice()) keyboard->ShowKeyBoard();
}

extern "C" void drvHideVirtualKeyboard() {
  if (IKeyboard* keyboard = KeyboardDevice()) keyboard->HideKeyBoard();
}
