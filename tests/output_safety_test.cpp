// Outputs never destroy inputs, and a run that fails or is stopped leaves
// the previous output and no temporary: end to end on the four programs
// (output over input however spelled, SIGKILL, a file-size limit, standard
// output lost, a report name that cannot be made), and the replaced-file
// writer itself with either kind of temporary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ReplacedFile.h"
#include "TestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string kOstrel = testutil::OstrelBinary();
const std::string kConvert = testutil::ConverterBinary();
const std::string kMine = testutil::MineBinary();
const std::string kView = OSTREL_VIEW_BINARY;

// A text dataset of 200 sequences over 20 items; as binary, 20,000 bytes.
std::string TextDataset() {
  std::string text = "@ITEM=1=one\n";
  unsigned x = 12345;
  for (int s = 0; s < 200; ++s) {
    for (int i = 0; i < 8; ++i) {
      x = x * 1103515245u + 12345u;
      const int a = static_cast<int>((x >> 16) % 10);
      text += std::to_string(a) + " " + std::to_string(a + 10) + " -1 ";
    }
    text += "-2\n";
  }
  return text;
}

// One sequence of 29 single-item itemsets: 2^29 - 1 patterns at any support,
// so that a run that mines it does not end soon.
std::vector<int> Explosive() {
  std::vector<int> ints;
  for (int i = 1; i <= 29; ++i) ints.insert(ints.end(), {i, -1});
  ints.push_back(-2);
  return ints;
}

class OutputSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("in.txt", TextDataset());
    ASSERT_EQ(Sh(kConvert + " to-binary in.txt in.bin").status, 0);
    Write("tr.txt", "1\tpass_W_left\n2\tpass_L_left\n");
    Write("st.txt", "header\n1 2\n2 3\n");
    ASSERT_EQ(Sh(kOstrel + " in.bin 0.2 19 r tr.txt st.txt").status, 0);
    fs::rename(Path("FrequentPatterns_r.txt"), Path("report.txt"));
    fs::remove(Path("error.tmp"));
    testutil::WriteDataset(Path("x.bin"), Explosive());
    for (const auto& e : fs::directory_iterator(dir_)) before_[e.path().filename().string()] = ReadFile(e.path());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) { WriteFile(Path(name), bytes); }
  RunResult Sh(const std::string& script) { return testutil::RunProgram(dir_, {"/bin/sh", "-c", script}); }

  // What the scratch directory holds besides the files of SetUp, the
  // captured streams and "error.tmp".
  std::set<std::string> Added() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (!before_.count(name) && name != "error.tmp" && name.rfind(".std", 0) != 0) names.insert(name);
    }
    return names;
  }
  // Every file of SetUp still holds its bytes.
  void ExpectInputsKept() const {
    for (const auto& [name, bytes] : before_) EXPECT_EQ(ReadFile(Path(name)), bytes) << name;
  }

  std::string dir_ = fs::canonical(testutil::ScratchDir()).string();
  std::map<std::string, std::string> before_;
};

// Whether this directory's file system gives unnamed temporaries.
bool UnnamedTemporaries(const std::string& dir) {
  ReplacedFile f;
  return f.Open(dir + "/probe") && f.unnamed();
}

// ---- an output is never one of the inputs, however it is spelled ----

