// The operation table against the command line and the client factory: an
// operation the POS can start always has a row, and the row names a client
// the factory makes.
#include <string>

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "molvex/model/command_line.h"
#include "molvex/model/operation_table.h"
#include "molvex/protocol/client_factory.h"
#include "protocol_fixture.h"

namespace {

class OperationTable : public ProtocolFixture {};

TEST_F(OperationTable, EveryOperationTheParserAcceptsHasARowWithAClient) {
  int accepted = 0;
  for (uint32_t code = 0; code <= 300; ++code) {
    std::string text = std::to_string(code);
    char* tokens[] = {text.data()};
    DavizParams params;
    if (DoTranslateCmdLine(params, 1, tokens) == kCmdBadOperation) continue;
    ++accepted;
    // Row 0 only stands in for unknown codes.
    EXPECT_GE(code, 1u);
    EXPECT_LE(code, kMaxOperationCode) << code;
    EXPECT_TRUE(ClientFactoryBuilds(davizGetOperation(code).client)) << code;
    // The parser may turn the code into another one (18 without an amount is 43): that one has its row too.
    const uint8_t parsed = params.GetOperType();
    EXPECT_GE(parsed, 1) << code;
    EXPECT_LE(parsed, kMaxOperationCode) << code;
  }
  EXPECT_GT(accepted, 90);
}

TEST_F(OperationTable, EveryRowsClientIsOneTheFactoryMakes) {
  for (uint32_t code = 0; code <= kMaxOperationCode; ++code) {
    EXPECT_TRUE(ClientFactoryBuilds(davizGetOperation(code).client)) << code;
  }
  EXPECT_FALSE(ClientFactoryBuilds(static_cast<OperClient>(0xFF)));
}

TEST_F(OperationTable, UnknownCodesGetTheStandInRow) {
  const T_DavizOperation& unknown = davizGetOperation(200);
  EXPECT_EQ(&unknown, &davizGetOperation(0));
  EXPECT_EQ(unknown.handling, 0);
  EXPECT_EQ(unknown.client, OperClient::kPinpad);
}

}  // namespace
