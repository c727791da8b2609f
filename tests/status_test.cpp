// The library's readers and writers give their failures back as a Status and
// leave nothing behind: each table of bad inputs is read in one process, each
// bad case followed by a good one that must then give the right result, as a
// caller that goes on after an error would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tree/ClosedTree.h"
#include "base/Clocks.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "project/ProjDB.h"
#include "report/Report.h"
#include "report/ReportWriter.h"
#include "data/SideFiles.h"
#include "base/Status.h"
#include "TestUtil.h"

using testutil::Str;

namespace {

const char kNotAnInt[] = "is not an integer from -2147483648 to 2147483647";

TEST(Status, CodesMessagesAndExitStatuses) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  const Status formatted = Status::Format(StatusCode::kIo, "Fail to open file %s with mode %s\n", "a b", "r");
  EXPECT_FALSE(formatted.ok());
  EXPECT_EQ(formatted.code(), StatusCode::kIo);
  EXPECT_EQ(formatted.message(), "Fail to open file a b with mode r\n");
  // A long message is not cut at any fixed size.
  const std::string path(5000, 'p');
  EXPECT_EQ(Status::Format(StatusCode::kIo, "%s\n", path.c_str()).message(), path + "\n");
  EXPECT_EQ(formatted.WithLine("why"), Status(StatusCode::kIo, "Fail to open file a b with mode r\nwhy\n"));

  const struct {
    StatusCode code;
    int exit;
  } exits[] = {{StatusCode::kOk, 0},           {StatusCode::kBadInput, 1},    {StatusCode::kUsage, 255},
               {StatusCode::kIo, 255},         {StatusCode::kOutOfMemory, 255}, {StatusCode::kMemoryLimit, 255},
               {StatusCode::kCancelled, 255}};
  for (const auto& e : exits) EXPECT_EQ(ExitStatusOf(e.code), e.exit) << static_cast<int>(e.code);
}

// The dataset's view: every refusal names the file and closes what it
// opened; the good dataset read after it is mapped whole.
TEST(StatusOfReaders, DatasetViewRefusesThenReadsAGoodOne) {
  const std::string dir = testutil::ScratchDir();
  const std::string good = dir + "/good.bin";
  testutil::WriteDataset(good, {1, -1, 2, -1, -2, 2, -1, -2});  // 32 bytes, items up to 2
  const std::vector<int> sound = {1, -1, -2};
  struct Case {
    const char* name;
    std::string bytes;  // the file's; "DIR" for a directory, "NONE" for no file
    StatusCode code;
    std::string message;  // with the path for "P"
  };
  const std::vector<Case> cases = {
      {"missing", "NONE", StatusCode::kBadInput, "Failed to open memory file 'P'.\nNo such file or directory\n"},
      {"directory", "DIR", StatusCode::kBadInput, "Failed to open memory file 'P'.\nNot a regular file\n"},
      {"empty", "", StatusCode::kBadInput, "Failed to create view of memory map-file.\nInvalid argument\n"},
      {"item", testutil::ToBytes({5, -1, -2}), StatusCode::kBadInput,
       "Invalid data set 'P': item 5 is greater than the item count 2 at int 0.\n"},
      {"end", testutil::ToBytes({1, -1}), StatusCode::kBadInput,
       "Invalid data set 'P': data does not end with a sequence end at int 1.\n"},
      {"odd", testutil::ToBytes(sound) + "x", StatusCode::kBadInput,
       "Invalid data set 'P': size of 13 bytes is not a multiple of 4 at int 3.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    if (c.bytes == "DIR") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (c.bytes != "NONE") {
      testutil::WriteFile(path, c.bytes);
    }
    std::string expected = c.message;
    if (const std::size_t at = expected.find("'P'"); at != std::string::npos) expected.replace(at + 1, 1, path);
    long long size = -1;
    mem_map* view = reinterpret_cast<mem_map*>(&size);  // anything but null
    const Status refused = InitProjDB(path.c_str(), 3, &view, &size);
    EXPECT_EQ(refused, Status(c.code, expected));
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(size, 0);

    ASSERT_TRUE(InitProjDB(good.c_str(), 3, &view, &size).ok());
    EXPECT_EQ(size, 32);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetLastAddrOfMap(view) - GetStartOfMap(view), 8);
    EXPECT_EQ(GetStartOfMap(view)[2], 2);
    CloseMemMap(&view);
  }
  std::filesystem::remove_all(dir);
}

