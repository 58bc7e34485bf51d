// man-pages: fills the generated blocks of the manual pages from the tables
// the programs run on. A block is the text between the lines
//   .\" generated: NAME
//   .\" end generated: NAME
// of a page; everything else on the page is written by hand.
//
//   man-pages --write MAN_DIR   rewrites the pages whose blocks are stale
//   man-pages --check MAN_DIR   exits 1 naming every stale page
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config_keys.h"
#include "molvex/model/command_line.h"
#include "molvex/model/operation_table.h"
#include "pc/pinpad_keys.h"

namespace {

// Text made safe for a roff line: backslashes escaped, no line beginning
// with a control character, minus signs as minus signs.
std::string Roff(const std::string& text) {
  // Each character is escaped on its own, a backslash becoming \e and a minus \-. Only the first
  // character of the result is checked for a control character, so ".x" becomes "\&.x".
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

const char* KindName(PinpadKeyKind kind) {
  switch (kind) {
    case PinpadKeyKind::kText: return "text";
    case PinpadKeyKind::kNumber: return "number";
    case PinpadKeyKind::kFlag: return "flag";
  }
  // Reached only for values outside the enumeration.
  return "text";
}

std::string DefaultText(const char* value) {
  // An empty default is written as the word empty; any other is wrapped in the roff quote escapes
  // \(lq and \(rq.
  return *value == '\0' ? std::string("empty") : "\\(lq" + Roff(value) + "\\(rq";
}

void WriteKey(std::ostringstream& out, const PinpadKeyInfo& key) {
  // Each key is a .TP tagged paragraph with the bold name as tag, then one sentence of kind, read
  // limit and default, then the escaped help. The name itself is not escaped.
  out << ".TP\n.B " << key.name << "\n"
      << KindName(key.kind) << ", at most " << key.limit << " characters read; default " << DefaultText(key.default_value)
      << ".\n" << Roff(key.help) << "\n";
}

std::string PinpadServerKeys() {
  std::ostringstream out;
  // Casting each index from 0 up to kCount assumes the enumerators run contiguously from 0.
  for (size_t i = 0; i < static_cast<size_t>(PinpadServerKey::kCount); ++i) {
    WriteKey(out, PinpadServerKeyInfoOf(static_cast<PinpadServerKey>(i)));
  }
  return out.str();
}

std::string PinpadKeys() {
  std::ostringstream out;
  for (size_t i = 0; i < static_cast<size_t>(PinpadKey::kCount); ++i) WriteKey(out, PinpadKeyInfoOf(static_cast<PinpadKey>(i)));
  for (size_t i = 0; i < static_cast<size_t>(PinpadKeyFamily::kCount); ++i) {
    const PinpadKeyFamilyInfo& family = PinpadKeyFamilyInfoOf(static_cast<PinpadKeyFamily>(i));
    std::string name = family.format;
    // The family's format must contain %u, shown as an italic N; without it find returns npos and
    // replace throws std::out_of_range.
    name.replace(name.find("%u"), 2, "\\fIN\\fP");
    out << ".TP\n.B " << name << "\ntext, at most " << family.limit << " characters read; default empty.\n"
        << Roff(family.help) << "\n";
  }
  return out.str();
}

std::string ConfigKeys() {
  std::ostringstream out;
  for (size_t i = 0; i < static_cast<size_t>(ConfigKey::kCount); ++i) {
    const ConfigKeyInfo& key = ConfigKeyInfoOf(static_cast<ConfigKey>(i));
    // .BR alternates bold and roman, so the key name is bold and the quoted " (file)" argument is
    // roman with its leading space kept.
    out << ".TP\n.BR " << key.name << " \" (" << key.file << ")\"\n"
        << key.type << "; default " << DefaultText(key.default_value) << ".\n" << Roff(key.help) << "\n";
  }
  return out.str();
}

const char* LetterHelp(char letter) {
  // A linear search of kCmdLetters; nullptr marks a letter with no entry, which Operations treats
  // as an error.
  for (const CmdLetterInfo& info : kCmdLetters) {
    if (info.letter == letter) return info.help;
  }
  return nullptr;
}

std::string Letters() {
  std::ostringstream out;
  for (const CmdLetterInfo& info : kCmdLetters) {
    out << ".TP\n.B " << info.letter << "\n" << Roff(info.help) << "\n";
  }
  return out.str();
}

std::string NamedArguments() {
  std::ostringstream out;
  for (const CmdNamedArgInfo& arg : kCmdNamedArgs) {
    // .BI alternates bold and italic: the argument name is bold and the word value italic.
    out << ".TP\n.BI " << Roff(arg.name) << " value\n" << Roff(arg.help) << "\n";
  }
  return out.str();
}

bool Operations(std::string& text) {
  std::ostringstream out;
  // Codes run from 1 through kMaxOperationCode inclusive, each becoming a tagged paragraph under
  // its number.
  for (uint32_t code = 1; code <= kMaxOperationCode; ++code) {
    const T_DavizOperation& op = davizGetOperation(code);
    out << ".TP\n.B " << code << "\n";
    const char* note = davizGetOperationNote(code);
    // A non-empty note comes first, closing its sentence and forcing a line break with .br.
    if (*note != '\0') out << Roff(note) << ".\n.br\n";
    // Operations refused from the command line get only that sentence; their letters are neither
    // checked nor listed.
    if ((op.flags & kOperNotFromCommandLine) != 0) {
      out << "Refused from the command line (4301).\n";
      continue;
    }
    const char* letters = davizGetOperationLetters(code);
    for (const char* l = letters; *l != '\0'; ++l) {
      // Any letter without a description stops the whole run, so no page lists an undocumented
      // letter.
      if (LetterHelp(*l) == nullptr) {
        std::fprintf(stderr, "operation %u: argument letter %c has no description\n", code, *l);
        return false;
      }
    }
    out << "Arguments \\fB" << letters << "\\fP";
    // The required count is argCount minus one, never below zero: argCount 3 gives "the first 2
    // required", 2 gives "the first one required", and 0 or 1 gives "all optional".
    const int needed = op.argCount > 0 ? op.argCount - 1 : 0;
    if (needed > 0) {
      out << ", the first " << (needed == 1 ? std::string("one") : std::to_string(needed)) << " required";
    } else {
      out << ", all optional";
    }
    out << "; PIN pad operation " << op.kernelType;
    if (op.kernelType == 0) out << " (none)";
    if ((op.flags & kOperNeedsRequestId) != 0) out << "; gets a request identifier";
    out << ".\n";
  }
  // text is assigned only on success; a false return leaves it as it was.
  text = out.str();
  return true;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

// Replaces each block of the page by its generated text; false when a
// block is not closed or names no list.
bool Fill(const std::string& page, const std::map<std::string, std::string>& blocks, std::string& filled,
          std::string& error) {
  // The markers as they stand in a page: a roff comment line .\" followed by the words and the
  // block's name.
  const std::string begin = ".\\\" generated: ";
  const std::string end = ".\\\" end generated: ";
  filled.clear();
  size_t at = 0;
  while (true) {
    // The name is the rest of the begin line. A begin marker with no newline after it ends the
    // scan, and the remainder is copied unchanged.
    const size_t start = page.find(begin, at);
    if (start == std::string::npos) break;
    const size_t name_end = page.find('\n', start);
    if (name_end == std::string::npos) break;
    const std::string name = page.substr(start + begin.size(), name_end - start - begin.size());
    const auto block = blocks.find(name);
    if (block == blocks.end()) {
      error = "unknown block " + name;
      return false;
    }
    // The end marker must name the same block and end its line, and it is searched for only after
    // the begin line.
    const size_t stop = page.find(end + name + "\n", name_end);
    if (stop == std::string::npos) {
      error = "block " + name + " is not closed";
      return false;
    }
    // Copies the page up to and including the begin line, then the generated text. The old block
    // text is dropped, and copying resumes at the end marker, which is kept.
    filled += page.substr(at, name_end + 1 - at) + block->second;
    // The next begin search starts at the end marker, which does not match the begin text itself.
    at = stop;
  }
  // Adds everything after the last block, or the whole page when it has none.
  filled += page.substr(at);
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  // The text goes to a .new file first and is renamed over the page only after the write
  // succeeded, so a failed write leaves the old page whole.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "cannot replace %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly two arguments, the first --write or --check; anything else exits with 2.
  const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
  if (argc != 3 || (!write && std::strcmp(argv[1], "--check") != 0)) {
    std::fprintf(stderr, "usage: man-pages --write|--check MAN_DIR\n");
    return 2;
  }
  std::string operations;
  // The operations block is built first because it is the only one that can fail.
  if (!Operations(operations)) return 1;
  const std::map<std::string, std::string> blocks = {
      {"operations", operations},   {"letters", Letters()},       {"named arguments", NamedArguments()},
      {"pinpad.ini keys", PinpadKeys()}, {"pserver keys", PinpadServerKeys()}, {"CONFIG.INI keys", ConfigKeys()},
  };
  int stale = 0;
  // The three pages are fixed; an unreadable page or a broken block ends the run with 1.
  for (const char* name : {"molvex.1", "pinpad.ini.5", "CONFIG.INI.5"}) {
    const std::string path = std::string(argv[2]) + "/" + name;
    std::string page, filled, error;
    if (!ReadFile(path, page)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    if (!Fill(page, blocks, filled, error)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    // An unchanged page is not rewritten.
    if (filled == page) continue;
    if (write) {
      if (!WriteFile(path, filled)) return 1;
      std::printf("rewrote %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "%s differs from the programs' tables: run the update-man-pages target\n", path.c_str());
      // Check mode goes on to the next page so that every stale one is named before exiting with
      // 1; in write mode stale stays 0.
      ++stale;
    }
  }
  return stale == 0 ? 0 : 1;
}
