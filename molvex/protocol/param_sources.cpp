/*
 * Moves parameter data between files, the terminal, the PC's own store and TTK requests.
 * tspDoLoadParamsFile reads a TLV file in batches and hands each batch to the terminal loader,
 * passing the caller's progress callback through a context. TtkCollectExtras gathers what a TTK
 * request carries besides its parameters: the whole parameter file for reload operations, and the
 * device information block for operations that send it. TtkKeepHostInformation passes an answer's
 * TLV body on to the device information.
 */
#include "molvex/protocol/param_sources.h"

#include <vector>

#include "common/tlv.h"
#include "molvex/model/operation_table.h"
#include "molvex/params/params.h"
#include "molvex/protocol/reload_client.h"
#include "molvex/services/device_info.h"

namespace {

constexpr uint32_t kDeviceInfoContainer = 0xE2;

// Appends each batch to the byte vector behind user and returns 0 for every batch.
uint16_t Collect(void* user, const uint8_t* batch, uint32_t length, uint8_t) {
  auto* items = static_cast<std::vector<uint8_t>*>(user);
  items->insert(items->end(), batch, batch + length);
  return 0;
}

// Carries the caller's progress callback through the loader's user pointer.
struct LoadContext {
  void (*progress)(uint32_t stage, uint32_t stages, uint32_t percent);
};

uint16_t TakeBatch(void*, const uint8_t* batch, uint32_t length, uint8_t mode) {
  return termRemoteLoadParamsWithContext(batch, length, mode);
}

// A caller may pass no progress callback; then progress is dropped.
void Progress(void* user, uint32_t stage, uint32_t stages, uint32_t percent) {
  auto* context = static_cast<LoadContext*>(user);
  if (context->progress != nullptr) context->progress(stage, stages, percent);
}

}  // namespace

// The last argument is unused. The context lives on the stack for the length of
// ReadTlvFileWithCallback, whose result is returned.
uint32_t tspDoLoadParamsFile(const char* fileName, bool withoutStartMarker, uint8_t mode,
                             void (*progress)(uint32_t stage, uint32_t stages, uint32_t percent), void*) {
  LoadContext context{progress};
  TlvFileLoader loader;
  loader.withoutStartMarker = withoutStartMarker;
  loader.mode = mode;
  loader.progress = Progress;
  loader.consumer = TakeBatch;
  loader.user = &context;
  loader.batchSize = kOptionalBatchSize;
  return ReadTlvFileWithCallback(fileName, loader);
}

uint16_t LoadParamsIntoPc(const uint8_t* batch, uint32_t length) {
  uint8_t reply[2];
  // The 2-byte reply is discarded; only the code is returned.
  return tspcmdLoadEmvData(batch, length, reply);
}

void TtkCollectExtras(const DavizParams& params, TtkRequestExtras& extras) {
  const uint8_t op = params.GetOperType();
  const OperClient kind = davizGetOperation(op).client;
  if (kind == OperClient::kReload || kind == OperClient::kFullReload) {
    // The whole file in one item; the start marker of a full load goes as an item of its own.
    extras.paramFileStartMarker = kind == OperClient::kFullReload;
    TlvFileLoader loader;
    loader.withoutStartMarker = true;
    loader.consumer = Collect;
    loader.user = &extras.paramFile;
    // The file is named by the track 2 text. A read that gives 0 clears whatever was collected, so
    // the request then carries no file bytes.
    if (ReadTlvFileWithCallback(params.GetTrack2(), loader) == 0) extras.paramFile.clear();
  }
  if (TtkSendsDeviceInfo(op)) {
    // The buffer is sized to the limit and then cut to the count monGetInfoAsController reports.
    extras.deviceInfo.assign(kTtkDeviceInfoLimit, 0);
    // The host learns from it on which cash desk the payment ran: the
    // controller's block, with the cash register and fiscal groups.
    const uint32_t n = monGetInfoAsController(extras.deviceInfo.data(), kTtkDeviceInfoLimit, kDeviceInfoContainer);
    extras.deviceInfo.resize(n);
  }
}

void TtkKeepHostInformation(const uint8_t* body, size_t length) {
  // An empty body, or one too long for a 16-bit TLV length, is ignored.
  if (length == 0 || length > 0xFFFF) return;
  std::vector<uint8_t> copy(body, body + length);
  // The TLV view is made over a local copy, not over the caller's bytes.
  common::T_TLV_Buffer answer = common::TlvBufferOver(copy.data(), static_cast<uint16_t>(length));
  monGetInfoFromTlv(answer);
}