// The side files: a refusal keeps the tables of the reading before it, and
// the good file read next replaces them. Read alone and beside the mining.
TEST(StatusOfReaders, SideFilesRefuseThenReadGoodOnes) {
  const std::string dir = testutil::ScratchDir();
  const std::string translate = dir + "/good.trans";
  const std::string structure = dir + "/good.struct";
  testutil::WriteFile(translate, "1\tone\n2\ttwo words\n");
  testutil::WriteFile(structure, "header\n3 4\n5\n");
  ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0700), 0);
  SideFileTables tables;
  std::string warnings;
  ASSERT_TRUE(ReadTranslateFile(translate.c_str(), &tables, &warnings).ok());
  ASSERT_TRUE(ReadStructureFile(structure.c_str(), &tables, &warnings).ok());
  EXPECT_EQ(warnings, "");

  struct Case {
    const char* name;
    bool isTranslate;
    const char* text;  // null: the directory
    StatusCode code;
    std::string message;
  };
  const std::string adir = dir + "/adir";
  const std::vector<Case> cases = {
      {"translate dir", true, nullptr, StatusCode::kIo, Str("Fail to open file ", adir, " with mode r\n")},
      {"translate id", true, "1\tone\nx\tbad\n", StatusCode::kBadInput,
       Str("Invalid translate file 'P': id 'x' ", kNotAnInt, " at line 2.\n")},
      {"translate range", true, "4294967296\tbig\n", StatusCode::kBadInput,
       Str("Invalid translate file 'P': id '4294967296' ", kNotAnInt, " at line 1.\n")},
      {"structure dir", false, nullptr, StatusCode::kIo, Str("Fail to open file ", adir, " with mode r\n")},
      {"structure value", false, "header\n1 2\n3 y\n", StatusCode::kBadInput,
       Str("Invalid structure file 'P': value 'y' ", kNotAnInt, " at line 3.\n")},
  };
  const auto expectGoodTables = [&] {
    EXPECT_EQ(tables.dico.Find(2), "two-words");
    EXPECT_EQ(tables.dicoInvers.Find("one"), 1);
    const std::optional<StructureList> first = tables.structMeasure.Find(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::vector<int>(first->begin(), first->end()), (std::vector<int>{3, 4}));
    EXPECT_FALSE(tables.structMeasure.Find(3).has_value());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = adir;
    if (c.text) {
      path = dir + "/bad";
      testutil::WriteFile(path, c.text);
    }
    std::string expected = c.message;
    if (const std::size_t at = expected.find("'P'"); at != std::string::npos) expected.replace(at + 1, 1, path);
    const Status refused = c.isTranslate ? ReadTranslateFile(path.c_str(), &tables, &warnings)
                                         : ReadStructureFile(path.c_str(), &tables, &warnings);
    EXPECT_EQ(refused, Status(c.code, expected));
    EXPECT_EQ(warnings, "");
    expectGoodTables();

    // Beside the mining: the status comes back from the finish, and once to
    // the fault's hook on the reading thread.
    static Status hooked;
    static int hooks;
    hooked = Status();
    hooks = 0;
    {
      SideFilesReading reading;
      reading.Start(c.isTranslate ? path.c_str() : translate.c_str(), c.isTranslate ? structure.c_str() : path.c_str(),
                    &tables, {nullptr, [](const Status& s) {
                                hooked = s;
                                ++hooks;
                              }});
      EXPECT_EQ(reading.Finish(), Status(c.code, expected));
      EXPECT_EQ(hooks, 1);
      EXPECT_EQ(hooked, Status(c.code, expected));
      expectGoodTables();

      reading.Start(translate.c_str(), structure.c_str(), &tables);
      EXPECT_TRUE(reading.Finish().ok());
      EXPECT_EQ(reading.warnings(), "");
      expectGoodTables();
    }
  }
  std::filesystem::remove_all(dir);
}

