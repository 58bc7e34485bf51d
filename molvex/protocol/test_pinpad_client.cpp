/*
 * Runs operation 26. It tests the PIN pad and updates its software by model letter; when the
 * update returns non-zero, it tests again without a port search. The pad's properties, the
 * interface version and the supported function then go into the result.
 */
#include "molvex/protocol/test_pinpad_client.h"

#include <cstdio>

#include "molvex/link/pinpad_check.h"
#include "molvex/link/readiness.h"
#include "molvex/protocol/pinpad_setup.h"
#include "molvex/services/pinpad_loading.h"
#include "common/result_codes.h"

namespace {

// An amount of 1 asks for a search of every port.
constexpr uint32_t kSearchAmount = 1;

// The readiness warning counts as a pass and is returned as the operation's code.
bool Failed(uint16_t code) { return code != kResultOk && code != kResultReadinessWarning; }

}  // namespace

uint16_t TestPinpadClient::Perform(DavizParams& params, DavizResult& result) {
  PinpadTestParams test;
  test.value = params.GetCurrencyType();
  test.cardType = params.GetCardType();
  const uint32_t function = params.GetAdditionalAmount();
  test.askFunction = function != 0;
  test.functionId = static_cast<uint16_t>(function);

  T_PinpadProperties properties;
  uint16_t supported = 0;
  // Amount 1 searches every port; any other amount searches only when the test fails.
  const int mode = params.GetAmount() == kSearchAmount ? kSearchAlways : kSearchWhenFailing;
  uint16_t code = TestPinpad(test, &properties, mode, &supported);
  if (Failed(code)) return code;

  if (termUpdatePinpadSoft(properties.modelLetter) != 0) {
    code = TestPinpad(test, &properties, kSearchNever, &supported);
    if (Failed(code)) return code;
  }

  result.SetPinpadProperties(properties);
  char rrn[16];
  // The interface version, formatted as two digits per part (1, 2, 3 gives 01.02.03), travels in
  // the rrn field.
  std::snprintf(rrn, sizeof rrn, "%02d.%02d.%02d", kInterfaceVersion[0], kInterfaceVersion[1], kInterfaceVersion[2]);
  DavizResultBase::SetText(result.rrn, rrn);
  // The result's amount is left untouched when the function asked about is unsupported (0).
  if (supported != 0) result.SetAmount(supported);
  return code;
}
