/*
 * Copies PC files to the PIN pad and serves the PIN pad's own fast uploads to the PC. DoLoad reads
 * the whole PC file and tries the fast protocol on a high-speed link, falling back to the standard
 * one on kResultNotSupported. The fast protocol compares digests, sends a load packet without
 * awaiting a reply, streams raw portions that are each answered by an ACK byte, and then reads the
 * PIN pad's closing message. The standard protocol resumes after a prefix the PIN pad already
 * holds and writes the rest in file-device packets. termUpdatePinpadSoft runs such loads from a
 * list in the "Update" folder and restarts the PIN pad once something was sent.
 */
#include "molvex/services/pinpad_loading.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/result_codes.h"
#include "molvex/link/link_timings.h"
#include "molvex/link/message_link.h"
#include "molvex/link/pinpad_check.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/file_handles.h"
#include "molvex/platform/file_system.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/system.h"
#include "molvex/services/file_service.h"
#include "molvex/services/master_call.h"
#include "molvex/services/slave_devices.h"
#include "sha1.h"
#include "pc/report.h"

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint32_t kFastInfoSeconds = 21;
constexpr uint32_t kFastAnswerWaitSeconds = 9;
constexpr uint32_t kFileOpenSeconds = 9;
constexpr uint8_t kFastSpeedIndex = 9;  // 115,200 bit/s
// The name field holds at most 32 characters and always ends with a zero.
constexpr uint32_t kFastNameField = 33;
// The smallest load body is 61 bytes: flags 1, portion 2, letter 1, name 33, size 4 and a 20-byte
// digest.
constexpr uint32_t kFastLoadBody = 61;
// On the sending side, each portion goes out at most this many times; on the receiving side, this
// many failures in a row end the upload.
constexpr int kMaxSends = 3;

// "Загрузка %s. Результат:%d, протокол:%s" and "Файл %s уже есть в пинпаде" in cp866.
constexpr const char* kLoadLogLine = "\x87\xA0\xA3\xE0\xE3\xA7\xAA\xA0 %s. \x90\xA5\xA7\xE3\xAB\xEC\xE2\xA0\xE2:%d, "
                                     "\xAF\xE0\xAE\xE2\xAE\xAA\xAE\xAB:%s";
constexpr const char* kAlreadyThere = "\x94\xA0\xA9\xAB %s \xE3\xA6\xA5 \xA5\xE1\xE2\xEC \xA2 \xAF\xA8\xAD\xAF\xA0\xA4\xA5";

using Bytes = std::vector<uint8_t>;

// The whole content of a PC file of the current folder; false when it is
// missing, empty or its name leaves the folder.
bool ReadPcFile(char letter, const char* name, Bytes& content) {
  content.clear();
  if (name == nullptr || !slvIsStorageLetter(letter) || !slvIsStoreFileName(name)) return false;
  const int handle = drvFileOpen(name, DRV_FILE_READ);
  if (handle == 0) return false;
  content.resize(drvFileGetLength(handle));
  const bool ok = content.empty() ||
                  drvFileRead(handle, content.data(), static_cast<uint32_t>(content.size())) == content.size();
  drvFileClose(handle);
  if (!ok) content.clear();
  return !content.empty();
}

void Sha1Of(const uint8_t* bytes, size_t n, uint8_t digest[TSha1::kDigestSize]) {
  TSha1 sha;
  sha.AddData(bytes, n);
  sha.FinalizeInto(digest);
}

void PutDword(Bytes& body, uint32_t v) {
  uint8_t b[4];
  common::DWORD_MSB(v, b);
  body.insert(body.end(), b, b + 4);
}

// ---------------------------------------------------------------- raw bytes on the port

bool ReadRaw(int8_t port, uint8_t* out, uint32_t n, uint32_t ms) {
  const drv_deadline_t deadline = drvSetTimer(ms);
  uint32_t got = 0;
  const int fd = drvGetPortPollDescriptor(port);
  while (got < n) {
    const int32_t r = drvReceiveData(port, out + got, n - got);
    if (r > 0) {
      got += static_cast<uint32_t>(r);
      continue;
    }
    // A port that is gone will not bring the bytes.
    if (r < 0 || drvCheckTimer(deadline)) return false;
    drvIdleWait(fd >= 0 ? &fd : nullptr, fd >= 0 ? 1 : 0, 5);
  }
  return true;
}

