// The PIN pad's screens as the cashier sees them: every case file of the
// screens folder run whole by the case runner, molvex on a console of its
// own (tmux) while the file's [console] steps read and type at it.
#include "payment_fixture.h"

namespace paymente2e {
namespace {

INSTANTIATE_TEST_SUITE_P(Screens, Cases, ::testing::ValuesIn(CaseFilesIn(SCREEN_SCENARIOS)),
                         [](const auto& info) { return CaseTestName(info.param); });

TEST(ScreenFiles, TheFolderHasCases) { EXPECT_FALSE(CaseFilesIn(SCREEN_SCENARIOS).empty()); }

}  // namespace
}  // namespace paymente2e
