// The server conversation in process: reply handling, the request, hashes
// and the check-files command against a scripted server.
#include "updater_app.h"

#include <gtest/gtest.h>

#include "ferrow_fixture.h"
#include "file_list.h"
#include "sha1.h"
#include "test_http_server.h"

namespace {

using ferrowtest::ScriptedReply;
using ferrowtest::TestHttpServer;

// Hex text of the SHA-1 digest. A lower-cased copy of it does not count as a match.
std::string Sha1Hex(const std::string& data) { return TSha1::ToHex(TSha1().HashData(data)); }

class UpdaterTest : public FerrowFolderTest {};

// The reply must start with '{' (a leading space gives 27012), and success must be the literal
// true (false or "true" give 27013). A missing, empty or unbalanced command list gives 27014. An
// unknown command gives 44001, and an empty CHECK_FILES gives 0.
TEST_F(UpdaterTest, ResultCodesFromReplies) {
  struct Case {
    const char* reply;
    uint32_t code;
  } cases[] = {
      {"{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"OTHER\"}]}}", 44001},
      {"{\"success\":false}", 27013},
      {"{\"success\":\"true\"}", 27013},
      {" {\"success\":true}", 27012},
      {"<html>error</html>", 27012},
      {"", 27012},
      {"{\"success\":true}", 27014},
      {"{\"success\":true,\"body\":{\"COMMANDS\":[]}}", 27014},
      {"{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"OTHER\"}]", 27014},  // unbalanced
      {"{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{\"FILES\":[]}}]}}", 0},
      // A brace inside a string cuts the body short, so its command list
      // cannot be measured.
      {"{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"}\"}]}}", 27014},
  };
  for (const auto& c : cases) {
    TUpdaterApp app("123456789012", "INGENICO IPP320", "");
    EXPECT_EQ(app.ProcessMessageFromServer(c.reply), c.code) << c.reply;
  }
}

// Members come in alphabetical order. With no list files both hashes are 40 zeros, SN_OLD repeats
// SN, and MODEL_A is LINUX unless the third constructor argument is given. An unknown model
// character maps to "UNKNOWN".
TEST_F(UpdaterTest, RequestCarriesTheMembersInOrder) {
  TUpdaterApp app("SN1", "PAX SP30", "");
  const std::string zero(40, '0');
  EXPECT_EQ(app.BuildInitRequest(), "{\"REPLIES\":[{\"CONF_HASH\":\"" + zero + "\",\"ECR_HASH\":\"" + zero +
                                        "\",\"KCV_KLK\":\"000000\",\"MODEL_A\":\"LINUX\",\"MODEL_T\":\"PAX SP30\","
                                        "\"SN\":\"SN1\",\"SN_OLD\":\"SN1\",\"VERSION_A\":\"30.26.10\"}]}");
  TUpdaterApp ecr("SN1", "PAX SP30", "POS-9");
  EXPECT_NE(ecr.BuildInitRequest().find("\"MODEL_A\":\"POS-9\""), std::string::npos);
  EXPECT_EQ(GetModelByModelChar('k'), "VERIFONE VX805");
  EXPECT_EQ(GetModelByModelChar('x'), "UNKNOWN");
}

// The combined hash is the byte-wise sum, modulo 256, of each listed file's SHA-1. With a and b
// both holding "same", three entries give each byte times 3, and the blank line adds nothing.
TEST_F(UpdaterTest, CombinedHash) {
  TFileSystem fs(dir_.path());
  Write("a", "same");
  Write("b", "same");
  Write("filelist.txt", "b\r\na\n\nb=alias\r\n");
  // "b=alias" names b again: three entries, b counted twice.
  std::vector<uint8_t> one = TSha1().HashData("same");
  TFilesChecker checker("filelist.txt", &fs);
  std::vector<TFileTraits> details;
  const auto sum = checker.CalcHashWithDetails(&details);
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[2].name, "b");
  EXPECT_EQ(details[2].secondName, "alias");
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(sum[i], static_cast<uint8_t>(one[i] * 3)) << i;

  // The same checker rereads the list on each call, so two entries now give each byte times 2.
  Write("filelist.txt", "a\nb\n");
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(checker.CalcHash()[i], static_cast<uint8_t>(one[i] * 2));

  // Absent files: a stored .hsh of exactly 20 bytes, a ".new" name read
  // through the installed file, otherwise the hash of nothing.
  Write("gone.hsh", std::string(20, '\x01'));
  Write("prog", "installed");
  Write("short.hsh", "123");
  EXPECT_EQ(checker.CalcFileHash("gone"), std::vector<uint8_t>(20, 1));
  EXPECT_EQ(TSha1::ToHex(checker.CalcFileHash("prog.new")), Sha1Hex("installed"));
  EXPECT_EQ(TSha1::ToHex(checker.CalcFileHash("short")), Sha1Hex(""));
  // An existing but empty file is also taken from its 20-byte .hsh.
  Write("empty", "");
  Write("empty.hsh", std::string(20, '\x02'));
  EXPECT_EQ(checker.CalcFileHash("empty"), std::vector<uint8_t>(20, 2));
  // With no list file the combined hash is 20 zero bytes.
  TFilesChecker none("nolist.txt", &fs);
  EXPECT_EQ(none.CalcHash(), std::vector<uint8_t>(20, 0));
}

