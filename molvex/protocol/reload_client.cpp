#include "molvex/protocol/reload_client.h"

#include <cstring>
#include <vector>

#include "molvex/link/message_link.h"
#include "molvex/params/params.h"
#include "common/result_codes.h"

namespace {

struct LoadContext {
  void (*progress)(uint32_t stage, uint32_t stages, uint32_t percent);
};

uint16_t TakeBatch(void*, const uint8_t* batch, uint32_t length, uint8_t mode) {
  return termRemoteLoadParamsWithContext(batch, length, mode);
}

void Progress(void* user, uint32_t stage, uint32_t stages, uint32_t percent) {
  auto* context = static_cast<LoadContext*>(user);
  if (context->progress != nullptr) context->progress(stage, stages, percent);
}

}  // namespace

void tspShowGauge(uint32_t, uint32_t, uint32_t) {}

uint16_t termRemoteLoadParamsWithContext(const uint8_t* batch, uint32_t length, uint8_t mode) {
  if (mode == kLoadIntoPc) {
    uint8_t reply[2];
    return tspcmdLoadEmvData(batch, length, reply);
  }
  if (length > 0xFFFFu) return kResultBadData;
  LongMessageDynamic request;
  LongMessageDynamic reply;
  if (!request.allocate(static_cast<int32_t>(length), 0)) return kResultFailure;
  T_Message* m = request.msg();
  m->command = kLoadParamsCommand;
  m->length = static_cast<uint16_t>(length);
  if (length != 0) std::memcpy(m->data(), batch, length);
  return DoExchangeWithPPMs(static_cast<int8_t>(PINPAD_PORT), m, &reply, kLoadParamsReplyMs, 0);
}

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

uint16_t ReloadCfgMsbClient::Perform(DavizParams& params, DavizResult&) {
  const char* name = params.GetTrack2();
  uint32_t loaded = tspDoLoadParamsFile(name, !fullReload_, kLoadIntoPinpad, tspShowGauge, nullptr);
  return loaded < 1 ? kResultParamsNotLoaded : kResultOk;
}