// Like ReadRaw but for sending, with 1 ms idle waits between attempts and the deadline covering
// the whole send.
bool SendRaw(int8_t port, const uint8_t* bytes, uint32_t n) {
  const drv_deadline_t deadline = drvSetTimer(LinkTimingsForTests().rawByteWaitMs);
  uint32_t sent = 0;
  while (sent < n) {
    const int32_t r = drvSendData(port, bytes + sent, n - sent);
    if (r > 0) {
      sent += static_cast<uint32_t>(r);
      continue;
    }
    if (r < 0 || drvCheckTimer(deadline)) return false;
    drvIdleWait(nullptr, 0, 1);
  }
  return true;
}

bool SendByte(int8_t port, uint8_t byte) { return SendRaw(port, &byte, 1); }

// ---------------------------------------------------------------- progress

struct Progress {
  LoadProgress function;
  void* context;
  const char* name;
  uint32_t last = 0;
  bool any = false;
  void Report(uint64_t done, uint64_t total) {
    if (function == nullptr || total == 0) return;
    const uint32_t percent = static_cast<uint32_t>(done * 100 / total);
    if (any && percent <= last) return;
    any = true;
    last = percent;
    function(context, percent, name);
  }
};

// ---------------------------------------------------------------- fast protocol, PC to PIN pad

Bytes FastName(const char* name) {
  Bytes field(kFastNameField, 0);
  std::memcpy(field.data(), name, std::min<size_t>(std::strlen(name), kFastNameField - 1));
  return field;
}

// Returns kResultNotSupported when the port is not at speed index 9, or when the info answer is
// refused or short, so DoLoad can fall back. The answer holds the length at bytes 1–4 and the
// digest from byte 5, as FastFileCheck builds it.
uint16_t FastLoad(const Bytes& content, int8_t port, char pinpadLetter, const char* pinpadName, Progress& progress,
                  bool& sent) {
  if (drvGetPortSpeedIndex(port) != kFastSpeedIndex) return kResultNotSupported;
  Bytes info{1, static_cast<uint8_t>(pinpadLetter)};
  const Bytes name = FastName(pinpadName);
  info.insert(info.end(), name.begin(), name.end());
  const MasterReply answer = MasterCall(port, kSlvOpen, kSlvFastFile, info, kFastInfoSeconds);
  if (answer.code != 0 || answer.body.size() < kFastAnswerSize) return kResultNotSupported;
  uint8_t digest[TSha1::kDigestSize];
  Sha1Of(content.data(), content.size(), digest);
  // A matching digest ends the load with 0 and nothing sent.
  if (std::memcmp(answer.body.data() + 5, digest, sizeof digest) == 0) {
    ReportString(kAlreadyThere, pinpadName);
    return 0;
  }

  // The load body goes out without a reply; from here the port carries raw bytes.
  Bytes load{1};
  load.insert(load.end(), {static_cast<uint8_t>(kFastPortion), static_cast<uint8_t>(kFastPortion >> 8)});
  load.push_back(static_cast<uint8_t>(pinpadLetter));
  load.insert(load.end(), name.begin(), name.end());
  PutDword(load, static_cast<uint32_t>(content.size()));
  load.insert(load.end(), digest, digest + sizeof digest);
  LongMessageDynamic request;
  const uint32_t size = kCmdPacketHeader + static_cast<uint32_t>(load.size());
  request.allocate(static_cast<int32_t>(size), 0);
  T_Message* m = request.msg();
  m->command = 0xA0;
  m->length = static_cast<uint16_t>(size);
  m->data()[0] = kSlvWrite;
  m->data()[1] = kSlvFastFile;
  m->data()[2] = 0;
  common::WORD_MSB(static_cast<uint16_t>(load.size()), m->data() + 3);
  std::memcpy(m->data() + kCmdPacketHeader, load.data(), load.size());
  // No reply is awaited here, but the PIN pad's closing answer refers to this request.
  tspFixLongMessageID(m);
  if (DoExchangeWithPP(port, m, nullptr, 0, 0) != 0) return kResultFailure;
  uint8_t byte = 0;
  // The first ACK means the PIN pad opened its file. The sent flag is set on every attempt, even
  // one whose SendRaw fails. A portion that fails all three attempts ends the loop with offset
  // short of the size.
  bool acknowledged = ReadRaw(port, &byte, 1, LinkTimingsForTests().rawByteWaitMs) && byte == kAck;
  size_t offset = 0;
  while (acknowledged && offset < content.size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kFastPortion, content.size() - offset));
    acknowledged = false;
    for (int attempt = 0; attempt < kMaxSends && !acknowledged; ++attempt) {
      sent = true;
      if (!SendRaw(port, content.data() + offset, n)) continue;
      acknowledged = ReadRaw(port, &byte, 1, LinkTimingsForTests().rawByteWaitMs) && byte == kAck;
    }
    if (acknowledged) {
      offset += n;
      progress.Report(offset, content.size());
    }
  }
  // The closing message is read whatever happened. A short body there gives kResultNotSupported,
  // so a fully acknowledged transfer with a short answer is redone by the standard protocol.
  LongMessageDynamic reply;
  uint16_t code = tspMakeAMessageEx(port, kFastAnswerWaitSeconds, nullptr, &reply, 0);
  if (code == 0) {
    const CmdPacketView packet = CmdPacketView::OfMessage(reply);
    if (packet.length() < kFastAnswerSize) code = kResultNotSupported;
  }
  // An unfinished transfer reports kResultFastLoadNotAcknowledged unless the closing read itself
  // failed with kResultFailure.
  if (code != kResultFailure && offset < content.size()) return kResultFastLoadNotAcknowledged;
  return code;
}

