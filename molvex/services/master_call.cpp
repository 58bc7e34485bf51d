/*
 * Builds one command packet (command 0xA0, then operation, device, 0, a big-endian body length and
 * the body) and exchanges it with the PIN pad. A non-zero exchange code is returned with an empty
 * body. Otherwise the reply packet's body is copied when it is complete and not empty.
 * termMessageOnBigData uses PINPAD_PORT() and asks for a fast frame only on a high-speed link with
 * a packet over 2,048 bytes.
 */
#include "molvex/services/master_call.h"

#include <cstring>

#include "common/byte_order.h"
#include "molvex/link/message_link.h"
#include "molvex/link/port_service.h"
#include "molvex/services/command_packet.h"

MasterReply MasterCall(int8_t port, uint8_t operation, uint8_t device, const std::vector<uint8_t>& body,
                       uint32_t seconds, bool fast) {
  MasterReply result;
  // An oversized body or a failed allocation returns MasterReply's default code of 99.
  if (body.size() > LongMessageCmdPacketShell::kMaxBody) return result;
  LongMessageDynamic request;
  LongMessageDynamic reply;
  const uint32_t size = kCmdPacketHeader + static_cast<uint32_t>(body.size());
  if (!request.allocate(static_cast<int32_t>(size), 0)) return result;
  T_Message* m = request.msg();
  m->command = 0xA0;
  m->length = static_cast<uint16_t>(size);
  uint8_t* data = m->data();
  data[0] = operation;
  data[1] = device;
  data[2] = 0;
  common::WORD_MSB(static_cast<uint16_t>(body.size()), data + 3);
  if (!body.empty()) std::memcpy(data + kCmdPacketHeader, body.data(), body.size());
  result.code = DoExchangeWithPP(port, m, &reply, seconds, fast ? kMakeMessageFast : 0);
  if (result.code != 0) return result;
  const CmdPacketView packet = CmdPacketView::OfMessage(reply);
  if (packet.complete() && packet.length() > 0) result.body.assign(packet.body(), packet.body() + packet.length());
  return result;
}

MasterReply termMessageOnBigData(uint8_t operation, uint8_t device, const std::vector<uint8_t>& body) {
  const int8_t port = static_cast<int8_t>(PINPAD_PORT());
  const bool fast = drvIsHighSpeedConnection(port) && body.size() + kCmdPacketHeader > 2048;
  return MasterCall(port, operation, device, body, kMasterReplySeconds, fast);
}
