/*
 * Locates the PIN pad: reads the port and speed keys of "pinpad.ini", converts speed texts to
 * indexes and back, and searches sysfs for USB devices whose idVendor matches a "findcom.ini"
 * entry. SearchUsb walks each matching device's interfaces and turns every tty it finds into a
 * device path; findPortStartSearch numbers these paths from 100 and keeps the list until
 * findPortEndSearch. GetDevicePort turns a port number into a path, rechecking the vendor of a USB
 * path and searching again when it does not match. The speed, the search roots, the list and the
 * cached optimal speed share one run state slot.
 */
#include "molvex/link/port_discovery.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "molvex/link/rs232.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "pc/pinpad_keys.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr size_t kMaxFindComSize = 200000;
constexpr size_t kMaxVendors = 50;
constexpr size_t kMaxUsbPathLength = 254;
constexpr const char* kSpeedTexts[] = {"300", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"};

struct PortDiscovery {
  static constexpr RunPart kSlot = RunPart::kPortDiscovery;
  uint8_t portSpeed = kSpeedIndex9600;
  UsbSearchRoots roots;
  std::vector<std::string> usbList;
  // -1 means "OptimalSpeed" has not been read yet this run; ReadIniOptimalPortSpeed fills it on
  // first use.
  int rememberedOptimalSpeed = -1;
};

UsbSearchRoots& Roots() { return RunPartOf<PortDiscovery>().roots; }
std::vector<std::string>& UsbList() { return RunPartOf<PortDiscovery>().usbList; }
int& RememberedOptimalSpeed() { return RunPartOf<PortDiscovery>().rememberedOptimalSpeed; }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The vendor text is cut to four characters behind "vid_": an idVendor of "1a2b\n" becomes
// "vid_1a2b" and matches an entry "VID_1A2B". Fewer than four characters never match, and only the
// first eight characters of the entry count.
bool SameVendor(const std::string& entry, const char* vendor_chars) {
  // Both sides as "vid_" and four hexadecimal digits, without regard to case.
  std::string candidate = std::string("vid_") + std::string(vendor_chars).substr(0, 4);
  if (entry.size() < 8 || candidate.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(candidate[i]))) {
      return false;
    }
  }
  return true;
}

bool IsPinpadVendor(const std::vector<std::string>& vendors, const char* vendor_chars) {
  for (const std::string& entry : vendors) {
    if (SameVendor(entry, vendor_chars)) return true;
  }
  return false;
}

// The USB search; false when it had to stop early.
void SearchUsb(std::vector<std::string>& found) {
  // Each call starts from an empty list and reads "findcom.ini" again; the found paths follow
  // readdir order, and a path's index is what gives it its port number.
  found.clear();
  std::vector<std::string> vendors = ReadFindComVendors();
  const std::string& root = Roots().usbDevices;
  DIR* devices = opendir(root.c_str());
  if (devices == nullptr) {
    std::printf("Failed to open directory to search usb devices\n");
    return;
  }
  bool stop = false;
  while (!stop && found.size() < static_cast<size_t>(kMaxUsbPorts)) {
    dirent* entry = readdir(devices);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string device = root + "/" + name;
    std::string vendor_file = device + "/idVendor";
    if (access(vendor_file.c_str(), F_OK) != 0) continue;
    FILE* file = std::fopen(vendor_file.c_str(), "r");
    if (file == nullptr) {
      std::printf("Failed to open file to search usb devices\n");
      break;
    }
    char vendor[9] = {};
    size_t got = std::fread(vendor, 1, 8, file);
    std::fclose(file);
    vendor[got] = '\0';
    if (!IsPinpadVendor(vendors, vendor)) continue;
    DIR* interfaces = opendir(device.c_str());
    if (interfaces == nullptr) {
      std::printf("Failed to open directory to search usb devices\n");
      break;
    }
    while (dirent* sub = readdir(interfaces)) {
      std::string sub_name = sub->d_name;
      if (sub_name == "." || sub_name == "..") continue;
      std::string tty_folder = device + "/" + sub_name + "/tty";
      if (!IsDirectory(device + "/" + sub_name) || !IsDirectory(tty_folder)) continue;
      DIR* ttys = opendir(tty_folder.c_str());
      if (ttys == nullptr) {
        std::printf("Failed to open directory to search usb devices\n");
        stop = true;
        break;
      }
      while (dirent* tty = readdir(ttys)) {
        std::string tty_name = tty->d_name;
        // Only subdirectories whose names start with "tty" and have at least four characters are
        // taken, each as the same name under the dev root.
        if (tty_name.size() < 4 || tty_name.compare(0, 3, "tty") != 0) continue;
        if (!IsDirectory(tty_folder + "/" + tty_name)) continue;
        // The list stops at kMaxUsbPorts (100) paths, matching the port numbers 100 to 199.
        if (found.size() >= static_cast<size_t>(kMaxUsbPorts)) break;
        std::string path = Roots().dev + "/" + tty_name;
        if (path.size() > kMaxUsbPathLength) path.resize(kMaxUsbPathLength);
        found.push_back(path);
      }
      closedir(ttys);
    }
    closedir(interfaces);
  }
  closedir(devices);
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (size == 0) return;
  // Truncates to size - 1 bytes and always terminates; a size of 0 leaves the buffer untouched.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool FileExists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

}  // namespace

