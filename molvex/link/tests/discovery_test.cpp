// Port numbers, device paths, the USB search on a fake sysfs tree, and the
// speed keys of "pinpad.ini".
#include <dirent.h>
#include <sys/stat.h>

#include "link_test_env.h"

using namespace linktest;

namespace {

// The fixture redirects the USB search to a fake sysfs tree under the test directory, and TearDown
// restores the default roots so later tests see the real paths.
class DiscoveryTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    root_ = dir_.path() + "/sys";
    UsbSearchRoots roots;
    roots.usbDevices = root_ + "/bus/usb/devices";
    roots.classTty = root_ + "/class/tty/";
    roots.dev = root_ + "/dev";
    SetUsbSearchRootsForTests(roots);
    Mkdirs(roots.usbDevices);
    Mkdirs(root_ + "/class/tty");
    Mkdirs(roots.dev);
  }
  void TearDown() override {
    SetUsbSearchRootsForTests(UsbSearchRoots{});
    LinkTest::TearDown();
  }
  static void Mkdirs(const std::string& path) {
    // Creates every prefix of the path, as "mkdir -p" does. Errors for directories that already
    // exist are ignored.
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
  }
  // A USB device with one serial interface whose tty is named tty, reached through target.
  void AddDevice(const std::string& device, const std::string& vendor, const std::string& tty,
                 const std::string& target = "/dev/null") {
    // Layout: the device directory holds idVendor and an interface subdirectory
    // "<device>:1.0/tty/<tty>". "class/tty/<tty>" links to that subdirectory, and "dev/<tty>"
    // links to target (/dev/null, or a pseudo-terminal when the port must open).
    std::string dev = root_ + "/bus/usb/devices/" + device;
    Mkdirs(dev + "/" + device + ":1.0/tty/" + tty);
    testsupport::WriteFile(dev + "/idVendor", vendor + "\n");
    symlink((dev + "/" + device + ":1.0/tty/" + tty).c_str(), (root_ + "/class/tty/" + tty).c_str());
    symlink(target.c_str(), (root_ + "/dev/" + tty).c_str());
  }
  void FindCom(const std::string& text) { testsupport::WriteFile(dir_ / "findcom.ini", text); }
  std::string MainLog() { return testsupport::ReadFile(dir_ / testsupport::MonthlyLogName("tarn")); }
  std::string root_;
};

TEST_F(DiscoveryTest, FindComVendorLines) {
  // Lines starting with ';' or '#' and blank lines are skipped, and leading whitespace is trimmed.
  // Only the first word counts and it is upper-cased. Lines without a VID_ word give nothing, and
  // the final line, which has no line end, is not taken.
  FindCom("; comment\r\n# other\n\n  vid_1234 extra \nENUMS USB FTDIBUS\n\tVID_abce\nVID_9999");
  EXPECT_EQ(ReadFindComVendors(), (std::vector<std::string>{"VID_1234", "VID_ABCE"}));
  // An empty file yields no vendors and logs the invalid-file message.
  FindCom("");
  EXPECT_TRUE(ReadFindComVendors().empty());
  EXPECT_NE(MainLog().find("Invalid findcomm.ini file"), std::string::npos);
}

TEST_F(DiscoveryTest, SearchListsPinpadsInSystemOrder) {
  FindCom("VID_1234\nvid_0B00\n");
  AddDevice("1-1", "1234", "ttyACM0");
  AddDevice("3-2", "0b00", "ttyUSB0");
  AddDevice("2-1", "abcd", "ttyUSB1");
  Mkdirs(root_ + "/bus/usb/devices/usb1");  // a hub without idVendor

  // The expected order follows readdir on the fake tree, not the names. Only vendors 1234 and 0b00
  // match (case-insensitively), so "abcd" and the hub without idVendor are skipped.
  std::vector<std::string> expected;
  DIR* d = opendir((root_ + "/bus/usb/devices").c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "1-1") expected.push_back(root_ + "/dev/ttyACM0");
    if (name == "3-2") expected.push_back(root_ + "/dev/ttyUSB0");
  }
  closedir(d);

  std::vector<int> ports;
  // Found pinpads are numbered from 100 in search order.
  ASSERT_EQ(findPortStartSearch(&ports), 2);
  EXPECT_EQ(ports, (std::vector<int>{100, 101}));
  char path[300];
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(linGetUsbPinpadPath(100 + static_cast<int>(i), path, sizeof path));
    EXPECT_EQ(path, expected[i]);
  }
  EXPECT_FALSE(linGetUsbPinpadPath(102, path, sizeof path));
  findPortEndSearch();
  // After the search ends, a tty path is still classified by its device's vendor.
  EXPECT_TRUE(bPortVidIsPP((root_ + "/dev/ttyACM0").c_str()));
  EXPECT_FALSE(bPortVidIsPP((root_ + "/dev/ttyUSB1").c_str()));
}

