/*
 * Picks and prepares the command client for an operation. CreatePciDssClient gives a polling
 * client for polling operations, a TCP client when the PIN pad address and port in the
 * configuration both parse, and otherwise passes to GetSerialPortClient. That branch loads the
 * link settings, tests the pad, searching when the test fails, updates its logo and software, runs
 * the totals and upload work, and builds the client the operation's kind calls for. Each result is
 * a pointer plus a code set by reference; nullptr marks failure.
 */
#include "molvex/protocol/client_factory.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "molvex/link/message_link.h"
#include "molvex/link/pinpad_check.h"
#include "molvex/link/port_discovery.h"
#include "molvex/protocol/heartbeat.h"
#include "molvex/protocol/ini_upload.h"
#include "molvex/protocol/msb_client.h"
#include "molvex/protocol/pinpad_setup.h"
#include "molvex/services/pinpad_loading.h"
#include "molvex/protocol/loan_client.h"
#include "molvex/protocol/polling_client.h"
#include "molvex/protocol/reload_client.h"
#include "molvex/protocol/test_pinpad_client.h"
#include "molvex/protocol/ttk_client.h"
#include "pc/ini_access.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"

bool ClientFactoryBuilds(OperClient kind) {
  switch (kind) {
    case OperClient::kPinpad:
    case OperClient::kPolling:
    case OperClient::kPinpadTest:
    case OperClient::kReload:
    case OperClient::kFullReload:
    case OperClient::kNone:
    // Every named kind returns true; the return after the switch is reached only for a value
    // outside the enumeration.
    case OperClient::kLoan: return true;
  }
  return false;
}

bool ReadPinpadTcpAddress(uint32_t* address, uint16_t* port) {
  std::string address_text = PinpadText(PinpadKey::kPinpadIPAddr);
  in_addr parsed{};
  // inet_pton returns 1 only for a valid dotted IPv4 address.
  if (address_text.empty() || inet_pton(AF_INET, address_text.c_str(), &parsed) != 1) return false;
  std::string port_text = PinpadText(PinpadKey::kPinpadIPPort);
  if (port_text.empty()) return false;
  const char* text = port_text.c_str();
  char* end = nullptr;
  // errno is cleared so an overflow in strtoul shows up below.
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  // Rejects no digits, trailing text, 0 and anything above 65535: "8080x" stops at x, and "70000"
  // is too large.
  if (errno != 0 || end == text || *end != '\0' || value == 0 || value > 65535) return false;
  *address = ntohl(parsed.s_addr);
  *port = static_cast<uint16_t>(value);
  return true;
}

std::unique_ptr<DavizCommand> CreatePciDssClient(DavizParams& params, uint16_t& code) {
  // Set first so the polling and TCP returns carry 0.
  code = kResultOk;
  // Polling is checked before the address, so a polling operation never gets a TCP client.
  if (davizGetOperation(params.GetOperType()).client == OperClient::kPolling) {
    return std::make_unique<PollingCommandClient>();
  }
  uint32_t address = 0;
  uint16_t port = 0;
  if (ReadPinpadTcpAddress(&address, &port)) {
    return NewTtkPciDssClient(address, port, params.GetOperType());
  }
  return GetSerialPortClient(params, code);
}

std::unique_ptr<DavizCommand> GetSerialPortClient(DavizParams& params, uint16_t& code) {
  // Framing, identifier seed, port and speed from the configuration.
  tspLoadLinkSettings();
  const uint8_t op = params.GetOperType();
  const OperClient kind = davizGetOperation(op).client;
  // The pad-test client is returned before TestPinpad runs, so the pad is neither tested nor
  // updated here.
  if (kind == OperClient::kPinpadTest) {
    code = kResultOk;
    return std::make_unique<TestPinpadClient>(PINPAD_PORT());
  }

  PinpadTestParams test;
  test.value = params.GetCurrencyType();
  test.cardType = params.GetCardType();
  T_PinpadProperties properties;
  uint16_t info = 0;
  code = TestPinpad(test, &properties, kSearchWhenFailing, &info);
  // A readiness warning gets past this check but not the one after the update: unless the update
  // asks for a new test that then succeeds, the call ends with nullptr and the warning code.
  if (code != kResultOk && code != kResultReadinessWarning) return nullptr;

  termUpdatePinpadLogo();
  // A nonzero result from the software update tests the pad again, refreshing properties and code.
  if (termUpdatePinpadSoft(properties.modelLetter) != 0) code = TestPinpad(test, &properties, kSearchWhenFailing, &info);
  if (code != kResultOk) return nullptr;

  // Reload clients leave before the heartbeat, totals and upload steps below.
  if (kind == OperClient::kReload || kind == OperClient::kFullReload) {
    return std::make_unique<ReloadCfgMsbClient>(PINPAD_PORT(), kind == OperClient::kFullReload);
  }
  // kNone stops with kResultNoClient, after the pad has been tested and updated.
  if (kind == OperClient::kNone) {
    code = kResultNoClient;
    return nullptr;
  }

  // A nonzero status timeout from the pad makes the heartbeat dynamic.
  HeartBeatObject::Instance().SetDynamic(properties.statusTimeoutSeconds != 0);
  ReportString("Pinpad status timeout %d s", properties.statusTimeoutSeconds);
  if (davizOperationDoes(op, kOperTotals)) {
    uint16_t totals = DoSpecificProcessingForTotals(properties.modelLetter, properties.capabilities);
    // A failure in the totals work is only reported; the client is still made.
    if (totals != kResultOk) ReportString("Daily report result %d", totals);
  }
  // The upload result is not checked.
  DownloadSpecificData(ReadIniStringChainForUpload());
  if (kind == OperClient::kLoan) {
    return std::make_unique<LoanMsbCommand>(PINPAD_PORT(), properties.modelLetter, properties.capabilities);
  }
  return std::make_unique<MsbPciDssClient>(PINPAD_PORT(), properties.modelLetter, properties.capabilities);
}
