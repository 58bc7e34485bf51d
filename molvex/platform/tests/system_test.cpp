/*
 * Tests of the Linux system object and the drv functions around it, each on a fresh run from
 * PlatformFixture with its folders in a temporary folder. They check how the start moves the
 * default file system and the unset folders, how serial and model text are derived, the shell
 * commands for date, time and zone, the status record, the hardware and software sections built
 * from cashinfo.ini, the updater and drvLaunch, and several fixed answers. Tests that change
 * process-wide settings put them back at their end so that later tests see the defaults.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/tlv.h"
#include "molvex/platform/device_interfaces.h"
#include "molvex/platform/info_devices.h"
#include "molvex/platform/serial_number.h"
#include "molvex/platform/status_info.h"
#include "platform_fixture.h"
#include "pc/comm_log.h"
#include "pc/ini_access.h"
#include "pc/report.h"

using testsupport::WriteFile;

namespace {

class SystemObject : public PlatformFixture {};

TEST_F(SystemObject, StartMovesTheDefaultFileSystemToTheCurrentFolder) {
  auto* fs = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
  ASSERT_NE(fs, nullptr);
  // Before the start, the default file system is rooted at the program folder.
  EXPECT_EQ(std::string(fs->root()), ProgramFolder());  // before the start: the program folder
  pcc_SetPath(PathToCurrent, Path("current/").c_str());
  // The start reads these settings from pinpad.ini in the ini folder; the checks below see their
  // effect.
  WriteFile(Path("pinpad.ini"), "PinpadLog=2\nLeftTopCorner=1\nNoKernelLog=1\n");
  TLinStubExeSystem::StartSystem();
  fs = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
  EXPECT_EQ(std::string(fs->root()), Path("current/"));
  struct stat st {};
  // The start creates the current folder on disk.
  EXPECT_EQ(stat(Path("current").c_str(), &st), 0);
  EXPECT_EQ(pplogGetLogMode(), 2);
  EXPECT_EQ(pcc_GetUImode() & 0x0004, 0x0004);
  EXPECT_EQ(IsReportStringEnabled(), 0);
  // These undo the log mode, report strings and UI mode that the start changed.
  EnableReportString(1);
  pplogToggleLogMode(0);
  pcc_GetUImode() = 0;
}

TEST_F(SystemObject, UnsetFoldersFollowTheDefaultFileSystemAndTheKeeper) {
  // After the reset only the program and current folders are set, so the log folder has no value
  // of its own.
  pcc_ResetPathsForTests();
  pcc_SetPath(PathToProgram, Folder().c_str());
  pcc_SetPath(PathToCurrent, Path("cur/").c_str());
  ISystem::Instance();
  // With no log folder set, its path follows the default file system, which is on the program
  // folder until the start.
  EXPECT_EQ(std::string(pcc_GetPath(PathToLog)), ProgramFolder());
  TLinStubExeSystem::StartSystem();
  EXPECT_EQ(std::string(pcc_GetPath(PathToLog)), Path("cur/"));
  {
    // While the keeper lives, the default file system is rooted in its folder; the log path stays
    // where it was.
    CurrentFolderKeeper keeper(Path("cur/Update").c_str());
    ASSERT_TRUE(keeper.active());
    auto* fs = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
    EXPECT_EQ(std::string(fs->root()), Path("cur/Update/"));
    EXPECT_EQ(std::string(pcc_GetPath(PathToLog)), Path("cur/"));  // the log does not move
    CurrentFolderKeeper nested(Path("other").c_str());
    // A second keeper made while one is active does not take over.
    EXPECT_FALSE(nested.active());
  }
  auto* fs = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
  // When the keeper goes, the root returns to the current folder.
  EXPECT_EQ(std::string(fs->root()), Path("cur/"));
}

TEST_F(SystemObject, SerialFieldKeepsTheLastElevenLettersAndDigits) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"no device", " 000nodevice"},
      {"empty", " 000000empty"},
      {"no serial", " 000noserial"},
      {"", " 00000000000"},
  };
  char field[13];
  // The letters and digits are AB123456789012, fourteen of them; the last eleven, 23456789012,
  // follow the leading space.
  MakeSerialField("AB-123456789012", field);  // 14 letters and digits, a dash after the second
  EXPECT_STREQ(field, " 23456789012");
  // Spaces and dashes drop out and shorter text is padded on the left with zeros to eleven: "no
  // device" gives "nodevice", eight letters, behind three zeros.
  for (const auto& c : cases) {
    MakeSerialField(c.text, field);
    EXPECT_STREQ(field, c.field) << c.text;
  }
}

TEST_F(SystemObject, RootDeviceFromMountInfo) {
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  // The major:minor pair of the device that holds "/", as mountinfo writes it.
  std::string numbers = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  WriteFile(Path("mountinfo"), "21 1 0:1 / /proc rw - proc proc rw\n"
                               "22 1 " + numbers + " / / rw,relatime shared:1 - ext4 /dev/vdz1 rw\n");
  // Only the line whose pair matches gives its source, the field after the file system type.
  EXPECT_EQ(RootDevicePath(Path("mountinfo").c_str()), "/dev/vdz1");
  WriteFile(Path("mountinfo"), "21 1 0:1 / /proc rw - proc proc rw\n");
  // With no matching line, or no file at all, the answer is "/dev/hda".
  EXPECT_EQ(RootDevicePath(Path("mountinfo").c_str()), "/dev/hda");
  EXPECT_EQ(RootDevicePath(Path("absent").c_str()), "/dev/hda");
}

TEST_F(SystemObject, ModelNameComesFromFakeModelOnce) {
  WriteFile(Path("pinpad.ini"), "FakeModel=VX-TEST\n");
  EXPECT_STREQ(drvGetModelName(), "VX-TEST");
  WriteFile(Path("pinpad.ini"), "FakeModel=OTHER\n");
  // The name is read once per run and kept, so a changed pinpad.ini is not seen.
  EXPECT_STREQ(drvGetModelName(), "VX-TEST");  // read once per run
  // A new run has its own system object, which reads again; with no FakeModel it gives its default
  // name.
  RunState next_run;
  WriteFile(Path("pinpad.ini"), "");
  EXPECT_STREQ(drvGetModelName(), "TARN NIX");
}

std::vector<std::string> g_shell;
int RecordShell(const char* command) {
  g_shell.push_back(command);
  return 0;
}

TEST_F(SystemObject, SettingDateTimeAndZoneRunsTheShellCommands) {
  // Commands go to RecordShell instead of the shell, which keeps the clock and zone of the machine
  // untouched.
  drvSetShellRunnerForTests(RecordShell);
  g_shell.clear();
  EXPECT_EQ(drvSetDateAndTime(20261211, 93005), 0);
  // 20261211 becomes day-month-year, and 93005 becomes 9:30:5, without leading zeros.
  EXPECT_EQ(g_shell, (std::vector<std::string>{"date 11-12-2026", "time 9:30:5"}));
  g_shell.clear();
  // An offset of 3 * 3600 seconds gives three commands, the zone first, then date and time.
  ISystem::Instance()->SetDateTimeZ(20260101, 0, 3 * 3600);
  ASSERT_EQ(g_shell.size(), 3u);
  EXPECT_EQ(g_shell[0], "timedatectl set-timezone Europe/Moscow");
  g_shell.clear();
  ISystem::Instance()->SetDateTimeZ(20260101, 0, 13 * 3600);
  EXPECT_EQ(g_shell.size(), 2u);  // no zone for +13: only date and time
  // Puts the system shell back.
  drvSetShellRunnerForTests(nullptr);
}

// Fakes whose status answers are fixed: 0 for the printer and 3 for the network.
struct FakePrinter : IDevice, IPrinterStatusSource {
  uint16_t QueryStatus() override { return 0; }
};
struct FakeNetwork : IDevice, INetworkStateSource {
  int GetInterfaceState() override { return 3; }
};
std::unique_ptr<IDevice> MakePrinter(uint16_t) { return std::make_unique<FakePrinter>(); }
std::unique_ptr<IDevice> MakeNetwork(uint16_t) { return std::make_unique<FakeNetwork>(); }

TEST_F(SystemObject, StatusRecord) {
  T_CUR_STATUS_INFO record;
  drvGetStatusInfo(&record);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  // Without devices, the first seven bytes are 0xFF and the rest are zero.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  for (size_t i = 7; i < sizeof record; ++i) EXPECT_EQ(bytes[i], 0) << i;
  RegisterDeviceFactory(DEVICE_PRINTER, MakePrinter);
  RegisterDeviceFactory(DEVICE_ETHERNET, MakeNetwork);
  {
    // The record is filled inside the scope and checked after it; bytes still points into it.
    RunState next_run;  // its system object makes its devices with the new factories
    drvGetStatusInfo(&record);
  }
  // Only bytes 2 and 5 change to 1, those fed by the two fake devices.
  const uint8_t expected[7] = {0xFF, 0xFF, 1, 0xFF, 0xFF, 1, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, expected, 7), 0);
  // Removes the factories so later runs make their usual devices.
  UnregisterDeviceFactoriesForTests();
}

// Asks for a section into 512 bytes and trims to the length returned, so a section with nothing to
// give comes back empty.
std::vector<uint8_t> Hw(uint16_t section) {
  std::vector<uint8_t> out(512);
  out.resize(drvGetExtendedHWInfo(section, out.data(), static_cast<uint16_t>(out.size())));
  return out;
}

TEST_F(SystemObject, InformationDevicesReadCashInfo) {
  WriteFile(Path("cashinfo.ini"), "[FiscalInfo]\nSerial=" + std::string(40, '7') + "\nModel=FR-01\n"
                                  "[Info]\nSerial=S1\nPos=Desk 3\n[Version]\nName=POS\nVer=1.2\n");
  std::vector<uint8_t> serial = Hw(2);
  // Forty sevens are cut to 31 bytes, behind a tag byte and a length byte.
  ASSERT_EQ(serial.size(), 2u + 31u);
  EXPECT_EQ(serial[0], 0xCD);
  EXPECT_EQ(serial[1], 31);
  EXPECT_EQ(Hw(3), (std::vector<uint8_t>{0xC4, 5, 'F', 'R', '-', '0', '1'}));
  EXPECT_EQ(Hw(11), (std::vector<uint8_t>{0xD7, 6, 'D', 'e', 's', 'k', ' ', '3'}));
  EXPECT_TRUE(Hw(99).empty());

  uint8_t sw[64];
  uint16_t n = drvGetExtendedSWInfo(4, sw, sizeof sw);
  // A container of length 10 holds two items of 2 + 3 bytes each: "POS" under 0xC8 and "1.2" under
  // 0xC9.
  EXPECT_EQ(std::vector<uint8_t>(sw, sw + n),
            (std::vector<uint8_t>{0xE1, 10, 0xC8, 3, 'P', 'O', 'S', 0xC9, 3, '1', '.', '2'}));
  EXPECT_EQ(drvGetExtendedSWInfo(3, sw, sizeof sw), 0);  // no [FiscalVersion]
  // The twelve bytes do not fit in five, and the answer is 0 instead of a part.
  EXPECT_EQ(drvGetExtendedSWInfo(4, sw, 5), 0);          // no room
}

// Names of the interfaces with an IPv4 address, loopback left out, as the
// system lists them.
std::set<std::string> Ipv4InterfaceNames() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return names;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_LOOPBACK) == 0) {
      names.insert(a->ifa_name);
    }
  }
  freeifaddrs(list);
  return names;
}

TEST_F(SystemObject, NetworkInterfacesSection) {
  std::vector<uint8_t> items = Hw(10);
  // One container per interface (each under 128 bytes, so a one-byte length);
  // a machine with loopback only gives none.
  const size_t interfaces = Ipv4InterfaceNames().size();
  size_t containers = 0;
  // Steps over consecutive 0xE4 containers, each a tag byte, a length byte and the value.
  for (size_t at = 0; at + 2 <= items.size() && items[at] == 0xE4; at += 2u + items[at + 1]) ++containers;
  EXPECT_EQ(containers, interfaces);
  if (interfaces == 0) {
    EXPECT_TRUE(items.empty());
    return;
  }
  common::T_TLV_Buffer buffer = common::TlvBufferOver(items.data(), static_cast<uint16_t>(items.size()));
  common::T_TLV_Item item;
  item.tag = 0xE4;
  // The first container must hold an item 0xD3 whose value starts with 4, and an item 0xC0.
  ASSERT_EQ(common::FindTag(buffer, item), 1);
  common::T_TLV_Buffer inner = common::TlvBufferOver(item.value, item.length);
  common::T_TLV_Item kind;
  kind.tag = 0xD3;
  ASSERT_EQ(common::FindTag(inner, kind), 1);
  EXPECT_EQ(kind.value[0], 4);
  common::T_TLV_Item host;
  host.tag = 0xC0;
  EXPECT_EQ(common::FindTag(inner, host), 1);
}

TEST_F(SystemObject, UpdaterAndLaunch) {
  auto* updater = dynamic_cast<IUpdater*>(ISystem::Instance()->GetDevice(DEVICE_UPDATER));
  ASSERT_NE(updater, nullptr);
  // Without parameters the updater gives 253; kind 2 succeeds and kind 1 gives 252.
  EXPECT_EQ(updater->Update(nullptr), 253);
  TUpdateParams params;
  params.kind = 2;
  EXPECT_EQ(updater->Update(&params), 0);
  params.kind = 1;
  EXPECT_EQ(updater->Update(&params), 252);
  EXPECT_STREQ(updater->SoftwareVersion(), "34.09.04");
  char version[32];
  EXPECT_EQ(drvGetOsVersion(version, sizeof version), 0);
  EXPECT_GT(std::strlen(version), 3u);

  // The hook takes a plain function pointer, so the lambda cannot capture and counts through a
  // static.
  static int closed = 0;
  drvCloseAllPortsHook.Set([] { ++closed; });
  // kLaunchUpdate gives 252 here, after closing the ports once; an unknown code gives 253 without
  // closing them.
  EXPECT_EQ(drvLaunch(98), 252);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(drvLaunch(5), 253);
  drvShutdown();
  EXPECT_EQ(closed, 2);
  // Clears the hook so later runs do not call this lambda.
  drvCloseAllPortsHook.Set(nullptr);
}

TEST_F(SystemObject, MiscellaneousAnswers) {
  uint8_t random[8] = {};
  EXPECT_EQ(drvRandom(random), 0);
  // A null buffer gives 253.
  EXPECT_EQ(drvRandom(nullptr), 253);
  EXPECT_FALSE(drvIsTagValueSupported(0xDF805C, 1));
  EXPECT_FALSE(drvIsTagValueSupported(0xDF807F, 1));
  EXPECT_TRUE(drvIsTagValueSupported(0x9F02, 1));
  uint16_t w = 0, h = 0;
  bool colour = false;
  ISystem::Instance()->GetScreenSize(&w, &h, &colour);
  EXPECT_EQ(w, 174);
  EXPECT_EQ(h, 88);
  EXPECT_EQ(ISystem::Instance()->OpenSystemOptions(), 252);
  unsigned out = 9;
  EXPECT_EQ(ISystem::Instance()->GetDeviceLayer()->Test(DEVICE_PRINTER, &out), 252);
  uint32_t date = 0, time_of_day = 0;
  // Starts at 1000 so the check shows that the call wrote a value below it.
  uint16_t msec = 1000;
  drvGetDateAndTimeWithMsec(&date, &time_of_day, &msec);
  EXPECT_LT(msec, 1000);
  // The time of day is HHMMSS, so it stays below 240000.
  EXPECT_LT(time_of_day, 240000u);
}

}  // namespace