TEST_F(DiscoveryTest, UsbPortOpensTheFoundDeviceAndRemembersItsPath) {
  Pty pty;
  FindCom("VID_1234\n");
  // The dev link points to a pseudo-terminal so port 100, the first found device, really opens.
  AddDevice("1-1", "1234", "ttyACM0", pty.path());
  ASSERT_EQ(drvOpenComPort(100, kSpeedIndex9600, 0), 0);
  EXPECT_TRUE(drvIsUsbPort(100));
  EXPECT_NE(Ini().find("UsbPortPath=" + root_ + "/dev/ttyACM0"), std::string::npos);
}

TEST_F(DiscoveryTest, WithoutVendorsNothingIsFoundAndTheRememberedPathIsEmptied) {
  Pty pty;
  FindCom("; no vendors here\n");
  AddDevice("1-1", "1234", "ttyACM0", pty.path());
  WriteIni("UsbPortPath=" + root_ + "/dev/ttyACM0\n");
  // Without vendors the search finds nothing, port 100 fails with -3, and the key stays present
  // but loses its path.
  EXPECT_EQ(findPortStartSearch(nullptr), 0);
  EXPECT_EQ(drvOpenComPort(100, kSpeedIndex9600, 0), -3);
  EXPECT_NE(Ini().find("UsbPortPath="), std::string::npos);
  EXPECT_EQ(Ini().find("ttyACM0"), std::string::npos);
}

TEST_F(DiscoveryTest, DevicePathsOfPortNumbers) {
  struct Case {
    uint16_t port;
    const char* path;
  } cases[] = {{0, ""}, {1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {99, "/dev/ttyS98"}};
  char path[300];
  for (const auto& c : cases) {
    TLinRS232Interface::GetDevicePort(c.port, path, sizeof path);
    EXPECT_STREQ(path, c.path) << c.port;
  }
  // Port 9 resolves through a link named ttyS99 in the current directory to that link's target.
  symlink("/dev/pts/4242", "ttyS99");
  TLinRS232Interface::GetDevicePort(9, path, sizeof path);
  EXPECT_STREQ(path, "/dev/pts/4242");
}

TEST_F(DiscoveryTest, PortAndSpeedKeys) {
  struct SpeedCase {
    const char* text;
    uint8_t index;
  } speeds[] = {{"300", 0}, {"1200", 1}, {"9600", 4}, {"14400", 5}, {"115200", 9}, {"", 255}, {"fast", 255}, {"9600 ", 255}};
  for (const auto& c : speeds) EXPECT_EQ(StringToSpeed(c.text), c.index) << c.text;
  EXPECT_NE(MainLog().find("Unknown pinpad speed fast"), std::string::npos);
  char text[8];
  EXPECT_STREQ(SpeedToString(8, text), "57600");
  // Index 10 is outside the table and gives an empty string.
  EXPECT_STREQ(SpeedToString(10, text), "");

  struct IniCase {
    const char* ini;
    int port;
    uint8_t speed;
    uint8_t optimal;
  } inis[] = {{"", 0, 4, 9},
              {"ComPort=3\nSpeed=57600\nOptimalSpeed=38400\n", 3, 8, 7},
              {"ComPort=99999999999\nSpeed=fast\nOptimalSpeed=1\n", 0, 4, 9}};
  for (const auto& c : inis) {
    WriteIni(c.ini);
    // A new run clears the cached values so the new ini is read.
    NextRun();
    EXPECT_EQ(GetComPortNumber(), c.port) << c.ini;
    EXPECT_EQ(ReadIniPortSpeed(), c.speed) << c.ini;
    EXPECT_EQ(ReadIniOptimalPortSpeed(), c.optimal) << c.ini;
  }
  WriteIni("OptimalSpeed=19200\n");
  // Within a run the optimal speed is cached, so the changed ini still gives 9.
  EXPECT_EQ(ReadIniOptimalPortSpeed(), 9) << "read once per run";
}

}  // namespace
