// A POS integration in C++ on plain POSIX calls: runs one operation of molvex
// in the cash desk folder and reads its results the way a POS must.
//
//   pos-purchase CASH_DESK_FOLDER OPERATION [ARGUMENT...] [/x=VALUE...]
//   pos-purchase /vondra/cash/paysystems/vl 1 10000     (a purchase of 100.00)
//
// MOLVEX names the program (default ./molvex; the launcher's name is
// ./dravik.out). The result folder is the cash desk folder and the cheque file
// is "p" unless "pinpad.ini" sets ResultDir or PrinterFile: RESULT_DIR and
// CHEQUE_FILE say where they are then.
//
// Prints "exit status:", "return:", every line of the response file as
// name=value, "outcome:" and the cheque. Exits 0 when the operation was
// approved, 1 when it failed, 2 when there is no result to go by.
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The 33 lines of the response file "e", in order.
const char* const kFields[] = {
    "result", "card_number", "text6", "auth_code", "slip_number", "card_name", "flag_byte",
    "terminal_id", "date_time", "rrn", "card_hash", "tag_5f32", "number_a", "text_b",
    "host_number1", "host_number2", "host_text", "number_e_byte", "tag_5f09", "request_id",
    "operation_flags", "card_uid", "has_vas", "extra_hash_type", "extra_hash",
    "payment_account_ref", "pos_card_type", "entry_mode", "url_or_order_id", "hash_type", "hash",
    "external_loyalty_id", "tag_5f74",
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// molvex writes its files in KOI8-R; shown here in UTF-8.
std::string ToUtf8(const std::string& koi8) {
  iconv_t cd = iconv_open("UTF-8", "KOI8-R");
  if (cd == reinterpret_cast<iconv_t>(-1)) return koi8;
  std::string out(koi8.size() * 3, '\0');
  char* in = const_cast<char*>(koi8.data());
  size_t in_left = koi8.size();
  char* to = out.data();
  size_t out_left = out.size();
  iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// Runs the program in the folder with its standard output on a pipe; the
// output is collected and the exit status returned (-1 when it could not run).
int Run(const std::string& folder, const std::vector<std::string>& args, std::string& output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // molvex finds its folders from its own path and works in the folder it is
  // started in. This program has one thread, so changing folder around the
  // spawn is safe.
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  pid_t pid = -1;
  int spawned = ENOENT;
  if (here >= 0 && chdir(folder.c_str()) == 0) {
    spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (fchdir(here) != 0) std::perror("fchdir");
  }
  if (here >= 0) close(here);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
    return -1;
  }

  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number of the last "return:%d" line; "none" when there is none.
std::string ReturnLine(const std::string& output) {
  std::string found = "none";
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.compare(0, 7, "return:") == 0 && line.size() > 7) found = line.substr(7);
    start = end + 1;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CASH_DESK_FOLDER OPERATION [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const std::string desk = argv[1];
  const std::string results = desk + "/" + Env("RESULT_DIR", ".");
  const std::string response_path = results + "/e";
  const std::string cheque_path = results + "/" + Env("CHEQUE_FILE", "p");

  // molvex deletes the old "e" when it starts the operation, but not when it
  // does not start at all: remove it here so that a stale answer is never read.
  if (unlink(response_path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) std::perror(response_path.c_str());

  std::vector<std::string> args = {Env("MOLVEX", "./molvex")};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  std::string output;
  const int status = Run(desk, args, output);
  std::printf("exit status: %d\n", status);
  // Besides "return:%d" molvex may print other lines (the lock's "Pid file:").
  std::printf("return: %s\n", ReturnLine(output).c_str());

  if (status != 0 && status != 99) {
    // 255: another molvex holds the lock, or the lock folder is unusable.
    // Nothing was run and nothing was written: try again later.
    std::printf("outcome: not run (exit status %d)\n", status);
    return 2;
  }
  std::string response;
  if (!ReadFile(response_path, response)) {
    // The operation ran but left no answer (the disk was full, the process
    // was killed). Never charge again blindly: ask for the last result first
    // (operation 12 asks the PIN pad about an interrupted operation).
    std::printf("outcome: unknown (no response file)\n");
    return 2;
  }

  // Lines end in CR LF; the last one has no line break.
  std::vector<std::string> lines;
  const std::string text = ToUtf8(response);
  for (size_t start = 0;;) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  lines.resize(kFieldCount);
  const size_t comma = lines[0].find(',');
  const std::string code = lines[0].substr(0, comma);
  std::printf("result_code=%s\n", code.c_str());
  std::printf("message=%s\n", comma == std::string::npos ? "" : lines[0].c_str() + comma + 1);
  for (size_t i = 1; i < kFieldCount; ++i) std::printf("%s=%s\n", kFields[i], lines[i].c_str());

  const bool approved = status == 0 && code == "0";
  if (approved) {
    std::printf("outcome: approved\n");
  } else {
    std::printf("outcome: failed (result code %s)\n", code.c_str());
  }
  std::printf("cheque:\n");
  std::string cheque;
  if (ReadFile(cheque_path, cheque)) {
    std::fputs(ToUtf8(cheque).c_str(), stdout);
  } else {
    std::printf("(none)\n");
  }
  return approved ? 0 : 1;
}
