/*
 * Checks that a PIN pad answers, and finds the port, speed and framing it answers on. TestPinpad
 * waits on PINPAD_PORT() through stubWaitForPinpad and, as the mode says, repeats the wait on each
 * USB port number from findPortStartSearch. Each pass of stubWaitForPinpad opens and flushes the
 * port, then sends the readiness command of TestPinpadOK in one framing and then the other, and
 * switches speed after a full miss. A nonzero NextMessageId() is read as the current framing being
 * in use, and what answers is written back into "pinpad.ini".
 */
#include "molvex/link/pinpad_check.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "molvex/link/message.h"
#include "molvex/link/message_link.h"
#include "molvex/link/port_discovery.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "pc/ini_access.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr uint8_t kSpeedCommand = 21;
constexpr uint8_t kRestartCommand = 19;
// Bytes per flush read; with kMaxFlushReads, a flush drops at most 2,048 × 512 = 1,048,576 bytes.
constexpr uint32_t kFlushChunk = 512;
// A port that never stops talking cannot keep the flush going for ever.
constexpr int kMaxFlushReads = 2048;

int8_t Port() { return static_cast<int8_t>(PINPAD_PORT()); }

// A pause with the idle hook running, so screens stay live.
void Pause(uint32_t ms) {
  drv_deadline_t deadline = drvSetTimer(ms);
  while (!drvCheckTimer(deadline)) drvIdleWait(nullptr, 0, 10);
}

}  // namespace

namespace {

struct LinkTimingsPart {
  static constexpr RunPart kSlot = RunPart::kLinkTimings;
  LinkTimings timings;
};

}  // namespace

LinkTimings& LinkTimingsForTests() { return RunPartOf<LinkTimingsPart>().timings; }

void auxFlushComPort(int8_t port) {
  uint8_t chunk[kFlushChunk];
  for (int i = 0; i < kMaxFlushReads; ++i) {
    if (drvReceiveData(port, chunk, sizeof chunk) <= 0) break;
  }
}

uint16_t TestPinpadOK(T_PinpadProperties* properties, uint32_t value, uint8_t flag, const uint16_t* info) {
  T_PinpadProperties local;
  // A null properties pointer sends the parsed answer into a local copy; either way the properties
  // are cleared first, so a failed exchange leaves no earlier values.
  T_PinpadProperties* p = properties != nullptr ? properties : &local;
  *p = T_PinpadProperties{};
  T_MessageBuf<8> request;
  T_Message* m = request.msg();
  m->command = kReadinessCommand;
  // The value goes out as four bytes, most significant first, then flag and a fixed 1; an
  // identifier adds two more bytes, giving a length of 6 or 8.
  common::DWORD_MSB(value, m->data());
  m->data()[4] = flag;
  m->data()[5] = 1;
  m->length = 6;
  if (info != nullptr) {
    common::WORD_MSB(*info, m->data() + 6);
    m->length = 8;
  }
  LongMessageDynamic reply;
  uint16_t result = DoExchangeWithPPMs(Port(), m, &reply, LinkTimingsForTests().readinessReplyMs, 0);
  if (result != 0) return result;
  if (reply.msg()->length <= kReadinessMinLength) return kResultMalformedAnswer;
  ParsePinpadReadiness(reply.msg()->data(), reply.msg()->length, p);
  // A PIN pad above major version 15 that is met in the legacy framing switches the link to the
  // current framing and records that in "pinpad.ini".
  if (p->versionMajor > 15 && NextMessageId() == 0) {
    tspUseCurrentFraming(true);
    pcc_SetIniString("pinpad.ini", "NewProtocol", "1");
  }
  drvSetHighSpeedTagByModelName(Port(), p->modelName);
  return 0;
}

uint16_t termSetPinpadSpeed(uint8_t speedIndex, bool reopen) {
  T_MessageBuf<6> request;
  T_Message* m = request.msg();
  m->command = kSpeedCommand;
  const uint8_t data[6] = {0x3C, 0x3C, 0x04, 0x00, 0x00, speedIndex};
  std::copy(data, data + 6, m->data());
  m->length = 6;
  LongMessageDynamic reply;
  uint16_t result = DoExchangeWithPP(Port(), m, &reply, 0, 0);
  if (result != 0) return result;
  char text[8];
  pcc_SetIniString("pinpad.ini", "Speed", SpeedToString(speedIndex, text));
  if (reopen) {
    // Closed first because drvOpenComPort leaves an already open port at the speed it has.
    drvCloseComPort(Port());
    drvOpenComPort(Port(), speedIndex, 0);
    Pause(LinkTimingsForTests().speedSettleMs);
    if (PinpadIsSet(PinpadKey::kExtraDelay)) Pause(static_cast<uint32_t>(PinpadNumber(PinpadKey::kExtraDelay)));
  }
  return result;
}

