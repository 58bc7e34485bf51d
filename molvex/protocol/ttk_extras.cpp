/*
 * Fills the optional parts of a TTK request. For operations 14 and 19 it gathers the TLV file
 * named by the track-2 field into one buffer. For operations that TtkSendsDeviceInfo accepts it
 * reads the device information container. TtkKeepHostInformation hands a copy of the final answer
 * to monGetInfoFromTlv.
 */
#include "molvex/protocol/ttk_extras.h"

#include <vector>

#include "common/tlv.h"
#include "molvex/params/params.h"
#include "molvex/services/device_info.h"

namespace {

constexpr uint32_t kDeviceInfoContainer = 0xE2;

// Appends each batch the loader passes to the vector given as user.
uint16_t Collect(void* user, const uint8_t* batch, uint32_t length, uint8_t) {
  auto* items = static_cast<std::vector<uint8_t>*>(user);
  items->insert(items->end(), batch, batch + length);
  return 0;
}

}  // namespace

void TtkCollectExtras(const DavizParams& params, TtkRequestExtras& extras) {
  const uint8_t op = params.GetOperType();
  if (op == 14 || op == 19) {
    // The whole file in one item; the start marker of a full load goes as an item of its own.
    extras.paramFileStartMarker = op == 19;
    TlvFileLoader loader;
    loader.withoutStartMarker = true;
    loader.consumer = Collect;
    loader.user = &extras.paramFile;
    // A zero return from the read discards whatever was collected.
    if (ReadTlvFileWithCallback(params.GetTrack2(), loader) == 0) extras.paramFile.clear();
  }
  if (TtkSendsDeviceInfo(op)) {
    extras.deviceInfo.assign(kTtkDeviceInfoLimit, 0);
    const uint32_t n = monGetInfoAsPinpad(extras.deviceInfo.data(), kTtkDeviceInfoLimit, kDeviceInfoContainer);
    extras.deviceInfo.resize(n);
  }
}

void TtkKeepHostInformation(const uint8_t* body, size_t length) {
  // Empty answers and answers longer than a 16-bit length are ignored.
  if (length == 0 || length > 0xFFFF) return;
  std::vector<uint8_t> copy(body, body + length);
  common::T_TLV_Buffer answer = common::TlvBufferOver(copy.data(), static_cast<uint16_t>(length));
  monGetInfoFromTlv(answer);
}
