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
#include "base/Global.h"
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
    gN_ITEMS = 3;
    long long size = -1;
    const Status refused = InitProjDB(path.c_str(), &size);
    EXPECT_EQ(refused, Status(c.code, expected));
    EXPECT_EQ(pDatasetMemMap, nullptr);
    EXPECT_EQ(size, 0);

    ASSERT_TRUE(InitProjDB(good.c_str(), &size).ok());
    EXPECT_EQ(size, 32);
    ASSERT_NE(pDatasetMemMap, nullptr);
    EXPECT_EQ(GetLastAddrOfMap(pDatasetMemMap) - GetStartOfMap(pDatasetMemMap), 8);
    EXPECT_EQ(GetStartOfMap(pDatasetMemMap)[2], 2);
    CloseProjDB();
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
  ResetSideFiles();
  ASSERT_TRUE(ReadTranslateFile(translate.c_str()).ok());
  ASSERT_TRUE(ReadStructureFile(structure.c_str()).ok());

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
    ASSERT_NE(dico, nullptr);
    ASSERT_NE(structMeasure, nullptr);
    EXPECT_EQ(dico->Find(2), "two-words");
    EXPECT_EQ(dicoInvers->Find("one"), 1);
    const std::optional<StructureList> first = structMeasure->Find(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::vector<int>(first->begin(), first->end()), (std::vector<int>{3, 4}));
    EXPECT_FALSE(structMeasure->Find(3).has_value());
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
    const Status refused = c.isTranslate ? ReadTranslateFile(path.c_str()) : ReadStructureFile(path.c_str());
    EXPECT_EQ(refused, Status(c.code, expected));
    expectGoodTables();

    // Beside the mining: the status comes back from the finish, and once to
    // the fault's hook on the reading thread.
    static Status hooked;
    static int hooks;
    hooked = Status();
    hooks = 0;
    StartReadingSideFiles(c.isTranslate ? path.c_str() : translate.c_str(),
                          c.isTranslate ? structure.c_str() : path.c_str(), [](const Status& s) {
                            hooked = s;
                            ++hooks;
                          });
    EXPECT_EQ(FinishReadingSideFiles(), Status(c.code, expected));
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(hooked, Status(c.code, expected));
    expectGoodTables();

    StartReadingSideFiles(translate.c_str(), structure.c_str());
    EXPECT_TRUE(FinishReadingSideFiles().ok());
    expectGoodTables();
  }
  ResetSideFiles();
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
// and put in place, and no temporary is left.
TEST(StatusOfWriters, ReportRefusedThenWritten) {
  const std::string dir = testutil::ScratchDir();
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ASSERT_EQ(symlink("/dev/full", "FrequentPatterns_full.txt"), 0);
  testutil::WriteFile("FrequentPatterns_input.txt", "old\n");
  EXPECT_TRUE(ReadTranslateFile("absent").ok());
  EXPECT_TRUE(ReadStructureFile("absent").ok());
  FILE* sink = std::fopen("/dev/null", "w");
  ResetRunState();
  gpResultFile = sink;
  const timeval runStart = WallNow();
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
    typeMatch = c.type;
    const Status status = c.openFirst ? OpenReport(c.inputs) : WriteReport(tree, runStart);
    if (c.openFirst && status.ok()) {
      EXPECT_EQ(WriteReport(tree, runStart), Status(StatusCode::kIo, c.message));
    } else {
      EXPECT_EQ(status, Status(StatusCode::kIo, c.message));
    }
    EXPECT_EQ(testutil::ReadFile("FrequentPatterns_input.txt"), "old\n");

    typeMatch = "good";
    std::filesystem::remove("FrequentPatterns_good.txt");
    ASSERT_TRUE(OpenReport({"data.bin"}).ok());
    ASSERT_TRUE(WriteReport(tree, runStart, nullptr, false).ok());
    EXPECT_FALSE(testutil::FileExists("FrequentPatterns_good.txt"));
    ASSERT_TRUE(CommitReport().ok());
    const std::string report = testutil::ReadFile("FrequentPatterns_good.txt");
    EXPECT_EQ(report.rfind("CLOSED\nTotal:", 0), 0u) << report;
    EXPECT_NE(report.find("\tPatterns:0\t"), std::string::npos) << report;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"FrequentPatterns_full.txt", "FrequentPatterns_good.txt",
                                            "FrequentPatterns_input.txt"}));
  ResetSideFiles();
  std::fclose(sink);
  gpResultFile = nullptr;
  std::filesystem::current_path(back);
  std::filesystem::remove_all(dir);
}

}  // namespace
