/*
 * Handles slave-side requests for signature capture, monitoring data, the cardholder's answer text
 * and the merchant cheque, each keeping its progress in slvState(). A signature is either buffered
 * and handed to slvhooks::SaveSignature at finish, or, when no size was announced, each piece goes
 * straight to that hook. Monitoring reads answer with monGetInfoAsController, and writes store the
 * host message record. The merchant cheque must be opened with a byte count, filled by writes into
 * a file opened on the first write, and closed only when the count was reached.
 */
#include "molvex/services/capture_services.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "molvex/model/daviz_params.h"
#include "molvex/platform/file_handles.h"
#include "molvex/services/device_info.h"
#include "molvex/services/slave_devices.h"
#include "molvex/services/slave_hooks.h"
#include "molvex/services/slave_state.h"
#include "common/result_codes.h"

namespace {

constexpr uint32_t kMonitoringBlockMax = 800;

// The outcome goes in a 4-byte big-endian body while the status stays OK, so failures reach the
// master as data. The reply length is 0 if slvPutBody cannot place the body.
uint16_t ChequeResult(LongMessageCmdPacketShell& reply, uint32_t result, uint16_t* status) {
  uint8_t body[4];
  common::DWORD_MSB(result, body);
  *status = kResultOk;
  return slvPutBody(reply, body, sizeof body, status) ? sizeof body : 0;
}

void CloseCheque(SlaveMerchantCheque& cheque) {
  // A handle of 0 means no file is open, and it is reset so that the next write opens the file
  // again.
  if (cheque.handle != 0) drvFileClose(cheque.handle);
  cheque.handle = 0;
}

}  // namespace

uint16_t slvSignatureMsb(uint8_t step, const uint8_t* body, uint32_t length) {
  SlaveSignature& signature = slvState().signature;
  switch (step) {
    case kSignatureBegin: {
      // The announced size is read from bytes 4 to 7 only when at least 8 bytes came. Otherwise
      // the size is 0, and the signature still counts as buffered, but no piece fits and finish
      // saves nothing.
      uint32_t size = length > 7 ? common::MSB_DWORD(body + 4) : 0;
      signature.buffer.clear();
      signature.buffer.shrink_to_fit();
      signature.hasBuffer = false;
      signature.position = 0;
      // An oversized announcement leaves hasBuffer false, so the pieces that follow go straight to
      // the hook.
      if (size > kMaxSignatureSize) return kResultBadData;
      signature.buffer.resize(size);
      signature.hasBuffer = true;
      return kResultOk;
    }
    case kSignaturePiece: {
      if (length < kSignatureHeaderSize) return kResultRefused;
      const uint8_t* image = body + kSignatureHeaderSize;
      const uint32_t count = length - static_cast<uint32_t>(kSignatureHeaderSize);
      if (!signature.hasBuffer) return slvhooks::SaveSignature(body, image, count);
      // The header of every piece overwrites the last one; finish saves with the header of the
      // final piece.
      std::memcpy(signature.header, body, kSignatureHeaderSize);
      const uint32_t room = static_cast<uint32_t>(signature.buffer.size()) - signature.position;
      // Bytes past the announced size are dropped. Example: a buffer of 1000 at position 900 takes
      // 100 of a 300-byte piece.
      const uint32_t taken = std::min(count, room);
      if (taken > 0) std::memcpy(signature.buffer.data() + signature.position, image, taken);
      signature.position += taken;
      return kResultOk;
    }
    case kSignatureFinish: {
      uint16_t result = kResultOk;
      if (signature.hasBuffer && !signature.buffer.empty()) {
        // Only the bytes received are saved, which can be fewer than the announced size.
        result = slvhooks::SaveSignature(signature.header, signature.buffer.data(), signature.position);
      }
      signature.buffer.clear();
      signature.buffer.shrink_to_fit();
      signature.hasBuffer = false;
      signature.position = 0;
      return result;
    }
    default:
      return kResultNoClient;
  }
}

// The operation code is used directly as the signature step, and the reply is never filled.
uint16_t slvSignatureDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell&,
                            uint16_t* status) {
  *status = slvSignatureMsb(operation, request.body(), request.length());
  return 0;
}

uint16_t monSaveHostMessage(uint32_t number1, uint32_t number2, const char* text, size_t length) {
  // The record has a fixed size: two big-endian numbers at 0 and 4, then the text clipped to
  // kHostMessageTextMax, with the rest left zero. A null text saves only the numbers.
  uint8_t record[kHostMessageRecord] = {};
  common::DWORD_MSB(number1, record);
  common::DWORD_MSB(number2, record + 4);
  length = std::min(length, kHostMessageTextMax);
  if (text != nullptr && length > 0) std::memcpy(record + 8, text, length);
  // The file is erased first, so each call replaces the previous message.
  drvFileErase(kHostMessageFile);
  int handle = drvFileOpen(kHostMessageFile, DRV_FILE_WRITE);
  if (handle == 0) return kResultNotCompleted;
  uint32_t written = drvFileWrite(handle, record, sizeof record);
  drvFileClose(handle);
  return written == sizeof record ? kResultOk : kResultNotCompleted;
}