TEST_F(OutputSafetyTest, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string input;    // the file the output is spelled as
    std::string command;  // {} is the output
    std::string message;  // {} is the output
  };
  const Case cases[] = {
      {"to-binary OUT.bin", "in.txt", kConvert + " to-binary in.txt {}",
       "ostrel-convert: cannot write {}: it is the input in.txt\n"},
      {"to-binary --translate", "in.txt", kConvert + " to-binary --translate {} in.txt o.bin",
       "ostrel-convert: cannot write {}: it is the input in.txt\n"},
      {"to-binary --translate=", "in.txt", kConvert + " to-binary --translate={} in.txt o.bin",
       "ostrel-convert: cannot write {}: it is the input in.txt\n"},
      {"to-binary standard output", "in.txt", kConvert + " to-binary in.txt o.bin >> {}",
       "ostrel-convert: cannot write standard output: it is the input in.txt\n"},
      {"to-binary, OUT.bin as the translate file", "in.bin", kConvert + " to-binary --translate {} in.txt in.bin",
       "ostrel-convert: cannot write {}: the translate file and OUT.bin are one file\n"},
      {"to-text", "in.bin", kConvert + " to-text in.bin >> {}",
       "ostrel-convert: cannot write standard output: it is the input in.bin\n"},
      {"mine -o", "in.txt", kMine + " -s 0.3 -o {} in.txt", "ostrel-mine: cannot write {}: it is the input in.txt\n"},
      {"mine --output=", "in.bin", kMine + " -s 0.3 --output={} in.bin",
       "ostrel-mine: cannot write {}: it is the input in.bin\n"},
      {"mine over --labels", "tr.txt", kMine + " -s 0.3 --labels tr.txt -o {} in.txt",
       "ostrel-mine: cannot write {}: it is the input tr.txt\n"},
      {"mine standard output", "in.txt", kMine + " -s 0.3 in.txt >> {}",
       "ostrel-mine: cannot write standard output: it is the input in.txt\n"},
      {"view -o", "report.txt", kView + " report.txt -o {}", "ostrel-view: cannot write {}: it is the input report.txt\n"},
  };
  const auto fill = [](std::string s, const std::string& with) {
    for (std::size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, with);
    return s;
  };
  for (const Case& c : cases) {
    // Its own name, another spelling, its absolute path, a symbolic link
    // and a hard link to it.
    const std::pair<std::string, std::string> spellings[] = {{c.input, ""},
                                                             {"./" + c.input, ""},
                                                             {dir_ + "/" + c.input, ""},
                                                             {"sym", "ln -s " + c.input + " sym; "},
                                                             {"hard", "ln " + c.input + " hard; "}};
    for (const auto& [name, prepare] : spellings) {
      SCOPED_TRACE(std::string(c.name) + " as " + name);
      const RunResult r = Sh(prepare + fill(c.command, name));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, fill(c.message, name));
      EXPECT_EQ(r.out, "");
      ExpectInputsKept();
      fs::remove(Path("sym"));
      fs::remove(Path("hard"));
      EXPECT_EQ(Added(), std::set<std::string>{});
    }
  }
  // Ostrel's report has a fixed name: only a link makes it an input.
  for (const std::string input : {"in.bin", "tr.txt", "st.txt"}) {
    for (const std::string& link : {"ln -s ./" + input, "ln -s " + dir_ + "/" + input, "ln " + input}) {
      SCOPED_TRACE(link);
      const RunResult r = Sh(link + " FrequentPatterns_t.txt; " + kOstrel + " in.bin 0.2 19 t tr.txt st.txt");
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.errorTmp, "Fail to open file FrequentPatterns_t.txt with mode w\n");
      EXPECT_EQ(r.out.find("Large"), std::string::npos) << r.out;
      ExpectInputsKept();
      fs::remove(Path("FrequentPatterns_t.txt"));
      EXPECT_EQ(Added(), std::set<std::string>{});
    }
  }
}

// ---- a run killed with its output half made leaves nothing ----

// Starts args in dir with the environment's extra variable, its streams on
// /dev/null; the program itself, not a shell.
pid_t Start(const std::string& dir, const std::vector<std::string>& args, const std::string& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The files of dir other than those named in `known` that pid holds open:
// its temporaries.
int Temporaries(pid_t pid, const std::string& dir, const std::set<std::string>& known) {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (ec || to.rfind(dir + "/", 0) != 0) continue;
    if (!known.count(to.substr(dir.size() + 1))) found.insert(to);
  }
  return static_cast<int>(found.size());
}