uint8_t& PORT_SPEED() { return RunPartOf<PortDiscovery>().portSpeed; }

int GetComPortNumber() {
  std::string text = PinpadText(PinpadKey::kComPort);
  errno = 0;
  char* end = nullptr;
  // Text that is not a number gives 0 and trailing characters are ignored, so "3x" reads as 3;
  // values outside int32_t also give 0.
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int>(value);
}

uint8_t StringToSpeed(const char* text) {
  if (text == nullptr) return kNotASpeed;
  for (uint8_t i = 0; i < 10; ++i) {
    if (std::strcmp(text, kSpeedTexts[i]) == 0) return i;
  }
  if (text[0] != '\0') ReportString("Unknown pinpad speed %s", text);
  return kNotASpeed;
}

const char* SpeedToString(uint8_t index, char* buffer) {
  // Assumes the buffer holds 8 bytes; the longest text, "115200", needs 7 with its terminator.
  CopyOut(index < 10 ? kSpeedTexts[index] : "", buffer, 8);
  return buffer;
}

uint8_t ReadIniPortSpeed() {
  uint8_t index = StringToSpeed(PinpadText(PinpadKey::kSpeed).c_str());
  return index == kNotASpeed ? kSpeedIndex9600 : index;
}

uint8_t ReadIniOptimalPortSpeed() {
  int& remembered = RememberedOptimalSpeed();
  // The first read is cached, so later changes to "OptimalSpeed" are not seen for the rest of the
  // run.
  if (remembered < 0) {
    uint8_t index = StringToSpeed(PinpadText(PinpadKey::kOptimalSpeed).c_str());
    remembered = index == kNotASpeed ? kSpeedIndex115200 : index;
  }
  return static_cast<uint8_t>(remembered);
}

std::vector<std::string> ReadFindComVendors() {
  std::vector<std::string> vendors;
  std::string path = pcc_MakeFullPath("findcom.ini", PathToIni);
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < kMaxFindComSize) text.append(chunk, got);
    std::fclose(file);
  }
  // Reading stops once 200,000 bytes are held, and a file that reached that size is discarded
  // whole and reported like a missing one.
  if (text.size() >= kMaxFindComSize) text.clear();
  if (text.empty()) {
    ReportString("Invalid findcomm.ini file");
    return vendors;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A line ends at each CR or LF, so CRLF yields an empty line that is skipped below; text after
    // the last line end forms no entry.
    if (text[i] != '\r' && text[i] != '\n') continue;
    std::string line = text.substr(start, i - start);
    start = i + 1;
    size_t first = 0;
    while (first < line.size() && static_cast<unsigned char>(line[first]) <= ' ') ++first;
    size_t last = line.size();
    while (last > first && static_cast<unsigned char>(line[last - 1]) <= ' ') --last;
    line = line.substr(first, last - first);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.compare(0, 6, "ENUMS ") == 0) continue;  // device enumerators: not used here
    if (vendors.size() >= kMaxVendors) break;
    // Entries keep their first eight characters after trimming and upper-casing, so
    // "vid_1a2b&pid_0001" gives "VID_1A2B"; at most 50 are kept.
    vendors.push_back(line.substr(0, 8));
  }
  return vendors;
}