uint16_t slvMonitoringDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                             uint16_t* status) {
  const uint16_t b = request.length();
  if (operation == kSlvRead) {
    // A leading dword, when at least 4 bytes came, asks for the block to be wrapped in that
    // container tag. Without it the value is 0, meaning no wrapping.
    uint32_t containerTag = b >= 4 ? request.dword(0) : 0;
    uint8_t* out = reply.Reserve(kMonitoringBlockMax);
    *status = kResultOk;
    if (out == nullptr) {
      *status = kResultBadData;
      return 0;
    }
    return static_cast<uint16_t>(monGetInfoAsController(out, kMonitoringBlockMax, containerTag));
  }
  if (operation == kSlvWrite) {
    // A write needs more than the two number bytes. Shorter bodies are ignored, with the status
    // left as the caller set it.
    if (b <= 2) return 0;
    // The two numbers are one byte each on the wire; the text follows them.
    *status = monSaveHostMessage(request.byte(0), request.byte(1), reinterpret_cast<const char*>(request.body()) + 2,
                                 b - 2u);
    return 0;
  }
  *status = kResultOk;
  return 0;
}

uint16_t slvCardholderAnswerDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell&,
                                   uint16_t* status) {
  if (operation != kSlvWrite) {
    *status = kResultOk;
    return 0;
  }
  const uint16_t b = request.length();
  if (b == 0) return 0;
  // The length is the smallest of the announced word, the bytes after it and kCardholderTextMax.
  // Example: a 10-byte body announcing 20 gives 8.
  size_t length = std::min<size_t>(request.word(0), b > 2 ? b - 2u : 0u);
  length = std::min(length, kCardholderTextMax);
  const char* text = b > 2 ? reinterpret_cast<const char*>(request.body()) + 2 : "";
  // The text ends at its first zero byte, like any text of the result.
  slvState().cardholderText.assign(text, strnlen(text, length));
  *status = kResultOk;
  return 0;
}

void slvDropMerchantCheque() {
  CloseCheque(slvState().merchant);
  // Erasing the file after closing means the next write starts a new file.
  drvFileErase(kMerchantChequeFile);
}

uint32_t slvGetMerchantChequeLength(const char* text) {
  if (text == nullptr) return 0;
  // Counts bytes up to the first zero, but never more than kMaxMerchantCheque.
  return static_cast<uint32_t>(strnlen(text, kMaxMerchantCheque));
}

uint32_t slvGetMerchantChequeLength(const DavizParams& params) {
  // Without the merchant-cheque flag the length is 0, whatever text the parameters hold.
  if ((params.GetFlags() & kDavizFlagMerchantCheque) == 0) return 0;
  return slvGetMerchantChequeLength(params.GetMerchantCheque());
}

uint16_t slvMerchantChequeDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                                 uint16_t* status) {
  SlaveMerchantCheque& cheque = slvState().merchant;
  const uint16_t b = request.length();
  switch (operation) {
    case kSlvOpen:
      // A begin always answers with its outcome in the body; without a
      // count the cheque expects nothing.
      slvDropMerchantCheque();
      // The count at offset 4 matches the head built by masterMerchantChequeSend, and it is capped
      // at kMaxMerchantCheque. Any earlier cheque file is dropped first.
      cheque.expected = b >= 8 ? std::min(request.dword(4), kMaxMerchantCheque) : 0;
      cheque.written = 0;
      return ChequeResult(reply, 0, status);
    case kSlvWrite: {
      // Once the expected count is reached, further writes are answered 0 and ignored. Bytes past
      // the count in the last write are also left out.
      if (b == 0 || cheque.written >= cheque.expected) return ChequeResult(reply, 0, status);
      const uint32_t count = std::min<uint32_t>(b, cheque.expected - cheque.written);
      if (cheque.handle == 0) cheque.handle = drvFileOpen(kMerchantChequeFile, DRV_FILE_WRITE);
      if (cheque.handle == 0) return ChequeResult(reply, kResultNotCompleted, status);
      if (drvFileWrite(cheque.handle, request.body(), count) != count) {
        return ChequeResult(reply, kResultNotCompleted, status);
      }
      cheque.written += count;
      return ChequeResult(reply, 0, status);
    }
    case kSlvClose:
      // Example: an expected 2500 reached by 1024, 1024 and 452 closes with 0. A short count
      // answers kResultChequeIncomplete and leaves the file handle as it is.
      if (cheque.written != cheque.expected) return ChequeResult(reply, kResultChequeIncomplete, status);
      CloseCheque(cheque);
      return ChequeResult(reply, 0, status);
    default:
      *status = kResultOk;
      return 0;
  }
}