// ---------------------------------------------------------------- standard protocol

uint16_t StandardLoad(const Bytes& content, int8_t port, char pinpadLetter, const char* pinpadName, Progress& progress,
                      bool& sent) {
  // Each write carries a 4-byte offset, leaving 1173 or 796 data bytes; e.g. a 2500-byte file at
  // 1173 goes as 1173, 1173 and 154.
  const uint32_t portion = NextMessageId() != 0 ? 1177 : 800;
  const uint32_t dataPerWrite = portion - 4;
  const uint32_t total = static_cast<uint32_t>(content.size());
  auto open = [&](char mode) {
    Bytes body{static_cast<uint8_t>(pinpadLetter), static_cast<uint8_t>(mode)};
    PutDword(body, total);
    body.insert(body.end(), pinpadName, pinpadName + std::strlen(pinpadName));
    return MasterCall(port, kSlvOpen, kSlvPcFile, body, kFileOpenSeconds);
  };
  // What counts is the PIN pad's length and digest: a refusal (a status with
  // no body) is as unusable as a short body.
  MasterReply copy = open('R');
  if (copy.body.size() <= 23) return kResultMalformedAnswer;
  const uint32_t theirs = common::MSB_DWORD(copy.body.data());
  uint32_t start = 0;
  uint8_t digest[TSha1::kDigestSize];
  // The PIN pad's copy is kept only when it is no longer than ours and matches the digest of our
  // first theirs bytes. For example, if it holds the first 1173 bytes of 2500, writing starts at
  // 1173 without a 'W' open.
  if (theirs <= total) {
    Sha1Of(content.data(), theirs, digest);
    if (std::memcmp(digest, copy.body.data() + 4, sizeof digest) == 0) start = theirs;
  }
  // When the whole file already matches, only a close is sent.
  if (start == total && theirs == total) {
    ReportString(kAlreadyThere, pinpadName);
    return MasterCall(port, kSlvClose, kSlvPcFile, {}, kMasterReplySeconds).code;
  }
  // With no usable prefix, the file is opened again in mode 'W', whose status must be 0 before any
  // write.
  if (start == 0) {
    const MasterReply fresh = open('W');
    if (fresh.code != 0) return fresh.code;
  }
  uint16_t code = 0;
  bool wrote = false;
  for (uint32_t offset = start; offset < total;) {
    const uint32_t n = std::min(dataPerWrite, total - offset);
    // Progress is reported before each write, for the end of that write.
    progress.Report(static_cast<uint64_t>(offset) + n, total);
    Bytes body;
    body.reserve(4 + n);
    PutDword(body, offset);
    body.insert(body.end(), content.begin() + offset, content.begin() + offset + n);
    code = MasterCall(port, kSlvWrite, kSlvPcFile, body, kMasterReplySeconds).code;
    if (code != 0) return code;
    wrote = true;
    sent = true;
    offset += n;
  }
  if (wrote) code = MasterCall(port, kSlvClose, kSlvPcFile, {}, kMasterReplySeconds).code;
  return code;
}