int findPortStartSearch(std::vector<int>* ports) {
  SearchUsb(UsbList());
  if (ports != nullptr) {
    ports->clear();
    for (size_t i = 0; i < UsbList().size(); ++i) ports->push_back(kFirstUsbPort + static_cast<int>(i));
  }
  return static_cast<int>(UsbList().size());
}

void findPortEndSearch() { UsbList().clear(); }

bool linGetUsbPinpadPath(int port, char* buffer, size_t size) {
  CopyOut("", buffer, size);
  std::vector<std::string> found;
  // This is a fresh search, not the list kept by findPortStartSearch, so a number names the same
  // device only while the USB tree lists in the same order.
  SearchUsb(found);
  int index = port - kFirstUsbPort;
  if (index < 0 || static_cast<size_t>(index) >= found.size()) return false;
  CopyOut(found[static_cast<size_t>(index)], buffer, size);
  return true;
}

bool bPortVidIsPP(const char* path) {
  std::vector<std::string> vendors = ReadFindComVendors();
  if (vendors.empty() || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  std::string name = slash != nullptr ? slash + 1 : path;
  if (name.size() > 8) name.resize(8);
  char real[PATH_MAX];
  if (realpath((Roots().classTty + name).c_str(), real) == nullptr) return false;
  // The vendor file is taken three levels above the resolved tty entry; only its first four
  // characters are compared.
  std::string vendor_file = std::string(real) + "/../../../idVendor";
  FILE* file = std::fopen(vendor_file.c_str(), "r");
  if (file == nullptr) return false;
  char vendor[5] = {};
  size_t got = std::fread(vendor, 1, 4, file);
  std::fclose(file);
  vendor[got] = '\0';
  return IsPinpadVendor(vendors, vendor);
}

bool TLinRS232Interface::GetDevicePort(uint16_t port, char* buffer, size_t size) {
  CopyOut("", buffer, size);
  if (port == 0) return false;
  // Port 9 follows the symlink "ttyS99" in the working directory.
  if (port == 9) {
    char target[PATH_MAX];
    ssize_t length = readlink("ttyS99", target, sizeof target - 1);
    if (length <= 0) {
      ReportString("Can't open current working dir or find symlink");
      return false;
    }
    target[length] = '\0';
    CopyOut(target, buffer, size);
    return true;
  }
  if (port < 100) {
    char path[32];
    // Ports 1 to 99 map to serial devices numbered from 0: port 1 gives "/dev/ttyS0".
    std::snprintf(path, sizeof path, "/dev/ttyS%d", port - 1);
    CopyOut(path, buffer, size);
    return true;
  }
  std::string path = PinpadText(PinpadKey::kUsbPortPath);
  // A remembered UsbPortPath is used only when it is absolute and present; otherwise the search
  // result for this port number takes its place.
  if (path.empty() || path[0] != '/' || !FileExists(path)) {
    char searched[300];
    linGetUsbPinpadPath(port, searched, sizeof searched);
    path = searched;
  }
  // Any absolute path whose vendor is not listed, whether remembered or searched, clears
  // UsbPortPath in "pinpad.ini" and is replaced by another search result, which is not checked
  // again.
  if (!path.empty() && path[0] == '/' && !bPortVidIsPP(path.c_str())) {
    pcc_SetIniString("pinpad.ini", "UsbPortPath", "");
    char searched[300];
    linGetUsbPinpadPath(port, searched, sizeof searched);
    path = searched;
  }
  CopyOut(path, buffer, size);
  return !path.empty();
}

void SetUsbSearchRootsForTests(const UsbSearchRoots& roots) {
  UsbSearchRoots fixed = roots;
  UsbSearchRoots real;
  if (fixed.usbDevices.empty()) fixed.usbDevices = real.usbDevices;
  if (fixed.classTty.empty()) fixed.classTty = real.classTty;
  if (fixed.dev.empty()) fixed.dev = real.dev;
  Roots() = fixed;
}

