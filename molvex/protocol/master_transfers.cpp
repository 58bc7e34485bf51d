/*
 * Keeps the installed table of senders in one file-level pointer. Each term* call forwards to its
 * entry, or returns kResultNotSupported when no table or that entry is set. Only the pointer is
 * stored, so the table must stay alive while installed.
 */
#include "molvex/protocol/master_transfers.h"
#include "common/result_codes.h"

namespace {
const MasterTransfers* g_transfers = nullptr;
}  // namespace

void SetMasterTransfers(const MasterTransfers* transfers) { g_transfers = transfers; }

uint16_t termWriteBigDataValue(uint32_t tag, uint32_t value) {
  if (g_transfers == nullptr || g_transfers->writeBigData == nullptr) return kResultNotSupported;
  return g_transfers->writeBigData(tag, value);
}

uint16_t termSendMerchantCheque(int8_t port, uint32_t value, const char* text, size_t length) {
  if (g_transfers == nullptr || g_transfers->sendMerchantCheque == nullptr) return kResultNotSupported;
  return g_transfers->sendMerchantCheque(port, value, text, length);
}

bool MasterTransfersInstalled() { return g_transfers != nullptr; }