// Each test points CONFIG.INI's HostURL at the local server. Command wraps file entries in a
// one-command CHECK_FILES reply, with extra placed before FILES inside DETAILS, and File builds
// one entry.
class CheckFilesTest : public FerrowFolderTest {
 protected:
  void SetUp() override {
    FerrowFolderTest::SetUp();
    server_.Start();
    Write("CONFIG.INI", "HostURL=" + server_.address() + "\r\n");
  }
  std::string Command(const std::string& files, const std::string& extra = "") {
    return "{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{" + extra +
           "\"FILES\":[" + files + "]}}]}}";
  }
  static std::string File(const std::string& name, size_t size, const std::string& hash) {
    return "{\"FILE_NAME\":\"" + name + "\",\"FILE_SIZE\":" + std::to_string(size) + ",\"FILE_HASH\":\"" + hash +
           "\"}";
  }
  TestHttpServer server_;
};

// Without TARGET the files go under Update. A matching hash is left alone, while changed and
// missing files are fetched. The zero.bin entry ends the list, so after.bin is never requested,
// and filelist.txt names the three kept files with CRLF.
TEST_F(CheckFilesTest, MatchingChangedMissingAndListEnd) {
  ::mkdir(Path("Update").c_str(), 0777);
  Write("Update/same.bin", "keep");
  Write("Update/old.bin", "stale");
  server_.SetFileReply("old.bin", ScriptedReply::WithLength("fresh!"));
  server_.SetFileReply("new.bin", ScriptedReply::Chunked({"brand", "new"}));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  const std::string reply = Command(File("same.bin", 4, Sha1Hex("keep")) + "," +
                                    File("old.bin", 6, Sha1Hex("fresh!")) + "," +
                                    File("new.bin", 8, Sha1Hex("brandnew")) + "," + File("zero.bin", 0, "") + "," +
                                    File("after.bin", 3, "X"));
  EXPECT_EQ(app.ProcessMessageFromServer(reply), 0u);
  EXPECT_EQ(Read("Update/same.bin"), "keep");
  EXPECT_EQ(Read("Update/old.bin"), "fresh!");
  EXPECT_EQ(Read("Update/new.bin"), "brandnew");
  EXPECT_EQ(Read("Update/filelist.txt"), "new.bin\r\nold.bin\r\nsame.bin\r\n");
  const auto requests = server_.Requests();
  // Only old.bin and new.bin are requested, each carrying the serial as terminalSN.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /tarn2-web/getFile/block1?name=old.bin&terminalSN=SERIAL000001 HTTP/1.1");
  EXPECT_FALSE(app.GetPinpadUpdateFlag());
}

TEST_F(CheckFilesTest, LowerCaseHashAndWrongLengthAreNotInstalled) {
  Write("x.bin", "abc");
  server_.SetFileReply("x.bin", ScriptedReply::WithLength("abcd"));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  std::string lower = Sha1Hex("abc");
  for (auto& c : lower) c = static_cast<char>(tolower(c));
  // Lower-case never matches, so it is fetched; the server's 4 bytes are
  // not the 3 announced, so nothing is installed and the code stays 0.
  EXPECT_EQ(app.ProcessMessageFromServer(Command(File("x.bin", 3, lower), "\"TARGET\":\"ECR\",")), 0u);
  EXPECT_EQ(Read("x.bin"), "abc");
  // The fetched bytes stay in TMP.TMP and x.bin is untouched. With TARGET ECR the files live in
  // the folder itself and the request gains &ECR=1.
  EXPECT_EQ(Read("TMP.TMP"), "abcd");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_NE(server_.Requests()[0].find("&terminalSN=SERIAL000001&ECR=1 HTTP/1.1"), std::string::npos);
}