// The sent flag is reset for each load. A missing or empty PC file, or a null PIN pad name, is
// logged with protocol "std" and returned as kResultPcFileMissing.
uint16_t DoLoad(char localLetter, const char* localName, int8_t port, char pinpadLetter, const char* pinpadName,
                LoadProgress progress, void* context, bool& sent) {
  sent = false;
  Bytes content;
  const char* shown = pinpadName != nullptr ? pinpadName : "";
  if (!ReadPcFile(localLetter, localName, content) || pinpadName == nullptr) {
    ReportString(kLoadLogLine, shown, kResultPcFileMissing, "std");
    return kResultPcFileMissing;
  }
  Progress state{progress, context, pinpadName};
  uint16_t code = kResultNotSupported;
  const char* protocol = "fast";
  if (drvIsHighSpeedConnection(port)) code = FastLoad(content, port, pinpadLetter, pinpadName, state, sent);
  if (code == kResultNotSupported) {
    protocol = "std";
    code = StandardLoad(content, port, pinpadLetter, pinpadName, state, sent);
  }
  ReportString(kLoadLogLine, pinpadName, code, protocol);
  return code;
}

// ---------------------------------------------------------------- the software list

bool Good(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*' || c == '.'; }

struct SoftEntry {
  char type = 0;
  char pcLetter = 0;
  std::string pcName;
  char pinpadLetter = 0;
  std::string pinpadName;
};

// Each entry has five fields: type letter, PC letter, PC name, PIN pad letter and PIN pad name. A
// letter is a single good character, so "*RA.BIN FA.BIN" parses as '*', 'R', "A.BIN", 'F',
// "A.BIN". Parsing stops at the first incomplete entry.
std::vector<SoftEntry> ParseSoftList(const std::string& text) {
  std::vector<SoftEntry> entries;
  size_t at = 0;
  auto nextGood = [&]() -> bool {
    while (at < text.size() && !Good(text[at])) ++at;
    return at < text.size();
  };
  auto letter = [&](char& out) {
    if (!nextGood()) return false;
    out = text[at++];
    return true;
  };
  auto name = [&](std::string& out) {
    if (!nextGood()) return false;
    const size_t begin = at;
    while (at < text.size() && Good(text[at])) ++at;
    out = text.substr(begin, at - begin);
    return true;
  };
  for (;;) {
    SoftEntry e;
    if (!letter(e.type) || !letter(e.pcLetter) || !name(e.pcName) || !letter(e.pinpadLetter) || !name(e.pinpadName)) {
      break;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// A missing file gives an empty text, and a short read shortens it.
std::string ReadText(const char* name) {
  const int handle = drvFileOpen(name, DRV_FILE_READ);
  if (handle == 0) return {};
  std::string text(drvFileGetLength(handle), '\0');
  if (!text.empty()) text.resize(drvFileRead(handle, text.data(), static_cast<uint32_t>(text.size())));
  drvFileClose(handle);
  return text;
}

bool Exists(const char* name) {
  const int handle = drvFileOpen(name, DRV_FILE_READ);
  if (handle == 0) return false;
  drvFileClose(handle);
  return true;
}

// The rename replaces an older copy in one step, so the list or the logo is
// never gone under both names at once.
void SetAside(const char* from, const char* to) {
  if (drvFileRename(from, to) != 0) ReportString("Cannot rename '%s' to '%s'", from, to);
}

// Makes a folder below the current one the current folder while it lives.
class CurrentFolderSwitch {
 public:
  explicit CurrentFolderSwitch(const char* folder) {
    auto* current = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
    if (current == nullptr) return;
    std::string root = current->root();
    if (!root.empty() && root.back() != '/') root += '/';
    previous_.reset(ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem((root + folder + "/").c_str())));
  }
  ~CurrentFolderSwitch() {
    if (previous_) std::unique_ptr<IFileSystem> job(ISystem::Instance()->ChangeDefaultFileSystem(previous_.release()));
  }
  bool switched() const { return previous_ != nullptr; }

 private:
  std::unique_ptr<IFileSystem> previous_;
};

// The port is closed after the restart request, and the caller ignores the waiting result.
uint16_t RestartAndAwait(int8_t port) {
  termRestartPinpad();
  drvCloseComPort(port);
  uint8_t speed = 0;
  T_PinpadProperties properties;
  return stubWaitForPinpad(80000, 2000, &speed, &properties, 0, 0, nullptr);
}

// ---------------------------------------------------------------- the PIN pad uploading

std::string FastFileName(const uint8_t* bytes, uint32_t room) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), room));
}

