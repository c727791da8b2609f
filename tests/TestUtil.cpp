/*
 * Prepares input for tests, runs programs as child processes and makes their output comparable as
 * text. Sequences written as text become ints in Encode, then bytes in ToBytes, which WriteDataset
 * puts in a file. RunOstrel puts the binary's path before the arguments and leaves the rest to
 * RunProgram, which collects the exit status, both output streams and error.tmp from the run's
 * directory. NormaliseTimes masks run times, which vary between runs.
 */
#include "TestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

std::string ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/ostrel-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file yields this marker instead of an exception, which keeps it distinct from an
  // empty file.
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each string is one sequence: "(1 2)(3)" gives 1 2 -1 3 -1 -2. A number is stored only when a
// non-digit follows it, so the closing parenthesis both ends the last item and adds the -1.
std::vector<int> Encode(const std::vector<std::string>& sequences) {
  std::vector<int> ints;
  for (const std::string& seq : sequences) {
    std::string number;
    for (char c : seq) {
      if (c >= '0' && c <= '9') {
        number += c;
        continue;
      }
      if (!number.empty()) {
        ints.push_back(std::stoi(number));
        number.clear();
      }
      if (c == ')') ints.push_back(-1);
    }
    ints.push_back(-2);
  }
  return ints;
}

std::string ToBytes(const std::vector<int>& ints) {
  std::string bytes;
  bytes.reserve(ints.size() * 4);
  for (int v : ints) {
    unsigned u = static_cast<unsigned>(v);
    // Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00, and -1 becomes
    // four ff bytes.
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
  }
  return bytes;
}

void WriteDataset(const std::string& path, const std::vector<int>& ints) {
  WriteFile(path, ToBytes(ints));
}

RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args) {
  // Numbers the capture files, so that runs sharing a directory, even from several threads, do not
  // overwrite each other's output.
  static std::atomic<int> counter{0};
  int n = counter++;
  std::string outPath = dir + "/.stdout." + std::to_string(n);
  std::string errPath = dir + "/.stderr." + std::to_string(n);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so args must start with a path to the program; a relative one is
    // resolved from dir, after the chdir.
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  // A death by signal is reported the way shells do: signal 9 gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  r.errorTmp = ReadFile(dir + "/error.tmp");
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

RunResult RunOstrel(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full{OstrelBinary()};
  full.insert(full.end(), args.begin(), args.end());
  return RunProgram(dir, full);
}

std::string OstrelBinary() { return OSTREL_BINARY; }
std::string ConverterBinary() { return OSTREL_CONVERT_BINARY; }
std::string MineBinary() { return OSTREL_MINE_BINARY; }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number "-?d+.d+" at s[i], or 0 when none starts there.
std::size_t NumberAt(const std::string& s, std::size_t i) {
  std::size_t j = i;
  if (j < s.size() && s[j] == '-') ++j;
  const std::size_t digits = j;
  while (j < s.size() && IsDigit(s[j])) ++j;
  // Without a point this is no time, so whole-number counts such as "Total:12" stay unmasked.
  if (j == digits || j >= s.size() || s[j] != '.') return 0;
  const std::size_t fraction = ++j;
  while (j < s.size() && IsDigit(s[j])) ++j;
  // Digits must follow the point: "-0.25" gives 5, "3." gives 0.
  return j == fraction ? 0 : j - i;
}

}  // namespace

// Turns "CloSpan:1.25" into "CloSpan:X" and a line starting "0.52 seconds (" into "X seconds (".
std::string NormaliseTimes(const std::string& text) {
  static const char* const kLabels[] = {"Total:", "CloSpan:", "Measure:", "Display:"};
  std::string out;
  std::size_t i = 0;
  bool lineStart = true;
  while (i < text.size()) {
    // A timing line of standard output: "<t> seconds (".
    if (lineStart) {
      const std::size_t n = NumberAt(text, i);
      if (n > 0 && text.compare(i + n, 10, " seconds (") == 0) {
        out += "X";
        // The matched text after the number is still unread, so i stays inside the string for the
        // copy below.
        i += n;
      }
    }
    bool replaced = false;
    for (const char* label : kLabels) {
      const std::size_t len = std::char_traits<char>::length(label);
      if (text.compare(i, len, label) == 0) {
        const std::size_t n = NumberAt(text, i + len);
        if (n > 0) {
          out.append(label);
          out += "X";
          i += len + n;
          replaced = true;
          break;
        }
      }
    }
    if (replaced) {
      lineStart = false;
      continue;
    }
    lineStart = text[i] == '\n';
    out += text[i++];
  }
  return out;
}

}  // namespace testutil
