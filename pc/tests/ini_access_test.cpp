/*
 * Tests the pinpad.ini readers and writers against the fixture's temporary folder. Each case
 * rewrites pinpad.ini through WritePinpadIni and reads it back through the public accessors, so
 * the tables record how values, defaults and fallbacks are expected to parse. The save tests point
 * the ini folder at a missing or read-only place. They check that the failure appears in the
 * monthly log while the call still returns 0.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "pc_fixture.h"
#include "pc/ini_access.h"
#include "pc/paths.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class IniAccess : public PcFixture {
 protected:
  std::string Get(const char* key, size_t size = 256) {
    // out holds 256 bytes, so size must never exceed 256; the helper relies on
    // pcc_GetIniStringSize always writing a terminated string.
    char out[256];
    pcc_GetIniStringSize("pinpad.ini", key, out, size);
    return out;
  }
};

TEST_F(IniAccess, PrinterOptionsFallBackToThePrinterModel) {
  // The top-level PrinterBold belongs to no section; the [Epson] section supplies that model's
  // values.
  WriteFile(Path("printers.ini"), "PrinterBold=TOP\n[Epson]\nPrinterBold=1B45\nPrinterType=X\nPrinterFile=q\n");
  struct Case {
    const char* pinpad;
    const char* key;
    const char* expected;
  } cases[] = {
      {"PrinterType=Epson\n", "PrinterBold", "1B45"},
      {"PrinterType=epson\n", "printerbold", "1B45"},
      {"PrinterType=Epson\nPrinterBold=AA\n", "PrinterBold", "AA"},  // pinpad.ini wins
      {"", "PrinterBold", "TOP"},                                  // no type: top-level keys
      {"PrinterType=Epson\n", "PrinterFile", ""},                   // not a printer option key
      {"PrinterType=Epson\n", "PrinterType", "Epson"},
      {"PrinterType=Other\n", "PrinterBold", ""},
  };
  // All cases share this printers.ini and each one rewrites only pinpad.ini. The lookup order they
  // show: pinpad.ini first, then the printers.ini section named by PrinterType, matched regardless
  // of case, then the top-level keys when no type is set. Keys that are not printer options, and
  // unknown models, give an empty string.
  for (const auto& c : cases) {
    WritePinpadIni(c.pinpad);
    EXPECT_EQ(Get(c.key), c.expected) << c.pinpad << " / " << c.key;
  }
}

TEST_F(IniAccess, OutputIsCutAndAlwaysSet) {
  WritePinpadIni("Header=ABCDEFGH\n");
  // A size of 4 keeps three characters plus the terminator.
  EXPECT_EQ(Get("Header", 4), "ABC");
  EXPECT_EQ(Get("Missing"), "");
  // A missing ini folder reads as an empty value, not as an error.
  pcc_SetPath(PathToIni, Path("absent/").c_str());
  EXPECT_EQ(Get("Header"), "");
}

TEST_F(IniAccess, TypedReaders) {
  struct Case {
    const char* value;
    int boolean;  // ReadBooleanParamAsInt with default 7
  } cases[] = {{"", 7}, {"Y", 1}, {"Yes", 1}, {"y", 0}, {"2", 2}, {"12abc", 12}, {"N", 0}, {"x", 0},
               {"99999999999", 2147483647}};
  // From the table: only values starting with an uppercase Y give 1, and a leading number is read
  // as the value, clamped to INT32_MAX on overflow. Any other text gives 0, and an empty value
  // gives the default.
  for (const auto& c : cases) {
    WritePinpadIni(std::string("Flag=") + c.value + "\n");
    EXPECT_EQ(ReadBooleanParamAsInt("Flag", 7), c.boolean) << c.value;
  }
  WritePinpadIni("");
  // A missing key also gives the default.
  EXPECT_EQ(ReadBooleanParamAsInt("Flag", 5), 5);

  struct PortCase {
    const char* value;
    int port;
  } ports[] = {{"", 0x34}, {"0", 0x34}, {"3", 3}, {"abc", 0x34}, {"12", 12}};
  for (const auto& c : ports) {
    WritePinpadIni(std::string("ComPort=") + c.value + "\n");
    // An empty, zero or non-numeric port falls back to the default's low byte: 0x1234 gives 0x34.
    EXPECT_EQ(Ini_GetComPort(0x1234), c.port) << c.value;
  }
  WritePinpadIni("CodePage=KOI8\n");
  EXPECT_STREQ(Ini_Codepage(), "KOI8");
}

TEST_F(IniAccess, PinpadLogModes) {
  struct Case {
    const char* value;
    int mode;
    int statistic;
  } cases[] = {{"", 0, 0}, {"0", 0, 0}, {"1", 1, 0}, {"Y", 1, 0}, {"2", 2, 0}, {"12", 2, 1}, {"13", 1, 1}, {"22", 2, 0}};
  // Two-digit values set both outputs at once; for example "12" gives mode 2 with statistic 1.
  for (const auto& c : cases) {
    WritePinpadIni(std::string("PinpadLog=") + c.value + "\n");
    EXPECT_EQ(Ini_IsPinpadLog(), c.mode) << c.value;
    EXPECT_EQ(Ini_IsPinpadLogStatistic(), c.statistic) << c.value;
  }
  WritePinpadIni("NoKernelLog=1\nEnableUSB=0\n");
  EXPECT_EQ(Ini_IsKernelLog(), 0);
  EXPECT_EQ(Ini_IsUsbEnabled(), 0);
  WritePinpadIni("");
  // Without these keys, the kernel log and USB are on and screens are off.
  EXPECT_EQ(Ini_IsKernelLog(), 1);
  EXPECT_EQ(Ini_IsUsbEnabled(), 1);
  EXPECT_EQ(Ini_IsShowScreens(), 0);
}

TEST_F(IniAccess, SwitchBitSetsClearsOrKeeps) {
  struct Case {
    const char* value;
    uint16_t start;
    uint16_t expected;
  } cases[] = {{"1", 0x10, 0x14}, {"Y", 0, 4}, {"0", 0x14, 0x10}, {"N", 4, 0}, {"x", 4, 4}, {"", 4, 4}, {"y", 0, 0}};
  // "1" and "Y" set the bit, "0" and "N" clear it, and any other text or an empty value leaves the
  // word as it was.
  for (const auto& c : cases) {
    WritePinpadIni(std::string("LeftTopCorner=") + c.value + "\n");
    uint16_t word = c.start;
    Ini_SwitchBit(word, 0x0004, "LeftTopCorner");
    EXPECT_EQ(word, c.expected) << c.value;
  }
}

TEST_F(IniAccess, FailedSaveIsLogged) {
  pcc_SetPath(PathToLog, Folder().c_str());
  pcc_SetPath(PathToIni, Path("missing/").c_str());
  // The failed save still returns 0; only the log line reports it.
  EXPECT_EQ(pcc_SetIniString("pinpad.ini", "ComPort", "4"), 0);
  std::string log = ReadFile(MonthlyLog("tarn"));
  EXPECT_NE(log.find("VLPILOT: Error: cannot save ComPort=4 to pinpad.ini\r\n"), std::string::npos) << log;

  pcc_SetPath(PathToIni, Folder().c_str());
  Ini_SetComPort(9);
  EXPECT_EQ(ReadFile(Path("pinpad.ini")), "ComPort=9\n");
}

TEST_F(IniAccess, FileThatCanNeitherBeReplacedNorRewrittenIsASaveThatFailed) {
  // A pinpad.ini mounted read-only over itself: the rename cannot pass the
  // mount point and the file cannot be written in place either.
  pcc_SetPath(PathToLog, Folder().c_str());
  pcc_SetPath(PathToIni, Folder().c_str());
  WritePinpadIni("ComPort=1\n");
  const std::string file = Path("pinpad.ini");
  // Bind mounts usually need elevated rights; where they fail, the test is skipped.
  if (mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "no bind mounts here";
  const bool read_only = mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  // The save is tried only while the file is mounted read-only, and umount runs before ASSERT_TRUE
  // so that a failing assertion cannot leave the mount in place.
  const int saved = read_only ? pcc_SetIniString("pinpad.ini", "ComPort", "4") : -1;
  umount(file.c_str());
  ASSERT_TRUE(read_only);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(ReadFile(file), "ComPort=1\n");
  // The failed save must leave no pinpad.in~ file behind.
  EXPECT_FALSE(testsupport::FileExists(Path("pinpad.in~")));
  const std::string log = ReadFile(MonthlyLog("tarn"));
  EXPECT_NE(log.find("Error: cannot save ComPort=4 to pinpad.ini\r\n"), std::string::npos) << log;
}

}  // namespace
