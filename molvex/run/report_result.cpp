#include "molvex/run/report_result.h"

#include "molvex/model/error_messages.h"
#include "molvex/model/operation_table.h"
#include "molvex/model/response_file.h"
#include "common/result_codes.h"

int DoReturnDavizCode(uint16_t code, DavizResult& result, const char* responseFileName, DavizParams& params,
                      bool* written) {
  // A function check is answered "supported" by naming the function asked for.
  const uint32_t function = params.GetAdditionalAmount();
  if (davizOperationDoes(params.GetOperType(), kOperChecksFunction) && function != 0 && function != result.GetAmount()) code = kResultNotSupported;
  result.SetResultCode(code);
  if (!result.HasTag(kResTagMessage)) {
    const std::string message = termGetErrorMsg(code);
    result.SetTagText(kResTagMessage, message.c_str(), 32);
  }
  params.FreeMerchantCheque();
  // An answer without its own identifier carries the request's.
  if (result.GetRequestID() == 0) result.SetRequestID(params.GetRequestID());
  return returnErrCode(result, responseFileName, params.GetOperType(), params.GetRequestID(), written);
}