// The stalled download's 27003 becomes the result and nothing is installed. A name the server does
// not know gives 27007.
TEST_F(CheckFilesTest, ErrorsOfTheLastDownloadAndOfTheListBecomeTheResult) {
  SetTestTimeoutCap(600);
  ScriptedReply stall = ScriptedReply::WithLength("0123456789");
  stall.bodyLimit = 4;
  server_.SetFileReply("s.bin", stall);
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  EXPECT_EQ(app.ProcessMessageFromServer(Command(File("s.bin", 10, "X"), "\"TARGET\":\"ECR\",")), 27003u);
  EXPECT_FALSE(testsupport::FileExists(Path("s.bin")));
  EXPECT_EQ(app.ProcessMessageFromServer(Command(File("missing.bin", 10, "X"), "\"TARGET\":\"ECR\",")), 27007u);

  // A list that cannot be written: 31001, and the commands after it are not run.
  ::mkdir(Path("Update").c_str(), 0777);
  ::mkdir(Path("Update/filelist.txt").c_str(), 0777);
  // A folder named filelist.txt stands in the list's place, so writing the list fails.
  server_.SetFileReply("late.bin", ScriptedReply::WithLength("late"));
  const std::string two = "{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{\"FILES\":[]}},"
                          "{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{\"TARGET\":\"ECR\",\"FILES\":[" +
                          File("late.bin", 4, "X") + "]}}]}}";
  EXPECT_EQ(app.ProcessMessageFromServer(two), 31001u);
  EXPECT_FALSE(testsupport::FileExists(Path("late.bin")));
}