// Request body layout: flags with bit 0 required, then the storage letter, then the name from byte
// 2, up to 33 bytes. The answer is 1, the big-endian length and the SHA-1; a missing file answers
// length 0 and the empty-input digest. Bit 1 erases an existing file after the fingerprint is
// taken, and the status is then the erase's result.
uint16_t FastFileCheck(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  const uint16_t b = request.length();
  if (b < 3 || (request.byte(0) & 1) == 0) {
    *status = kResultNotSupported;
    return 0;
  }
  const std::string name = FastFileName(request.body() + 2, std::min<uint32_t>(b - 2u, kFastNameField));
  if (!slvIsStoreFileName(name)) {
    *status = kResultBadData;
    return 0;
  }
  // Under a storage letter other than "F" or "R" the file cannot be opened:
  // it reads as missing and is never deleted.
  Bytes content;
  ReadPcFile(static_cast<char>(request.byte(1)), name.c_str(), content);
  uint8_t answer[kFastAnswerSize];
  answer[0] = 1;
  common::DWORD_MSB(static_cast<uint32_t>(content.size()), answer + 1);
  Sha1Of(content.data(), content.size(), answer + 5);
  *status = kResultOk;
  if ((request.byte(0) & 2) != 0 && !content.empty()) *status = drvFileErase(name.c_str());
  return slvPutBody(reply, answer, sizeof answer, status) ? kFastAnswerSize : 0;
}

// Body layout: flags (bit 0 required), portion, storage letter, name from byte 4, size at byte 37
// (1+2+1+33) and digest at byte 41. A portion of 0 is refused. Any refusal is answered with a NAK
// before the file is touched; otherwise the old file is erased and recreated.
uint16_t FastFileLoad(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  const int8_t port = static_cast<int8_t>(PINPAD_PORT());
  const uint16_t b = request.length();
  std::string name;
  uint32_t portion = 0;
  int handle = 0;
  if (b >= kFastLoadBody && (request.byte(0) & 1) != 0) {
    portion = request.word(1);
    name = FastFileName(request.body() + 4, kFastNameField);
    // A file under an unknown storage letter cannot be created, and the file
    // of that name must not be lost to the attempt.
    if (portion != 0 && slvIsStorageLetter(static_cast<char>(request.byte(3))) && slvIsStoreFileName(name)) {
      drvFileErase(name.c_str());
      handle = drvFileOpen(name.c_str(), DRV_FILE_WRITE);
    }
  }
  if (handle == 0) {
    SendByte(port, kNak);
    *status = kResultBadData;
    return 0;
  }
  const uint32_t total = request.dword(37);
  uint8_t announced[TSha1::kDigestSize];
  std::memcpy(announced, request.body() + 41, sizeof announced);
  // The ACK starts the sender's stream. If it cannot be sent, the newly created file is removed.
  if (!SendByte(port, kAck)) {
    drvFileClose(handle);
    drvFileErase(name.c_str());
    *status = kResultBadData;
    return 0;
  }
  TSha1 sha;
  Bytes piece(portion);
  uint32_t received = 0;
  int failures = 0;
  // A failed portion flushes the port and sends a NAK so that the sender resends it. Each write
  // goes to the received offset, so a resent portion lands in the same place. A success resets the
  // failure count.
  while (received < total && failures < kMaxSends) {
    const uint32_t n = std::min(portion, total - received);
    if (!ReadRaw(port, piece.data(), n, LinkTimingsForTests().rawByteWaitMs)) {
      auxFlushComPort(port);
      SendByte(port, kNak);
      ++failures;
      continue;
    }
    drvFileSeek(handle, received);
    if (drvFileWrite(handle, piece.data(), n) != n) {
      SendByte(port, kNak);
      ++failures;
      continue;
    }
    sha.AddData(piece.data(), n);
    received += n;
    failures = 0;
    SendByte(port, kAck);
  }
  drvFileClose(handle);
  uint8_t digest[TSha1::kDigestSize];
  sha.FinalizeInto(digest);
  // An incomplete upload gives kResultBadData and a digest mismatch kResultNotCompleted; both
  // erase the file.
  if (received < total) {
    *status = kResultBadData;
  } else if (std::memcmp(digest, announced, sizeof digest) != 0) {
    *status = kResultNotCompleted;
  } else {
    *status = kResultOk;
  }
  if (*status != kResultOk) {
    drvFileErase(name.c_str());
    return 0;
  }
  uint8_t answer[kFastAnswerSize];
  answer[0] = 1;
  common::DWORD_MSB(received, answer + 1);
  std::memcpy(answer + 5, digest, sizeof digest);
  return slvPutBody(reply, answer, sizeof answer, status) ? kFastAnswerSize : 0;
}

}  // namespace