TEST_F(OutputSafetyTest, KilledRunLeavesThePreviousOutputAndNoTemporary) {
  if (!UnnamedTemporaries(dir_)) GTEST_SKIP() << "no O_TMPFILE here: a named temporary outlives a SIGKILL";
  ASSERT_EQ(mkfifo(Path("held.fifo").c_str(), 0600), 0);
  // Held open for reading and writing: the programs' reads of it wait.
  const int held = open(Path("held.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env;
    int temporaries;  // the outputs it makes
  };
  const Case cases[] = {
      {"Ostrel, reading its translate file", {kOstrel, "in.bin", "0.2", "19", "r", "held.fifo", "st.txt"}, "", 1},
      {"to-binary, reading its input", {kConvert, "to-binary", "--translate", "tr.txt", "held.fifo", "in.bin"}, "", 2},
      {"ostrel-view, reading its report", {kView, "held.fifo", "-o", "report.txt"}, "", 1},
      {"ostrel-mine, mining", {kMine, "-c", "1", "-t", "1", "-o", "in.txt", "x.bin"}, "OSTREL_MEMORY_LIMIT=400M", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("FrequentPatterns_r.txt", "an earlier report");
    const pid_t pid = Start(dir_, c.args, c.env);
    ASSERT_GT(pid, 0);
    const std::set<std::string> known{"held.fifo", "in.bin", "in.txt", "tr.txt", "st.txt", "x.bin", "report.txt",
                                      "error.tmp"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Temporaries(pid, dir_, known) < c.temporaries && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Temporaries(pid, dir_, known), c.temporaries);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ExpectInputsKept();
    EXPECT_EQ(ReadFile(Path("FrequentPatterns_r.txt")), "an earlier report");
    std::set<std::string> added = Added();
    added.erase("held.fifo");
    EXPECT_EQ(added, std::set<std::string>{"FrequentPatterns_r.txt"});
  }
  close(held);
}

// ---- a write past the file-size limit is a failed write ----

TEST_F(OutputSafetyTest, FileSizeLimitFailsTheWriteAndLeavesThePreviousOutput) {
  struct Case {
    const char* name;
    std::string command;
    std::string err;
    std::string output;  // "" for standard output
  };
  // 16 blocks of 512 bytes: the binary dataset is 20,000 bytes, the text,
  // the page and the patterns more.
  const Case cases[] = {
      {"to-binary", kConvert + " to-binary in.txt out.bin", "ostrel-convert: cannot write out.bin: File too large\n",
       "out.bin"},
      {"to-text", kConvert + " to-text in.bin > out.txt",
       "ostrel-convert: cannot write standard output: File too large\n", ""},
      {"ostrel-mine -o", kMine + " -s 0.05 -o out.txt in.txt", "ostrel-mine: cannot write out.txt: File too large\n",
       "out.txt"},
      {"ostrel-mine", kMine + " -s 0.05 in.txt > out.txt",
       "ostrel-mine: cannot write standard output: File too large\n", ""},
      {"ostrel-view", kView + " report.txt -o out.html", "ostrel-view: cannot write out.html: File too large\n",
       "out.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.output.empty()) Write(c.output, "previous");
    const RunResult r = Sh("ulimit -f 16; " + c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    if (!c.output.empty()) {
      EXPECT_EQ(ReadFile(Path(c.output)), "previous");
      EXPECT_EQ(Added(), std::set<std::string>{c.output});
      fs::remove(Path(c.output));
    } else {
      fs::remove(Path("out.txt"));
      EXPECT_EQ(Added(), std::set<std::string>{});
    }
  }
  ExpectInputsKept();
}

// ---- Ostrel: standard output is checked before the report is replaced ----

TEST_F(OutputSafetyTest, LostStandardOutputLeavesThePreviousReport) {
  struct Case {
    const char* name;
    std::string stdoutTo;  // a redirection, or "pipe" for a pipe nobody reads
    bool ignorePipe;
    int status;
  };
  const Case cases[] = {
      {"full device", ">/dev/full", false, 255},
      {"closed", ">&-", false, 255},
      {"pipe read by nobody, SIGPIPE ignored", "pipe", true, 255},
      {"pipe read by nobody", "pipe", false, 128 + SIGPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("FrequentPatterns_t.txt", "an earlier report");
    int status = 0;
    if (c.stdoutTo != "pipe") {
      status = Sh(kOstrel + " in.bin 0.05 19 t tr.txt st.txt " + c.stdoutTo).status;
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(127);
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        signal(SIGPIPE, c.ignorePipe ? SIG_IGN : SIG_DFL);
        execl(kOstrel.c_str(), kOstrel.c_str(), "in.bin", "0.05", "19", "t", "tr.txt", "st.txt", nullptr);
        _exit(127);
      }
      close(ends[0]);
      close(ends[1]);
      int w = 0;
      waitpid(pid, &w, 0);
      status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    }
    EXPECT_EQ(status, c.status);
    if (c.status == 255) {
      EXPECT_EQ(ReadFile(Path("error.tmp")), "Fail to write standard output\n");
    }
    EXPECT_EQ(ReadFile(Path("FrequentPatterns_t.txt")), "an earlier report");
    EXPECT_EQ(Added(), std::set<std::string>{"FrequentPatterns_t.txt"});
  }
  // With standard output whole, the same run replaces it.
  ASSERT_EQ(Sh(kOstrel + " in.bin 0.05 19 t tr.txt st.txt > /dev/null").status, 0);
  EXPECT_EQ(ReadFile(Path("FrequentPatterns_t.txt")).rfind("CLOSED\n", 0), 0u);
  ExpectInputsKept();
}

// ---- an output that cannot be made fails before any mining ----

TEST_F(OutputSafetyTest, OutputThatCannotBeMadeFailsBeforeMining) {
  // x.bin mined would end past the memory limit (status 255, its message).
  const std::string limit = "OSTREL_MEMORY_LIMIT=200M ";
  const std::string longType(300, 'x');
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string errorTmp;  // Ostrel's
    std::string err;       // the tools'
  };
  const Case cases[] = {
      {"a type naming a directory that does not exist", limit + kOstrel + " x.bin 0.5 29 a/b none none", 255,
       "Fail to open file FrequentPatterns_a/b.txt with mode w\n", ""},
      {"a type too long for a file name", limit + kOstrel + " x.bin 0.5 29 " + longType + " none none", 255,
       "Fail to open file FrequentPatterns_" + longType + ".txt with mode w\n", ""},
      {"ostrel-mine -o in a directory that does not exist", limit + kMine + " -c 1 -o no/out.txt x.bin", 1, "",
       "ostrel-mine: cannot create no/out.txt.tmp.PID: No such file or directory\n"},
      {"ostrel-mine -o too long a name", limit + kMine + " -c 1 -o " + longType + " x.bin", 1, "",
       "ostrel-mine: cannot create " + longType + ".tmp.PID: File name too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Sh(c.command);
    EXPECT_EQ(r.status, c.status);
    if (!c.errorTmp.empty()) {
      EXPECT_EQ(r.errorTmp, c.errorTmp);
      // The start-up lines, and nothing of the mining.
      EXPECT_EQ(r.out.find("seconds"), std::string::npos) << r.out;
    } else {
      std::string err = r.err;
      const std::size_t at = err.find(".tmp.");
      if (at != std::string::npos) err.replace(at + 5, err.find(':', at) - at - 5, "PID");
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(Added(), std::set<std::string>{});
  }
  ExpectInputsKept();
}

// ---- the writer itself, with either temporary ----

TEST(ReplacedFileTest, TargetIsReplacedOnlyOnCommitWithEitherTemporary) {
  const std::string dir = fs::canonical(testutil::ScratchDir()).string();
  const std::string target = dir + "/out.txt";
  for (const auto how : {ReplacedFile::Temporary::kUnnamedWherePossible, ReplacedFile::Temporary::kNamed}) {
    const bool named = how == ReplacedFile::Temporary::kNamed || !UnnamedTemporaries(dir);
    SCOPED_TRACE(named ? "named" : "unnamed");
    WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    const auto names = [&] {
      std::set<std::string> s;
      for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
      return s;
    };
    const std::string temp = "out.txt.tmp." + std::to_string(getpid());
    {
      // Dropped: the old file stays, and no temporary.
      ReplacedFile f;
      ASSERT_TRUE(f.Open(target, how));
      EXPECT_EQ(f.unnamed(), !named);
      ASSERT_EQ(write(f.fd(), "new", 3), 3);
      const std::set<std::string> during = named ? std::set<std::string>{"out.txt", temp} : std::set<std::string>{"out.txt"};
      EXPECT_EQ(names(), during);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});

    ReplacedFile f;
    ASSERT_TRUE(f.Open(target, how));
    ASSERT_EQ(write(f.fd(), "new", 3), 3);
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(ReadFile(target), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});

    // A named temporary goes with a process stopped by SIGTERM.
    const pid_t pid = fork();
    if (pid == 0) {
      static ReplacedFile stopped;
      if (!stopped.Open(target, how) || write(stopped.fd(), "half", 4) != 4) _exit(1);
      raise(SIGTERM);
      _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
  }
  fs::remove_all(dir);
}

TEST(ReplacedFileTest, SameFileFollowsLinksAndOutputsCompareByIdentity) {
  const std::string dir = fs::canonical(testutil::ScratchDir()).string();
  WriteFile(dir + "/a", "a");
  WriteFile(dir + "/b", "b");
  fs::create_symlink("a", dir + "/to-a");
  fs::create_hard_link(dir + "/a", dir + "/hard-a");
  fs::create_directory(dir + "/sub");
  EXPECT_TRUE(SameFile(dir + "/a", dir + "/to-a"));
  EXPECT_TRUE(SameFile(dir + "/hard-a", dir + "/sub/../a"));
  EXPECT_FALSE(SameFile(dir + "/a", dir + "/b"));
  EXPECT_FALSE(SameFile(dir + "/a", dir + "/missing"));
  const std::vector<std::string> inputs{dir + "/b", dir + "/hard-a"};
  EXPECT_EQ(InputAt(dir + "/to-a", inputs), &inputs[1]);
  EXPECT_EQ(InputAt(dir + "/b", {dir + "/a"}), nullptr);
  // Writing a device loses nothing.
  EXPECT_EQ(InputAt("/dev/null", {"/dev/null"}), nullptr);
  // Files still to be made: the same one through a dangling link, or two
  // spellings of one name.
  fs::create_symlink("new", dir + "/to-new");
  EXPECT_TRUE(SameOutput(dir + "/to-new", dir + "/sub/../new"));
  EXPECT_FALSE(SameOutput(dir + "/new", dir + "/other"));
  fs::remove_all(dir);
}

}  // namespace