uint16_t stubWaitForPinpad(uint32_t totalMs, uint32_t retryMs, uint8_t* speedIndex, T_PinpadProperties* properties,
                           uint32_t value, uint8_t flag, const uint16_t* info) {
  T_PinpadProperties local;
  T_PinpadProperties* p = properties != nullptr ? properties : &local;
  const uint8_t optimal = ReadIniOptimalPortSpeed();
  // The framing in use at entry is tried first on every pass, even after an earlier pass switched
  // to the other.
  const bool started_current = NextMessageId() != 0;
  drv_deadline_t deadline = drvSetTimer(totalMs);
  while (!drvCheckTimer(deadline)) {
    if (drvOpenComPort(Port(), *speedIndex, 0) != 0) {
      drvCloseComPort(Port());
      return kResultBadData;
    }
    auxFlushComPort(Port());
    tspUseCurrentFraming(started_current);
    uint16_t result = TestPinpadOK(p, value, flag, info);
    if (result == kResultFailure) {
      bool current = NextMessageId() != 0;
      tspUseCurrentFraming(!current);
      result = TestPinpadOK(p, value, flag, info);
      if (result == kResultFailure) {
        // After a miss in both framings the speed alternates: with optimal index 9 and a start at
        // 9, passes run at 9, 4, 9, 4 until one answers or the total wait ends.
        drvCloseComPort(Port());
        Pause(retryMs);
        *speedIndex = *speedIndex == optimal ? kSpeedIndex9600 : optimal;
        continue;
      }
      // The framing that answered stays for the rest of the run; an older
      // PIN pad is remembered as one that speaks the legacy framing.
      if (result == 0 && p->versionMajor <= 15) pcc_SetIniString("pinpad.ini", "NewProtocol", "0");
    }
    // Only a PIN pad met at 9,600 is moved, and it is moved whatever code its readiness test
    // returned; at other speeds that code is returned as it is.
    if (*speedIndex != kSpeedIndex9600) return result;
    uint16_t moved = termSetPinpadSpeed(optimal, true);
    if (moved != 0) return moved;
    result = TestPinpadOK(p, value, flag, info);
    if (result == 0) *speedIndex = optimal;
    return result;
  }
  return kResultFailure;
}

uint16_t TestPinpad(const PinpadTestParams& params, T_PinpadProperties* properties, int mode, uint16_t* info) {
  T_PinpadProperties local;
  T_PinpadProperties* p = properties != nullptr ? properties : &local;
  const uint16_t* asked = params.askFunction ? &params.functionId : nullptr;
  const LinkTimings& timings = LinkTimingsForTests();
  const uint8_t configured = PINPAD_PORT();
  uint16_t result = kResultBadData;
  if (configured != 0) {
    // PORT_SPEED() is passed by reference, so the speed the last wait ended at carries over to the
    // next port tried.
    result = stubWaitForPinpad(timings.pinpadWaitMs, timings.pinpadRetryMs, &PORT_SPEED(), p, params.value,
                               params.cardType, asked);
  }
  // WhenFailing searches only when no port is configured (port 0) or the wait ended with
  // kResultBadData, as when the port would not open, and only with USB enabled; a port that opened
  // but gave no answer is not searched around.
  bool search = mode == kSearchAlways ||
                (mode == kSearchWhenFailing && (configured == 0 || result == kResultBadData) && Ini_IsUsbEnabled() != 0);
  if (search) {
    ReportString("Start Find COM");
    std::vector<int> ports;
    findPortStartSearch(&ports);
    // A configured port that answered is the one found: it is logged and
    // written back like any other.
    int answered = result == 0 ? configured : 0;
    for (int port : ports) {
      if (result == 0) break;
      if (port == configured) continue;
      PINPAD_PORT() = static_cast<uint8_t>(port);
      result = stubWaitForPinpad(timings.pinpadWaitMs, timings.pinpadRetryMs, &PORT_SPEED(), p, params.value,
                                 params.cardType, asked);
      if (result == 0) answered = port;
    }
    if (answered != 0) {
      Ini_SetComPort(answered);
      ReportString("Find pinpad at %d port. Update pinpad.ini", answered);
    } else if (result != 0) {
      PINPAD_PORT() = configured;
      ReportString("Find COM result:%d", result);
    }
    findPortEndSearch();
  }
  // kResultBadData, as from a port that would not open, reaches callers as kResultFailure, the
  // no-answer code.
  if (result == kResultBadData) result = kResultFailure;
  if (info != nullptr) *info = (result == 0 && params.askFunction && p->answersFunctionQuestions) ? params.functionId : 0;
  return result;
}

uint16_t termRestartPinpad() {
  T_MessageBuf<0> request;
  request.msg()->command = kRestartCommand;
  request.msg()->length = 0;
  LongMessageDynamic reply;
  uint16_t result = DoExchangeWithPP(Port(), request.msg(), &reply, 0, 0);
  // The wait runs whatever the exchange returned, giving the PIN pad its restart time.
  Pause(LinkTimingsForTests().restartWaitMs);
  return result;
}

void tspLoadLinkSettings() {
  // A nonzero NewProtocol key seeds message identifiers with tspNewProtocolSeed(), which the wait
  // loop reads as the current framing; 0 keeps the legacy one.
  NextMessageId() = PinpadNumber(PinpadKey::kNewProtocol) != 0 ? tspNewProtocolSeed() : 0;
  PINPAD_PORT() = static_cast<uint8_t>(GetComPortNumber());
  PORT_SPEED() = ReadIniPortSpeed();
}