// Failed files are logged with name, server address and code, and a wrong length with both byte
// counts. A good file is not logged. The result matches cut.bin's logged code, the last file in
// the list.
TEST_F(CheckFilesTest, EveryFailedDownloadIsLoggedWithItsNameAddressAndCode) {
  SetTestTimeoutCap(600);
  ScriptedReply cut = ScriptedReply::WithLength("0123456789");
  cut.bodyLimit = 4;
  cut.closeAtLimit = true;
  server_.SetFileReply("cut.bin", cut);
  server_.SetFileReply("long.bin", ScriptedReply::WithLength("abcd"));
  server_.SetFileReply("good.bin", ScriptedReply::WithLength("good"));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  // "gone.bin" is unknown to the server: 404.
  const std::string files = File("gone.bin", 3, "X") + "," + File("long.bin", 3, "X") + "," + File("good.bin", 4, "X") +
                            "," + File("cut.bin", 10, "X");
  const uint32_t code = app.ProcessMessageFromServer(Command(files, "\"TARGET\":\"ECR\","));
  EXPECT_NE(code, 0u);
  const std::string log = Read("launcher.log");
  const std::string from = " from " + server_.address() + " ";
  EXPECT_NE(log.find("Download of gone.bin" + from + "failed with code 27007\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Download of long.bin" + from + "came with 4 bytes instead of 3; not installed\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Download of cut.bin" + from + "failed with code " + std::to_string(code) + "\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("good.bin"), std::string::npos) << log;
  EXPECT_EQ(Read("good.bin"), "good");
}

// The trace of a 1.5 MiB body must stay within kConnectionTraceLimit plus 64 KiB and still end
// with the 48 Z bytes. launcher.log notes the cut.
TEST_F(CheckFilesTest, ConnectionTraceStaysBoundedAndKeepsItsNewestPart) {
  Write("CONFIG.INI", "HostURL=" + server_.address() + "\r\nTrace=1\r\n");
  // Dumped in hexadecimal, this download alone would make a trace of several times the limit.
  const std::string body = std::string(1536 * 1024, 'x') + std::string(48, 'Z');
  server_.SetFileReply("big.bin", ScriptedReply::WithLength(body));
  server_.SetPathReply("/tarn2-web/block1", ScriptedReply::WithLength(Command(
                                                File("big.bin", body.size(), "X"), "\"TARGET\":\"ECR\",")));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  EXPECT_EQ(app.DoChecking(), 0u);
  EXPECT_EQ(Read("big.bin"), body);
  bool endKept = false;
  int traces = 0;
  // Trace files are named sock plus the descriptor in ten digits, so descriptors 0 to 1023 are
  // scanned.
  for (int fd = 0; fd < 1024; ++fd) {
    char name[32];
    std::snprintf(name, sizeof name, "sock%010d.txt", fd);
    if (!testsupport::FileExists(Path(name))) continue;
    ++traces;
    const std::string trace = Read(name);
    EXPECT_LE(trace.size(), kConnectionTraceLimit + 64 * 1024) << name;
    endKept = endKept || trace.find("|" + std::string(16, 'Z')) != std::string::npos;
  }
  EXPECT_GT(traces, 0);
  EXPECT_TRUE(endKept);
  EXPECT_NE(Read("launcher.log").find("; only its last part is kept\n"), std::string::npos);
}

// Names with ".." or a leading '/' are skipped without a request, and the rest of the list still
// runs. Subfolder names remain allowed.
TEST_F(CheckFilesTest, NamesReachingOutsideTheFolderAreRefused) {
  server_.SetFileReply("../evil", ScriptedReply::WithLength("boom"));
  server_.SetFileReply("ok.bin", ScriptedReply::WithLength("fine"));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  const std::string files = File("../evil", 4, "X") + "," + File("/tmp/evil", 4, "X") + "," + File("ok.bin", 4, "X");
  EXPECT_EQ(app.ProcessMessageFromServer(Command(files, "\"TARGET\":\"ECR\",")), 0u);
  EXPECT_EQ(Read("ok.bin"), "fine");
  EXPECT_EQ(Read("filelist.txt"), "ok.bin\r\n");
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_TRUE(IsSafeServerFileName("sub/dir.x"));
  EXPECT_FALSE(IsSafeServerFileName("a/../b"));
}

// PFLS.BAK in Update matching the server's hash gives 44003 and sets the pinpad flag. The POST
// body is exactly BuildInitRequest's text.
TEST_F(CheckFilesTest, DoCheckingPostsAndSetsThePinpadFlag) {
  ::mkdir(Path("Update").c_str(), 0777);
  Write("Update/PFLS.BAK", "package");
  Write("CONFIG.INI", "HostURL=" + server_.address() + "\r\nTrace=1\r\n");
  server_.SetPathReply("/tarn2-web/block1",
                       ScriptedReply::WithLength(Command(File("PFLS.BAK", 7, Sha1Hex("package")))));
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  const std::string expected = app.BuildInitRequest();
  EXPECT_EQ(app.DoChecking(), 44003u);
  EXPECT_TRUE(app.GetPinpadUpdateFlag());
  const std::string request = server_.Requests().at(0);
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /tarn2-web/block1 HTTP/1.1");
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), expected);
  // With Trace=1 every connection leaves its raw trace in the log folder.
  bool traced = false;
  for (int fd = 0; fd < 1024 && !traced; ++fd) {
    char name[32];
    std::snprintf(name, sizeof name, "sock%010d.txt", fd);
    traced = testsupport::FileExists(Path(name)) && Read(name).find("Connected") != std::string::npos;
  }
  EXPECT_TRUE(traced);
  // The pinpad files are now on the list, so the request's CONF_HASH is theirs.
  EXPECT_NE(app.BuildInitRequest().find("\"CONF_HASH\":\"" + Sha1Hex("package") + "\""), std::string::npos);
}

// A HostURL found only inside a section leaves the address list empty, giving 27001. An all-zero
// serial never contacts the server: it returns 44001 until SOFT.BAK appears. Then it returns 0
// once and stores that file's SHA-1 in lastsoft.hsh, and 44001 again on the next call.
TEST_F(CheckFilesTest, EmptyHostListAndUnserialisedTerminal) {
  Write("CONFIG.INI", "[x]\nHostURL=" + server_.address() + "\n");
  ITerminalEnvironment::ResetForTest();
  TUpdaterApp app("SERIAL000001", "PAX SP30", "");
  EXPECT_EQ(app.DoChecking(), 27001u);

  TUpdaterApp blank("000000000000", "PAX SP30", "");
  EXPECT_EQ(blank.DoChecking(), 44001u);
  Write("SOFT.BAK", "v1");
  EXPECT_EQ(blank.DoChecking(), 0u);
  EXPECT_EQ(Read("lastsoft.hsh"), std::string(reinterpret_cast<const char*>(TSha1().HashData("v1").data()), 20));
  EXPECT_EQ(blank.DoChecking(), 44001u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