// The sent flag of this load is discarded.
uint16_t termDoUpdatePinpadFile(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                                const char* pinpadName, LoadProgress progress, void* context) {
  bool sent = false;
  return DoLoad(localLetter, localName, port, pinpadLetter, pinpadName, progress, context, sent);
}

uint16_t termUpdatePinpadFile(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                              const char* pinpadName) {
  return termDoUpdatePinpadFile(localLetter, localName, port, pinpadLetter, pinpadName, nullptr, nullptr);
}

// Uses the fast protocol only, so kResultNotSupported is returned to the caller as it is.
uint16_t termUpdatePinpadFileFastProto(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                                       const char* pinpadName, LoadProgress progress, void* context) {
  Bytes content;
  if (!ReadPcFile(localLetter, localName, content) || pinpadName == nullptr) return kResultPcFileMissing;
  Progress state{progress, context, pinpadName};
  bool sent = false;
  return FastLoad(content, port, pinpadLetter, pinpadName, state, sent);
}

// Loads the local "R" LOGO.BMP to "F" on the PIN pad only when it is 63–2,000,000 bytes long.
// Returns 1 only after a successful load.
uint16_t termUpdatePinpadLogo() {
  static constexpr const char* kLogo = "LOGO.BMP";
  const int handle = drvFileOpen(kLogo, DRV_FILE_READ);
  if (handle == 0) return 0;
  const uint32_t length = drvFileGetLength(handle);
  drvFileClose(handle);
  if (length < 63 || length > 2000000) return 0;
  if (termUpdatePinpadFile('R', kLogo, static_cast<int8_t>(PINPAD_PORT()), 'F', kLogo) != 0) return 0;
  // Renamed so that it is loaded once.
  SetAside(kLogo, "LOGO_.BMP");
  return 1;
}

// Loads the entries for '*' or this type in list order and stops at the first failure. A missing
// PC file sets the list aside without a restart. Any other failure, or a run where nothing was
// sent, keeps the list in place and returns 0.
uint16_t termUpdatePinpadSoft(char pinpadType) {
  CurrentFolderSwitch folder("Update");
  if (!folder.switched() || !Exists("PFLS.R")) return 0;
  const std::vector<SoftEntry> entries = ParseSoftList(ReadText("PFLS.R"));
  const int8_t port = static_cast<int8_t>(PINPAD_PORT());
  bool anySent = false;
  uint16_t code = 0;
  for (const SoftEntry& e : entries) {
    if (e.type != '*' && e.type != pinpadType) continue;
    bool sent = false;
    code = DoLoad(e.pcLetter, e.pcName.c_str(), port, e.pinpadLetter, e.pinpadName.c_str(), nullptr, nullptr, sent);
    anySent = anySent || sent;
    if (code != 0) break;
  }
  if (code == kResultPcFileMissing) {
    SetAside("PFLS.R", "PFLS.BAK");
    return 0;
  }
  if (code != 0 || !anySent) return 0;
  SetAside("PFLS.R", "PFLS.BAK");
  RestartAndAwait(port);
  return 1;
}

// Open answers digest checks and write receives an upload; other operations report kResultOk.
uint16_t slvFastFileDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                           uint16_t* status) {
  switch (operation) {
    case kSlvOpen: return FastFileCheck(request, reply, status);
    case kSlvWrite: return FastFileLoad(request, reply, status);
    default: *status = kResultOk; return 0;
  }
}
