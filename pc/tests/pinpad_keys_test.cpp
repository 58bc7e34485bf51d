// The key table of "pinpad.ini" and the kept copy of the INI files.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pc_fixture.h"
#include "pc/ini_access.h"
#include "pc/ini_cache.h"
#include "pc/pinpad_keys.h"

namespace {

class PinpadKeys : public PcFixture {};

TEST_F(PinpadKeys, TypedReadersApplyTheTablesDefaultsAndLimits) {
  // An empty file yields the table's defaults, and a key absent from the file is not set.
  WritePinpadIni("");
  EXPECT_EQ(PinpadText(PinpadKey::kPrinterFile), "p");
  EXPECT_EQ(PinpadText(PinpadKey::kFakeModel), "TARN NIX");
  EXPECT_EQ(PinpadFlag(PinpadKey::kEnableUSB), 1);
  EXPECT_EQ(PinpadNumber(PinpadKey::kWaitPinpadSeconds), 0);
  EXPECT_FALSE(PinpadIsSet(PinpadKey::kExtraDelay));

  WritePinpadIni("FakeModel=ABCDEFGHIJKLMNOPQRSTUVWXYZ\nEnableUSB=N\nWaitPinpadSeconds=45s\nExtraDelay=0\n"
                 "ExtendedLog_3=17\nForceHostPort443=8443\nPrinterFile=cheque.txt\n");
  // Values keep the table's limits: FakeModel is cut to 24 characters, "N" reads as 0, "45s" as
  // its leading 45, and ExtraDelay=0 counts as set although it is zero. Indexed keys are the
  // family name, "_" and the index, so an index missing from the file reads as "".
  EXPECT_EQ(PinpadText(PinpadKey::kFakeModel), "ABCDEFGHIJKLMNOPQRSTUVWX");  // 24 characters
  EXPECT_EQ(PinpadFlag(PinpadKey::kEnableUSB), 0);
  EXPECT_EQ(PinpadNumber(PinpadKey::kWaitPinpadSeconds), 45);
  EXPECT_TRUE(PinpadIsSet(PinpadKey::kExtraDelay));
  EXPECT_EQ(PinpadIndexedText(PinpadKeyFamily::kExtendedLog, 3), "17");
  EXPECT_EQ(PinpadIndexedText(PinpadKeyFamily::kExtendedLog, 4), "");
  EXPECT_EQ(PinpadIndexedText(PinpadKeyFamily::kForceHostPort, 443), "8443");
  EXPECT_EQ(PinpadText(PinpadKey::kPrinterFile), "cheque.txt");
}

// With PrinterType=Slip, PrinterBold is found in section [Slip] of printers.ini although
// pinpad.ini does not hold it.
TEST_F(PinpadKeys, PrinterSequencesKeepTheirFallback) {
  testsupport::WriteFile(Path("printers.ini"), "[Slip]\nPrinterBold=1B45\n");
  WritePinpadIni("PrinterType=Slip\n");
  EXPECT_EQ(PinpadText(PinpadKey::kPrinterBold), "1B45");
}

// The kept copy follows the file: rewritten at once with the same size,
// rewritten after it had settled, replaced, and written by this process.
TEST_F(PinpadKeys, KeptCopyFollowsEveryChangeOnDisk) {
  WritePinpadIni("Header=AAAA\n");
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "AAAA");
  WritePinpadIni("Header=BBBB\n");  // same size, within the same tick of the clock
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "BBBB");

  // The 300 ms pauses let the file's times age, so later reads may come from the kept copy; each
  // change after them must still be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "BBBB");  // now kept
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "BBBB");
  WritePinpadIni("Header=CCCC\n");
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "CCCC");

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "CCCC");
  testsupport::WriteFile(Path("other.ini"), "Header=DDDDDD\n");
  // rename puts a new file with another size in place of the old one.
  ASSERT_EQ(rename(Path("other.ini").c_str(), Path("pinpad.ini").c_str()), 0);
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "DDDDDD");

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "DDDDDD");
  // A write by this process through pcc_SetIniString must show in the next read too.
  pcc_SetIniString("pinpad.ini", "Header", "EEEEEE");
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "EEEEEE");

  unlink(Path("pinpad.ini").c_str());
  // Once the file is gone the value is empty, not the last kept one.
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "");
}

TEST_F(PinpadKeys, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo(Path("pinpad.ini").c_str(), 0600), 0);
  std::string bytes;
  // IniFileBytes returns false for a FIFO, and a keyed read then gives the empty value.
  EXPECT_FALSE(IniFileBytes(Path("pinpad.ini").c_str(), bytes));
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "");  // returns at once, no writer ever comes
  unlink(Path("pinpad.ini").c_str());
  ASSERT_EQ(symlink("/dev/zero", Path("pinpad.ini").c_str()), 0);
  // A link to an endless device is refused the same way.
  EXPECT_EQ(PinpadText(PinpadKey::kHeader), "");
}

}  // namespace
