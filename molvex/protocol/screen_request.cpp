#include "molvex/protocol/screen_request.h"

#include <cstring>
#include <vector>

#include "common/result_codes.h"
#include "molvex/services/command_packet.h"
#include "molvex/ui/screens.h"
#include "pc/report.h"

namespace {

bool SetReply(LongMessage& reply, uint16_t status, const std::vector<uint8_t>& body) {
  if (body.size() > 0xFFFF || !reply.allocate(static_cast<int32_t>(body.size()), 0)) {
    reply.msg()->command = kResultBadData;
    reply.msg()->length = 0;
    return false;
  }
  T_Message* m = reply.msg();
  m->command = static_cast<uint8_t>(status);
  m->length = static_cast<uint16_t>(body.size());
  if (!body.empty()) std::memcpy(m->data(), body.data(), body.size());
  return true;
}

}  // namespace

uint16_t tspcmdRunScreen(const LongMessage& request, LongMessage& reply) {
  std::vector<uint8_t> body;
  const uint16_t status = termScreenRequest(request.msg()->data(), MessageDataSize(request), body);
  // A reply that does not fit one message goes out as failed data with no
  // body: an empty body under status 0 would read as a screen result.
  if (!SetReply(reply, status, body)) {
    ReportString("Screen reply of %zu bytes does not fit one message", body.size());
    return kResultBadData;
  }
  return status;
}