// The reading beside the mining hands each file's warnings to its hook on
// the reading thread, translate file first, before a fault of the
// structure file; warnings() has them all. Nothing is printed.
TEST(StatusOfReaders, SideFilesReadingHandsOnItsWarnings) {
  const std::string dir = testutil::ScratchDir();
  const std::string odd = dir + "/odd.trans";
  const std::string bad = dir + "/bad.struct";
  const std::string absent = dir + "/absent";
  testutil::WriteFile(odd, "1\tone\n2\n");
  testutil::WriteFile(bad, "h\n3 1\nz\n");
  const std::string oddWarning =
      Str("Warning: translate file '", odd, "': line 2 has no id or no label and is skipped (1 such lines).\n");
  const std::string absentWarning =
      Str("Warning: structure file '", absent, "' does not exist; it is read as an empty file.\n");
  static std::string heard;
  static std::string faulted;
  heard.clear();
  faulted.clear();
  const SideReadingHooks hooks{[](const std::string& w) { heard += "[" + w + "]"; },
                               [](const Status& s) { faulted = s.message(); }};
  SideFileTables tables;
  SideFilesReading reading;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  reading.Start(odd.c_str(), absent.c_str(), &tables, hooks);
  EXPECT_TRUE(reading.Finish().ok());
  EXPECT_EQ(heard, "[" + oddWarning + "][" + absentWarning + "]");
  EXPECT_EQ(reading.warnings(), oddWarning + absentWarning);
  EXPECT_EQ(faulted, "");
  EXPECT_EQ(tables.dico.Find(1), "one");

  heard.clear();
  reading.Start(odd.c_str(), bad.c_str(), &tables, hooks);
  EXPECT_EQ(reading.Finish().code(), StatusCode::kBadInput);
  EXPECT_EQ(heard, "[" + oddWarning + "]");
  EXPECT_EQ(faulted, Str("Invalid structure file '", bad, "': value 'z' ", kNotAnInt, " at line 3.\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::filesystem::remove_all(dir);
}

// The report's writer: a write refused at the first flush or at the close
// gives "Fail to write file <name>" and writes nothing more; a writer on a
// good file then writes every byte.
TEST(StatusOfWriters, ReportWriterKeepsTheFirstFailure) {
  const std::string dir = testutil::ScratchDir();
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* name;
    std::size_t lines;  // of 100 bytes, written in place
    bool bigAppend;
  };
  const Case cases[] = {{"buffered only", 3, false}, {"many lines", 20000, false}, {"one large block", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writeAll = [&](ReportWriter& out) {
      out.Append("CLOSED\n");
      for (std::size_t i = 0; i < c.lines; ++i) {
        char* at = out.Room(100);
        std::fill(at, at + 99, 'l');
        at[99] = '\n';
        out.Commit(at + 100);
      }
      if (c.bigAppend) out.Append(big);
    };
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ReportWriter failing(full, "the report");
    writeAll(failing);
    EXPECT_EQ(failing.Close(), Status(StatusCode::kIo, "Fail to write file the report\n"));
    EXPECT_FALSE(failing.ok());

    const std::string path = dir + "/good.txt";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ReportWriter writer(file, path);
    writeAll(writer);
    EXPECT_TRUE(writer.Close().ok());
    EXPECT_EQ(testutil::ReadFile(path).size(), 7 + 100 * c.lines + (c.bigAppend ? big.size() : 0));
  }
  std::filesystem::remove_all(dir);
}

// The whole report: a name that cannot be made, one that is an input, a
// file that cannot be written; then the report of the same tree is written
// and put in place, and no temporary is left. A report destroyed before its
// commit leaves the old one.
TEST(StatusOfWriters, ReportRefusedThenWritten) {
  const std::string dir = testutil::ScratchDir();
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ASSERT_EQ(symlink("/dev/full", "FrequentPatterns_full.txt"), 0);
  testutil::WriteFile("FrequentPatterns_input.txt", "old\n");
  testutil::WriteFile("FrequentPatterns_kept.txt", "old\n");
  ResetRunState();
  const SideFileTables sides;
  PatternTree tree;

  struct Case {
    const char* type;
    bool openFirst;
    std::vector<std::string> inputs;
    std::string message;
  };
  const Case cases[] = {
      {"nodir/x", false, {}, "Fail to open file FrequentPatterns_nodir/x.txt with mode w\n"},
      {"nodir/x", true, {}, "Fail to open file FrequentPatterns_nodir/x.txt with mode w\n"},
      {"input", true, {"data.bin", "./FrequentPatterns_input.txt"},
       "Fail to open file FrequentPatterns_input.txt with mode w\n"},
      {"full", false, {}, "Fail to write file FrequentPatterns_full.txt\n"},
      {"full", true, {}, "Fail to write file FrequentPatterns_full.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Str(c.type, c.openFirst ? " opened first" : ""));
    ReportSettings settings;
    settings.typeMatch = c.type;
    settings.inputs = c.inputs;
    ReportSummary figures;
    Status status;
    if (c.openFirst) {
      PatternReport report;
      status = report.Open(settings);
      if (status.ok()) status = report.Write(tree, sides, nullptr, &figures);
      // A report that failed has nothing to put in place.
      if (!status.ok()) {
        EXPECT_EQ(report.Commit(), Status(StatusCode::kIo, "Fail to write file " + report.path() + "\n"));
      }
    } else {
      status = WriteReportFile(tree, sides, settings, nullptr, &figures);
    }
    EXPECT_EQ(status, Status(StatusCode::kIo, c.message));
    EXPECT_EQ(testutil::ReadFile("FrequentPatterns_input.txt"), "old\n");

    settings.typeMatch = "good";
    settings.inputs = {"data.bin"};
    std::filesystem::remove("FrequentPatterns_good.txt");
    PatternReport report;
    ASSERT_TRUE(report.Open(settings).ok());
    ASSERT_TRUE(report.Write(tree, sides, nullptr, &figures).ok());
    EXPECT_FALSE(testutil::FileExists("FrequentPatterns_good.txt"));
    ASSERT_TRUE(report.Commit().ok());
    const std::string written = testutil::ReadFile("FrequentPatterns_good.txt");
    EXPECT_EQ(written.rfind("CLOSED\nTotal:", 0), 0u) << written;
    EXPECT_NE(written.find("\tPatterns:0\t"), std::string::npos) << written;

    settings.typeMatch = "kept";
    {
      PatternReport dropped;
      ASSERT_TRUE(dropped.Open(settings).ok());
      ASSERT_TRUE(dropped.Write(tree, sides, nullptr, &figures).ok());
    }
    EXPECT_EQ(testutil::ReadFile("FrequentPatterns_kept.txt"), "old\n");
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"FrequentPatterns_full.txt", "FrequentPatterns_good.txt",
                                            "FrequentPatterns_input.txt", "FrequentPatterns_kept.txt"}));
  std::filesystem::current_path(back);
  std::filesystem::remove_all(dir);
}

}  // namespace
