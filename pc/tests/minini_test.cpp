/*
 * Exercises ini_gets, ini_puts and ini_copy_from on files inside the fixture's fresh temporary
 * folder, mostly "test.ini". Table-driven cases pin down how values are parsed and where a write
 * puts its line. Each write case also reads its value back and checks that the temporary
 * "test.in~" is gone. The other tests cover size cuts, refusals that must leave the file byte for
 * byte as it was, owner, mode and symbolic links kept across a rewrite, and the messages left in
 * the monthly "tarn" log. Tests that drop privileges, set alarms or limit file size do so in a
 * forked child, whose exit code carries ini_puts's 1 or 0 back to the parent.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "pc_fixture.h"
#include "pc/ini_cache.h"
#include "pc/minini.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class IniFile : public PcFixture {
 protected:
  // Reads through ini_gets with "<default>" as the fallback, so a missing key stays distinct from
  // a key whose value is empty; every caller here keeps size at 512, the size of buf.
  std::string Get(const std::string& section, const std::string& key, int size = 512) {
    char buf[512];
    ini_gets(section.c_str(), key.c_str(), "<default>", buf, size, File().c_str());
    return buf;
  }
  // The writer's temporary for this file is "test.in~" beside it, which several tests check is
  // removed.
  std::string File() const { return Path("test.ini"); }
  void Write(const std::string& content) { WriteFile(File(), content); }
};

// One lookup against one file content; an expected "<default>" means the key was not found.
struct ReadCase {
  const char* content;
  const char* section;
  const char* key;
  const char* expected;
};

TEST_F(IniFile, ReadsValuesByTheSyntaxRules) {
  // The cases fix the rules. ";" and "#" start a comment outside quotes, and quotes may be escaped
  // with a backslash or doubled, while unquoted values keep their backslashes. ":" separates like
  // "=", but "=" wins when both appear. Keys and headers match regardless of case, but blanks
  // inside brackets count. Outer blanks and the CR are trimmed, and the first matching key wins. A
  // section ends at the next line starting with "[", even one that lacks "]".
  const ReadCase cases[] = {
      {"key = value ; comment\n", "", "key", "value"},
      {"key = value # comment\n", "", "key", "value"},
      {"key = \"a;b\" ; comment\n", "", "key", "a;b"},
      {"key = \"\"\n", "", "key", ""},
      {"key = \"say \\\"hi\\\"\"\n", "", "key", "say \"hi\""},
      {"key = \"say \"\"hi\"\"\"\n", "", "key", "say \"hi\""},
      {"key = say \\\"hi\\\"\n", "", "key", "say \\\"hi\\\""},  // unquoted: escapes stay
      {"Key:Value\n", "", "key", "Value"},
      {"a:b = c\n", "", "a:b", "c"},                           // "=" wins over ":"
      {"  KEY  =   spaced value   \r\n", "", "key", "spaced value"},
      {"; key = commented\nkey = real\n", "", "key", "real"},
      {"# key = commented\n", "", "key", "<default>"},
      {"key = first\nkey = second\n", "", "key", "first"},
      {"keyx = no\nke = no\n", "", "key", "<default>"},          // whole-length match
      {"[Sec]\nkey = in section\n", "", "key", "<default>"},     // top-level stops at a header
      {"top = 1\n[Sec]\nkey = in\n", "sec", "key", "in"},        // case-insensitive header
      {"[ Sec ]\nkey = blanks\n", "Sec", "key", "<default>"},
      {"[ Sec ]\nkey = blanks\n", " Sec ", "key", "blanks"},
      {"[Sec]\na = 1\n[Other\nkey = x\n", "Sec", "key", "<default>"},  // "[" without "]" ends it
      {"[Sec]\nkey = 1\n[Sec]\nkey2 = 2\n", "Sec", "key2", "<default>"},  // only the first header
      {"[Sec] trailing junk\nkey = ok\n", "Sec", "key", "ok"},
      {"novalue line\nkey = v\n", "", "key", "v"},
      {"key =\n", "", "key", ""},
  };
  // The same file is rewritten in quick succession, so each case also checks that a read sees the
  // new content rather than what the previous case left.
  for (const ReadCase& c : cases) {
    Write(c.content);
    EXPECT_EQ(Get(c.section, c.key), c.expected) << "content: " << c.content;
  }
}

// ini_gets returns the number of characters stored, without the terminator: size 4 and "abcdef"
// give the 3 characters "abc" plus the NUL.
TEST_F(IniFile, CutsToBufferAndReportsLength) {
  Write("key = abcdef\n");
  // Prefilled with 'x' so the comparison below proves that ini_gets wrote the terminator itself.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ini_gets("", "key", "", buf, 4, File().c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  // A size of 0 stores nothing and returns 0.
  EXPECT_EQ(ini_gets("", "key", "", buf, 0, File().c_str()), 0);
  EXPECT_EQ(ini_gets("", nullptr, "", buf, 4, File().c_str()), 0);
  // A missing file falls back to the default, cut the same way: "defaultvalue" becomes "def" and
  // the return is 3.
  EXPECT_EQ(ini_gets("", "missing", "defaultvalue", buf, 4, Path("nofile.ini").c_str()), 3);
  EXPECT_STREQ(buf, "def");
}

TEST_F(IniFile, LongLinesAreReadInPieces) {
  // The 511-byte piece ends mid-line; the rest reads as a line of its own.
  Write(std::string(511, 'x') + "key = hidden\n");
  // Reading in pieces lets a key hidden past the first 511 bytes of a long line be found;
  // replacing an overlong line instead removes it whole, as ReplacedOverlongLineLeavesNoRestBehind
  // shows.
  EXPECT_EQ(Get("", "key"), "hidden");
}

// One write: the file before, the key and value written, and the exact bytes expected after.
struct WriteCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(IniFile, WritesKeyLinesInTheirPlace) {
  // A replaced line is rewritten as plain "key=value\n" while its neighbours keep their CRLF. A
  // new top-level key goes after trailing comments and blank lines but before the first header. A
  // missing final newline is added before appending, a new section is appended as a header then
  // its key, and a new key in an existing section goes before the next header. Values holding ";",
  // "#", quotes or a trailing blank are quoted, with inner quotes escaped by a backslash.
  const WriteCase cases[] = {
      {"a=1\nb=2\n", "", "b", "3", "a=1\nb=3\n"},
      {"a=1\r\nb = 2 ; note\r\nc=3\r\n", "", "b", "x", "a=1\r\nb=x\nc=3\r\n"},
      {"[S]\nk=1\n", "", "top", "v", "top=v\n[S]\nk=1\n"},
      {"a=1", "", "b", "2", "a=1\nb=2\n"},
      {"a=1\n; tail comment\n\n[S]\nk=1\n", "", "b", "2", "a=1\n; tail comment\n\nb=2\n[S]\nk=1\n"},
      {"a=1\n", "S", "k", "v", "a=1\n[S]\nk=v\n"},
      {"a=1", "S", "k", "v", "a=1\n[S]\nk=v\n"},
      {"[S]\nk=1\n[T]\nk=2\n", "T", "k", "9", "[S]\nk=1\n[T]\nk=9\n"},
      {"[S]\nk=1\n[T]\nk=2\n", "S", "n", "new", "[S]\nk=1\nn=new\n[T]\nk=2\n"},
      {"", "", "k", "a;b", "k=\"a;b\"\n"},
      {"", "", "k", "say \"hi\"", "k=\"say \\\"hi\\\"\"\n"},
      {"", "", "k", "trail ", "k=\"trail \"\n"},
      {"", "", "k", "", "k=\n"},
      {"", "", "k", "#x", "k=\"#x\"\n"},
  };
  // Each case must return 1, produce the exact bytes, read back as the same value through the
  // quoting, and leave no temporary behind.
  for (const WriteCase& c : cases) {
    Write(c.before);
    ASSERT_EQ(ini_puts(c.section, c.key, c.value, File().c_str()), 1);
    EXPECT_EQ(ReadFile(File()), c.after) << "before: " << c.before;
    EXPECT_EQ(Get(c.section, c.key), c.value) << "value reads back unchanged";
    EXPECT_FALSE(testsupport::FileExists(Path("test.in~")));
  }
}

// A file that does not exist is created holding only the header, if any, and the key line; a
// folder that does not exist makes ini_puts return 0.
TEST_F(IniFile, MissingFileIsCreatedWithTheKeyLineAlone) {
  ASSERT_EQ(ini_puts("", "ComPort", "3", Path("pinpad.ini").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("pinpad.ini")), "ComPort=3\n");
  ASSERT_EQ(ini_puts("Sec", "k", "v", Path("other.ini").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("other.ini")), "[Sec]\nk=v\n");
  EXPECT_EQ(ini_puts("", "k", "v", Path("no/such/folder.ini").c_str()), 0);
}

// Section and key names are cut silently while a value is refused. The numbers show at most 509
// characters per line before its newline: "[" + 507 + "]", 508 + "=" and "key=" + 505 each come to
// 509.
TEST_F(IniFile, SizeLimitsCutNamesAndRefuseValuesThatDoNotFitOneLine) {
  ASSERT_EQ(ini_puts(std::string(600, 's').c_str(), std::string(600, 'k').c_str(), "", File().c_str()), 1);
  std::vector<std::string> lines = testsupport::ReadLines(File());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[" + std::string(507, 's') + "]");
  EXPECT_EQ(lines[1], std::string(508, 'k') + "=");

  Write("a=1\n");
  ASSERT_EQ(ini_puts("", "key", std::string(505, 'v').c_str(), File().c_str()), 1);
  EXPECT_EQ(ReadFile(File()), "a=1\nkey=" + std::string(505, 'v') + "\n");
  // One byte more would have to be cut or split: the write is refused and says so.
  EXPECT_EQ(ini_puts("", "key", std::string(506, 'w').c_str(), File().c_str()), 0);
  EXPECT_EQ(ReadFile(File()), "a=1\nkey=" + std::string(505, 'v') + "\n");
  // The refusal is logged in the monthly "tarn" log together with the value's length.
  EXPECT_NE(ReadFile(MonthlyLog("tarn")).find("Value of key is 506 bytes long"), std::string::npos);
}

TEST_F(IniFile, ReplacedOverlongLineLeavesNoRestBehind) {
  // A hand-edited value of 1 MB: replacing it must not leave its tail as a line of its own.
  Write("a=1\nMerchantID=" + std::string(1 << 20, 'm') + "\nb=2\n");
  // The whole million-byte line, far longer than one 511-byte read piece, is replaced, and b=2
  // after it stays.
  ASSERT_EQ(ini_puts("", "MerchantID", "*1234", File().c_str()), 1);
  EXPECT_EQ(ReadFile(File()), "a=1\nMerchantID=*1234\nb=2\n");
}

// The file is made write-only and owned by 65534, in a folder anyone may write, so the child could
// create the temporary and rename it over the file. Since it cannot read the old content, ini_puts
// must return 0 rather than leave a file holding only its own key.
TEST_F(IniFile, FileThatCannotBeReadIsNeverEmptied) {
  Write("a=1\nb=2\n");
  ASSERT_EQ(chmod(File().c_str(), 0222), 0);  // write-only
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  ASSERT_EQ(chown(File().c_str(), 65534, 65534), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // An unprivileged writer: the superuser could read the file anyway.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    _exit(ini_puts("", "a", "9", File().c_str()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(File()), "a=1\nb=2\n");
}

// Each path is tried in a forked child with a 10-second alarm, so a read that blocks ends the
// child by SIGALRM; that fails the WIFEXITED check instead of stalling the parent.
TEST_F(IniFile, OnlyRegularFilesAreRead) {
  // A link to an endless device and a FIFO without a writer: neither may hang a run.
  ASSERT_EQ(symlink("/dev/zero", Path("zero.ini").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo.ini").c_str(), 0644), 0);
  for (const char* name : {"zero.ini", "fifo.ini"}) {
    const std::string file = Path(name);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      char buf[16];
      ini_gets("", "ComPort", "d", buf, sizeof buf, file.c_str());
      const bool read_default = std::string(buf) == "d";
      // The child exits 0 only if the read gave the default and the write returned 0.
      _exit(read_default && ini_puts("", "ComPort", "3", file.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " status " << status;
    EXPECT_NE(ReadFile(MonthlyLog("tarn")).find(file + " is not a regular file"), std::string::npos) << name;
  }
  // The FIFO is still a FIFO, so the refused write did not replace it with a regular file.
  struct stat st {};
  ASSERT_EQ(lstat(Path("fifo.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(IniFile, UnusableLinesAreNamedInTheLog) {
  // The explicit length 52 keeps the NUL byte and "junk\n" after it, where a C string would end.
  // The four lines are one without "=", an unclosed quote, a valid value with doubled quotes and
  // one holding a NUL; Last=1 after them must still be read.
  Write(std::string("ComPort 9\nSpeed=\"115200\nName=\"ok \"\"x\"\"\"\nPort=9\0junk\n", 52) + "Last=1\n");
  EXPECT_EQ(Get("", "Last"), "1");
  EXPECT_EQ(Get("", "Last"), "1");  // said once, however often the file is read
  const std::string log = ReadFile(MonthlyLog("tarn"));
  const std::string file = File();
  EXPECT_NE(log.find(file + " line 1 has no \"=\" and is ignored"), std::string::npos) << log;
  EXPECT_NE(log.find(file + " line 2 has a quote that is never closed"), std::string::npos) << log;
  EXPECT_EQ(log.find(file + " line 3"), std::string::npos) << log;
  EXPECT_NE(log.find(file + " line 4 holds a NUL byte"), std::string::npos) << log;
  EXPECT_EQ(log.find("line 1 has no", log.find("line 1 has no") + 1), std::string::npos);
}

TEST_F(IniFile, StaleTemporaryOfACutWriteIsCleared) {
  Write("a=1\n");
  WriteFile(Path("test.in~"), "a=1\nb=");  // a write killed halfway
  // ini_puts returns 1 when the value is already there, and still removes the stale temporary.
  ASSERT_EQ(ini_puts("", "a", "1", File().c_str()), 1);  // even a write that changes nothing
  EXPECT_FALSE(testsupport::FileExists(Path("test.in~")));
}

TEST_F(IniFile, UnchangedValueLeavesTheFileUntouched) {
  // The stored value is quoted, so the comparison is by the decoded value "x;y", not by the raw
  // text.
  Write("a = \"x;y\"\nb=2\n");
  struct stat before {};
  ASSERT_EQ(stat(File().c_str(), &before), 0);
  // Both times are set far in the past, so any rewrite would show as a new modification time.
  struct timespec old_time[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, File().c_str(), old_time, 0), 0);
  ASSERT_EQ(ini_puts("", "a", "x;y", File().c_str()), 1);
  struct stat after {};
  ASSERT_EQ(stat(File().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 1000000);
  // The same inode shows the file was not replaced by a renamed copy either.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(IniFile, ReplacementKeepsOwnerModeAndWritesThroughSymbolicLinks) {
  Write("a=1\n");
  chmod(File().c_str(), 0640);
  // As root the file is handed to user 65534, so the rewrite must restore an owner other than the
  // writer's; otherwise the writer's own ids are used.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  ASSERT_EQ(chown(File().c_str(), owner, group), 0);
  ASSERT_EQ(symlink(File().c_str(), Path("link.ini").c_str()), 0);
  // Writing through the link must rewrite its target and leave the link itself a symbolic link.
  ASSERT_EQ(ini_puts("", "a", "2", Path("link.ini").c_str()), 1);
  struct stat link_st {};
  ASSERT_EQ(lstat(Path("link.ini").c_str(), &link_st), 0);
  EXPECT_TRUE(S_ISLNK(link_st.st_mode));
  EXPECT_EQ(ReadFile(File()), "a=2\n");
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
}

TEST_F(IniFile, WriterThatCouldNotRewriteTheFileInPlaceIsRefused) {
  // An unprivileged writer in a folder it may write: the rename alone would
  // get past a read-only file, or give away a file it does not own.
  if (geteuid() != 0) GTEST_SKIP() << "needs to set up files of another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  // Two refusals: a read-only file the writer owns, and a file anyone may write but that root
  // owns.
  struct Case {
    mode_t mode;
    uid_t owner;
  } cases[] = {{0444, 65534}, {0666, 0}};
  for (const auto& c : cases) {
    Write("a=1\n");
    ASSERT_EQ(chown(File().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(File().c_str(), c.mode), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // setgid comes first because once setuid leaves root the process can no longer change its
      // group.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(ini_puts("", "a", "2", File().c_str()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << std::oct << c.mode;
    // Refusal leaves content, owner and mode as they were, and no temporary.
    EXPECT_EQ(ReadFile(File()), "a=1\n") << std::oct << c.mode;
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_FALSE(testsupport::FileExists(Path("test.in~")));
  }
}

// A CR or LF in the value, key or section would put a second line such as ComPort=7 into the file;
// each call must return 0, leave the file unchanged and keep ComPort unset.
TEST_F(IniFile, ValueKeyOrSectionWithALineBreakIsRefused) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "Header", "x\nComPort=7"},
      {"", "Header", "x\rComPort=7"},
      {"", "Header\nComPort", "7"},
      {"s]\nComPort=7\n[t", "Header", "x"},
  };
  for (const auto& c : cases) {
    Write("Header=old\n");
    EXPECT_EQ(ini_puts(c.section, c.key, c.value, File().c_str()), 0) << c.key << c.value;
    EXPECT_EQ(ReadFile(File()), "Header=old\n");
    EXPECT_EQ(Get("", "ComPort"), "<default>");
  }
}

// The times a file system keeps whole seconds of: for the cache, every file
// then looks as if last changed in the same (past) second.
time_t g_whole_second = 0;
// Both the modification and the status-change time get the same whole second with zero
// nanoseconds, so neither time can tell one rewrite from the next.
void WholeSecondTimes(struct stat& st) { st.st_mtim = st.st_ctim = {g_whole_second, 0}; }

TEST_F(IniFile, RewriteWithinTheSameSecondIsSeenWhereFileTimesAreWholeSeconds) {
  // An installer rewrites pinpad.ini in place, same size, within the second
  // (or FAT's two seconds) of its last change: only the content tells.
  g_whole_second = time(nullptr) - 1;
  SetIniFileTimeFilterForTest(WholeSecondTimes);
  Write("ComPort=1\n");
  EXPECT_EQ(Get("", "ComPort"), "1");
  // Each rewrite keeps the size of "ComPort=1\n", so neither size nor time differs and only the
  // content shows the change.
  for (const char* value : {"2", "3", "4"}) {
    Write(std::string("ComPort=") + value + "\n");
    EXPECT_EQ(Get("", "ComPort"), value);
  }
  // The filter is removed so later tests see the real file times.
  SetIniFileTimeFilterForTest(nullptr);
}

TEST_F(IniFile, FailedWriteLeavesTheOldFileIntact) {
  // A disk that fills while the new copy is written: the old file must survive.
  std::string original = "# settings\n" + std::string(3000, '#') + "\nkey=old\nlast=1\n";
  Write(original);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns writing past the limit into a failed write instead of a killed
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Exits 0 only if ini_puts reported the failure.
    _exit(ini_puts("", "key", "new", File().c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must be reported";
  EXPECT_EQ(ReadFile(File()), original);
  EXPECT_FALSE(testsupport::FileExists(Path("test.in~")));
}

TEST_F(IniFile, TemporaryFileThatCannotBeCreatedFailsTheWrite) {
  Write("a=1\n");
  ASSERT_EQ(mkdir(Path("test.in~").c_str(), 0700), 0);  // occupies the temporary name
  // With the temporary unable to be created, ini_puts returns 0 and the file keeps its content.
  EXPECT_EQ(ini_puts("", "a", "2", File().c_str()), 0);
  EXPECT_EQ(ReadFile(File()), "a=1\n");
}

// ini_copy_from takes the target first and the source second; a missing source leaves the target
// as it was, and an existing one replaces its content.
TEST_F(IniFile, CopyFromKeepsTargetWhenSourceIsMissing) {
  Write("a=1\n");
  ini_copy_from(File().c_str(), Path("absent.in~").c_str());
  EXPECT_EQ(ReadFile(File()), "a=1\n");
  WriteFile(Path("src.in~"), "b=2\n");
  ini_copy_from(File().c_str(), Path("src.in~").c_str());
  EXPECT_EQ(ReadFile(File()), "b=2\n");
}

}  // namespace
