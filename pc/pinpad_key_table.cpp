// The keys of "pinpad.ini" that the programs read: name, kind, limit,
// default and help, one row each. Data only, so that a program with an INI
// reader of its own (the update client) takes names and defaults from here.
#include <cstddef>

#include "pc/paths.h"
#include "pc/pinpad_keys.h"

namespace {

using K = PinpadKeyKind;

// In the order of PinpadKey.
const PinpadKeyInfo kKeys[] = {
    {"CurrentDir", K::kText, kPccMaxPath, "",
     "Working folder of the programs, absolute or relative to the program folder, ending in \"/\". Empty: the program folder."},
    {"LogDir", K::kText, kPccMaxPath, "",
     "Folder of every log file, as CurrentDir. Empty: the current folder."},
    {"ResultDir", K::kText, kPccMaxPath, "",
     "Folder of the response file \"e\", the cheque file and the PNG signature picture, as CurrentDir. Empty: the current folder."},
    {"LockPath", K::kText, kPccMaxPath, "",
     "Folder of the single-instance lock file \"kvto-tarn-main.lock\"; only an absolute value is used, and a folder that cannot be opened makes molvex end with exit status 255. Empty or relative: the lock file \"/var/lock/kvto-tarn-main.lock\"."},
    {"NoKernelLog", K::kFlag, 11, "0",
     "Not 0 turns the monthly main log \"tarnYYMM.log\" off."},
    {"PinpadLog", K::kFlag, 11, "0",
     "Port traffic log \"comPP-DD.log\": 0 none; a value whose last digit is 2 logs every exchange; any other positive value logs exchanges of at most 1600 bytes."},
    {"ShowScreens", K::kFlag, 11, "0",
     "Not 0 shows the PIN pad's screens on the cash desk's console."},
    {"LogMsg", K::kFlag, 11, "0",
     "Not 0 copies the console screen text into a log."},
    {"CodePage", K::kText, 11, "",
     "Character set of the console, chosen by the first character: \"1\" (cp1251), \"8\" (cp866), \"K\" (KOI8-R) or \"U\" (UTF-8). Empty: as \"K\"."},
    {"LeftTopCorner", K::kText, 3, "",
     "\"1\" or \"Y\" places the console window in the top left corner; \"0\" or \"N\" does not."},
    {"PrinterType", K::kText, 511, "",
     "Section of \"printers.ini\" that supplies the printer option keys (PrinterWidth, PrinterInit, ...) that this file does not set. Empty: the top-level keys of \"printers.ini\"."},
    {"PrinterWidth", K::kNumber, 511, "",
     "Cheque width in characters, sent to the PIN pad once; falls back to \"printers.ini\"."},
    {"PrinterInit", K::kText, 64, "",
     "Control sequence written at the start of a cheque, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterEnd", K::kText, 64, "",
     "Control sequence written at the end of a cheque, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterWide", K::kText, 64, "",
     "Control sequence for wide print, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterHigh", K::kText, 64, "",
     "Control sequence for high print, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterInverse", K::kText, 64, "",
     "Control sequence for inverse print, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterBold", K::kText, 64, "",
     "Control sequence for bold print, as hexadecimal digits; falls back to \"printers.ini\"."},
    {"PrinterFile", K::kText, kPccMaxPath, "p",
     "Name of the cheque file in the result folder."},
    {"ImageOutputFormat", K::kText, 31, "",
     "\"png\" (any case) saves the cardholder's signature as PNG; anything else as BMP."},
    {"CardHolderSignatureImage", K::kText, kPccMaxPath, "",
     "Template of the signature picture's file name (<t_id}, <tn}, <date}, <time} are replaced). Empty: \"LW.PNG\" or \"LW.BMP\"."},
    {"ComPort", K::kNumber, 299, "",
     "Port of the PIN pad: a serial port number, 9 for the link \"ttyS99\" in the current folder, above 99 a USB serial device; written back after a successful port search. Empty or 0: the default port."},
    {"Speed", K::kText, 299, "",
     "Speed of the PIN pad link in bit/s; written back after a speed change. Empty: 9600."},
    {"OptimalSpeed", K::kText, 299, "",
     "Speed in bit/s to move the PIN pad link to, read once per run. Empty: 115200."},
    {"ExtraDelay", K::kNumber, 31, "0",
     "Extra wait in milliseconds after a speed change."},
    {"WaitPinpadSeconds", K::kNumber, 15, "0",
     "Seconds of silence after which an operation with a PIN pad that reports a status time-out ends with 2004; 0 waits as long as the heartbeat allows."},
    {"EnableUSB", K::kFlag, 11, "1",
     "Not 0: when the configured port fails, USB serial devices are searched for the PIN pad."},
    {"UsbPortPath", K::kText, 299, "",
     "Device path of the USB PIN pad opened last; written by molvex, emptied when the device there is no PIN pad."},
    {"PinpadIPAddr", K::kText, 63, "",
     "Address of a PIN pad or terminal on TCP; with PinpadIPPort it replaces the serial link."},
    {"PinpadIPPort", K::kText, 63, "",
     "TCP port of the PIN pad or terminal; a non-zero port with PinpadIPAddr replaces the serial link."},
    {"PinpadIPConnectTimeout", K::kNumber, 31, "",
     "Time-out in milliseconds for connecting to a terminal on TCP. Empty or not positive: 90000."},
    {"SockTimeout", K::kNumber, 31, "0",
     "Time-out in milliseconds of a TCP exchange with the PIN pad; 0 keeps the built-in one."},
    {"NewProtocol", K::kNumber, 31, "0",
     "Not 0 starts the run with the current framing, 0 with the legacy framing; written back when the PIN pad's protocol level is learned."},
    {"DailyReport", K::kText, 255, "",
     "When set, totals (operation 7) also read the PIN pad's details and rename the cheque file to this value used as a format with the terminal identifier."},
    {"Department", K::kNumber, 31, "",
     "Department sent with every operation that has none on its command line."},
    {"MerchantID", K::kText, 511, "",
     "Merchant identifier sent to the PIN pad once; afterwards molvex marks it sent by writing \"*\" in front of it."},
    {"TerminalID", K::kText, 511, "",
     "Terminal identifier sent to the PIN pad once, like MerchantID."},
    {"Header", K::kText, 511, "",
     "Cheque header sent to the PIN pad once, like MerchantID; \"|\" starts a new line."},
    {"ForceHostAddr", K::kText, 31, "",
     "Dotted IPv4 address that replaces the bank host address the PIN pad asks for."},
    {"ScheduledTime", K::kText, 99, "",
     "When the scheduler zordel runs ScheduledCommand: a time HH:MM:SS, or a period in minutes. With ScheduledCommand set, every run of molvex starts zordel."},
    {"ScheduledCommand", K::kText, 99, "",
     "The command line zordel gives to molvex; must begin with \"7\" or \"47\"."},
    {"FakeModel", K::kText, 24, "TARN NIX",
     "Model name the cash desk reports for itself."},
};
// PinpadKeyInfoOf indexes this array by the enum value, so the rows must keep the enum's order;
// the count check catches a missing or extra row but not two swapped ones. The readers use only
// name, limit and default. A reader allocates limit + 1 bytes, so the folder rows with kPccMaxPath
// fit the kPccMaxPath + 1 buffer of pcc_ReadDirectory. The readers never consult kind, and
// PinpadNumber takes the leading number of any row. An empty default makes PinpadText return ""
// and PinpadNumber return 0, as for Department when it is unset.
static_assert(sizeof kKeys / sizeof kKeys[0] == static_cast<size_t>(PinpadKey::kCount), "one row per key");

// In the order of PinpadServerKey.
const PinpadKeyInfo kServerKeys[] = {
    {"IpAddrSelf", K::kText, 31, "", "The cash desk's own IPv4 address as told to a terminal on TCP."},
    {"IpMaskSelf", K::kText, 31, "", "The cash desk's network mask as told to the terminal."},
    {"IpGateSelf", K::kText, 31, "", "The cash desk's gateway as told to the terminal."},
    {"TtkTermID", K::kText, 63, "", "Terminal identifier sent with every message to a terminal on TCP; empty sends none."},
};
// The same rule holds for the "[pserver]" rows, whose order follows PinpadServerKey. Every default
// here is "", so PinpadServerText returns "" for an empty or missing key.
static_assert(sizeof kServerKeys / sizeof kServerKeys[0] == static_cast<size_t>(PinpadServerKey::kCount),
              "one row per key");

// Unlike the key rows, the fields come in the order format, help, limit. Each format receives one
// unsigned number through snprintf in PinpadIndexedText, so it must hold exactly one conversion
// for an unsigned value. Families have no default, so an empty key reads as "". For example,
// kExtendedLog with index 7 reads the key "ExtendedLog_7", cut to 31 characters.
const PinpadKeyFamilyInfo kFamilies[] = {
    {"ExtendedLog_%u", "ExtendedLog_0 to ExtendedLog_49: each holds one category number 0-49 of extended log lines to enable (2 TCP traffic, 3 TCP state, 5 console); read from 0 upwards up to the first empty one.", 31},
    {"ForceHostPort%u", "ForceHostPortN, N the bank host port the PIN pad asks for: a non-zero number replaces that port.", 15},
};
// The rows follow PinpadKeyFamily, and only their count is checked.
static_assert(sizeof kFamilies / sizeof kFamilies[0] == static_cast<size_t>(PinpadKeyFamily::kCount),
              "one row per family");

}  // namespace

// There is no range check: key must be one of the real keys, below kCount, which has no row.
const PinpadKeyInfo& PinpadKeyInfoOf(PinpadKey key) { return kKeys[static_cast<size_t>(key)]; }

// Same precondition for server keys: key must be below PinpadServerKey::kCount.
const PinpadKeyInfo& PinpadServerKeyInfoOf(PinpadServerKey key) { return kServerKeys[static_cast<size_t>(key)]; }

// Same for families: family must be below PinpadKeyFamily::kCount.
const PinpadKeyFamilyInfo& PinpadKeyFamilyInfoOf(PinpadKeyFamily family) {
  return kFamilies[static_cast<size_t>(family)];
}
