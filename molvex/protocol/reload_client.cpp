/*
 * Loads a parameter file in batches, into the PC's own store or to the PIN pad. Perform passes the
 * file named by the track-2 field to tspDoLoadParamsFile, which calls
 * termRemoteLoadParamsWithContext for each batch and tspShowGauge for progress.
 */
#include "molvex/protocol/reload_client.h"

#include <cstring>

#include "molvex/link/message_link.h"
#include "molvex/protocol/param_sources.h"
#include "common/result_codes.h"

void tspShowGauge(uint32_t, uint32_t, uint32_t) {}

uint16_t termRemoteLoadParamsWithContext(const uint8_t* batch, uint32_t length, uint8_t mode) {
  if (mode == kLoadIntoPc) {
    return LoadParamsIntoPc(batch, length);
  }
  // The message's length field holds 16 bits, so a longer batch cannot be framed.
  if (length > 0xFFFFu) return kResultBadData;
  LongMessageDynamic request;
  LongMessageDynamic reply;
  if (!request.allocate(static_cast<int32_t>(length), 0)) return kResultFailure;
  T_Message* m = request.msg();
  m->command = kLoadParamsCommand;
  m->length = static_cast<uint16_t>(length);
  if (length != 0) std::memcpy(m->data(), batch, length);
  return DoExchangeWithPPMs(static_cast<int8_t>(PINPAD_PORT()), m, &reply, kLoadParamsReplyMs, 0);
}

uint16_t ReloadCfgMsbClient::Perform(DavizParams& params, DavizResult&) {
  const char* name = params.GetTrack2();
  // Operation 14 (fullReload_ false) asks for no start marker; operation 19 sends it.
  uint32_t loaded = tspDoLoadParamsFile(name, !fullReload_, kLoadIntoPinpad, tspShowGauge, nullptr);
  // A loaded length of 0 means a missing or empty file or a refused batch.
  return loaded < 1 ? kResultParamsNotLoaded : kResultOk;
}
