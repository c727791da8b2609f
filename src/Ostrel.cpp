#include "Ostrel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ClosedTree.h"
#include "Global.h"
#include "MiningPool.h"
#include "ProjDB.h"
#include "SideTables.h"
#include "StrictNumbers.h"

namespace {

const char kUsage[] =
    "Usage: Ostrel <filename> <support> <itemcount> <type> <translateFile> <structureFile>";

// The largest item count whose item slots (count + 1) still fit an int.
constexpr std::int64_t kMaxItemCount = 2147483646;

[[noreturn]] void UsagePath() {
  gpErrFile = file_open("error.tmp", "w");
  std::fprintf(gpErrFile, "%s\n", kUsage);
  std::fclose(gpErrFile);
  gpErrFile = nullptr;
  std::printf("%s\n", kUsage);
  Fatal(-1);
}

// A refused argument ends the run before start-up, as any fatal message does.
[[noreturn]] void RefuseArgument(const char* format, const char* argument) {
  gpErrFile = file_open("error.tmp", "w");
  FatalMessage(-1, format, argument);
}

// Converts a token as strtol base 10 does; text that holds NUL bytes is read
// up to the first one. Tokens of up to nine digits, nearly all of them, are
// converted in place; the others go through strtol on a copy in scratch.
int TokenToInt(std::string_view token, std::string* scratch) {
  if (!token.empty() && token.size() <= 9) {
    int value = 0;
    std::size_t i = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) value = value * 10 + (token[i] - '0');
    if (i == token.size()) return value;
  }
  scratch->assign(token);
  return static_cast<int>(std::strtol(scratch->c_str(), nullptr, 10));
}

// The whole of a file, or false when it cannot be opened. A read error ends
// the text where it happens, as reading line by line would. A regular file is
// read into a buffer of its size, in one go.
bool ReadWholeFile(const char* path, PageBuffer* text) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text->Room(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    char* room = text->Room(1);
    const ssize_t got = read(fd, room, text->Spare());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text->Commit(static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

// Calls line(text) for each line of text, without its '\n': a last line
// without one counts, an empty text has no line.
template <typename Line>
void ForEachLine(std::string_view text, Line line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// A translate line's id token and label (spaces not yet turned into '-'), or
// false for a line that lacks either.
bool SplitTranslateLine(std::string_view line, std::string_view* id, std::string_view* label) {
  const std::size_t idStart = line.find_first_not_of('\t');
  if (idStart == std::string_view::npos) return false;
  const std::size_t idEnd = line.find('\t', idStart);
  if (idEnd == std::string_view::npos) return false;  // an id without a label
  const std::size_t labelStart = line.find_first_not_of('\t', idEnd);
  if (labelStart == std::string_view::npos) return false;
  const std::size_t labelEnd = line.find('\t', labelStart);
  *id = line.substr(idStart, idEnd - idStart);
  *label = line.substr(labelStart, labelEnd == std::string_view::npos ? std::string_view::npos
                                                                      : labelEnd - labelStart);
  return true;
}

}  // namespace

void ReadTranslateFile(const char* path) {
  auto lines = std::make_shared<LabelLines>();
  PageBuffer text;
  if (ReadWholeFile(path, &text)) {
    // A first pass sizes the pool and the line arrays: each is allocated once,
    // with no slack and no large block released on the way (see PageBuffer).
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::string_view id;
    std::string_view raw;
    ForEachLine(text.view(), [&](std::string_view line) {
      if (!SplitTranslateLine(line, &id, &raw)) return;
      ++count;
      bytes += raw.size();
    });
    lines->Reserve(count, bytes);
    std::string label;
    std::string scratch;
    ForEachLine(text.view(), [&](std::string_view line) {
      if (!SplitTranslateLine(line, &id, &raw)) return;
      label.assign(raw);
      for (char& c : label) {
        if (c == ' ') c = '-';
      }
      lines->Add(TokenToInt(id, &scratch), label);
    });
  }
  // Both tables read the same lines: each keeps the first line of its key.
  delete dico;
  dico = new LabelDictionary(lines);
  delete dicoInvers;
  dicoInvers = new LabelIndex(lines);
}

void ReadStructureFile(const char* path) {
  StructureTable::Builder lists;
  PageBuffer text;
  if (ReadWholeFile(path, &text)) {
    bool header = true;  // the first line is a header
    std::string scratch;
    ForEachLine(text.view(), [&](std::string_view line) {
      if (header) {
        header = false;
        return;
      }
      if (line.empty()) return;
      std::size_t pos = 0;
      while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) break;
        std::size_t stop = line.find(' ', start);
        if (stop == std::string_view::npos) stop = line.size();
        lists.Add(TokenToInt(line.substr(start, stop - start), &scratch));
        pos = stop;
      }
      lists.EndList();
    });
  }
  delete structMeasure;
  structMeasure = new StructureTable(lists.Finish());
}

void InitApp(const char* filename, double support, int itemcount) {
  CreateTimers(3);
  gN_ITEMS = itemcount + 1;
  gpErrFile = file_open("error.tmp", "w");
  const long long size = InitProjDB(filename);
  gpStatusFile = stdout;
  gpResultFile = stdout;
  InitTree();
  std::fprintf(gpStatusFile, "Ostrel: A sequential pattern mining algorithm (pseudo projection).\n");
  std::fprintf(gpStatusFile, "Data set (%.3f MB): %s\n", static_cast<double>(size) / 1048576.0, filename);
  std::fprintf(gpStatusFile, "# of items: %d\n", itemcount);
  std::fprintf(gpStatusFile, "Support threshold: %.3f%%\n", support * 100);
  std::fprintf(gpStatusFile, "-----------------------\n");
}

void CloseApp() {
  DeleteTimers();
  FreeMiningScratch();
  CloseProjDB();
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
}

PROJ_DB* ProjectExtensions(PROJ_DB* db, int* count) {
  PROJ_DB* children = make_projdb_from_projected_db(db, count);
  for (int i = 0; i < *count; ++i) {
    if (gSUP > children[i].m_nSupport) {
      clean_projcted_db(&children[i]);
    } else {
      ++n_proj_db;
    }
  }
  return children;
}

void MineExtensions(PROJ_DB* children, int count) {
  for (int i = 0; i < count; ++i) {
    if (gSUP > children[i].m_nSupport) {
      addSequence(&children[i], &currentLevel);
      currentLevel = currentLevel->Parent;
    } else {
      PrefixSpan(&children[i]);
    }
  }
}

void PrefixSpan(PROJ_DB* db) {
  addSequence(db, &currentLevel);
  int count = 0;
  PROJ_DB* children = ProjectExtensions(db, &count);
  if (count > 0) {
    MineExtensions(children, count);
    FreeChildren(children, count);
  }
  currentLevel = currentLevel->Parent;
}

void MiningPass(double support) {
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(support, &count);
  if (count > 0) {
    // Small patterns first, so that only the large projections stay held.
    for (int i = 0; i < count; ++i) {
      if (gSUP > first[i].m_nSupport) {
        addSequence(&first[i], &currentLevel);
        currentLevel = currentLevel->Parent;
        clean_projcted_db(&first[i]);
      } else {
        ++n_proj_db;
      }
    }
    ExtendLargeRecords(first, count, MiningThreads());
    FreeChildren(first, count);
  }

  std::fprintf(gpResultFile, "%.3f seconds (Total running time)\n", static_cast<double>(GetTimeDiff(0)));
  for (int k = 1; k < gMAX_PAT_LEN && gnArrLargeCount[k] > 0; ++k) {
    std::fprintf(gpResultFile, "Large %d : %d\n", k, gnArrLargeCount[k]);
    gnArrLargeCount[0] += gnArrLargeCount[k];
  }
  std::fprintf(gpResultFile, "Total of %d large items.\n", gnArrLargeCount[0]);
  std::fprintf(gpResultFile, "# of projected datasets: %d\n", n_proj_db);
  std::fprintf(gpResultFile, "Maximum memory usage: %.3fMB\n", static_cast<double>(n_max_mem) / 1048576.0);
}

int OstrelMain(int argc, char** argv) {
  ResetRunState();
  if (argc != 7) UsagePath();
  gettimeofday(&gRunStart, nullptr);

  std::int64_t itemcount = 0;
  if (!ReadWholeNumber(argv[3], 0, kMaxItemCount, &itemcount)) {
    RefuseArgument("Invalid item count '%s': must be between 0 and 2147483646.\n", argv[3]);
  }
  double support = 0;
  if (!ReadDecimal(argv[2], &support) || !(support > 0)) {
    RefuseArgument("Invalid support threshold '%s': must be a number greater than 0.\n", argv[2]);
  }

  if (MiningThreads() == 0) {
    RefuseArgument("Invalid OSTREL_THREADS '%s': must be a whole number from 1 to 1024.\n",
                   std::getenv("OSTREL_THREADS"));
  }
  if (!StartMemoryCeiling()) {
    RefuseArgument("Invalid OSTREL_MEMORY_LIMIT '%s': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit).\n",
                   std::getenv("OSTREL_MEMORY_LIMIT"));
  }
  // A threshold within the snap of a whole count is the count itself, so only
  // a support past 1 by more than that is out of reach.
  if (support > 1 && SnapThreshold(support) > 1) {
    std::fprintf(stderr,
                 "Warning: support threshold '%s' is a fraction of the sequences and above 1: no pattern can "
                 "reach it.\n",
                 argv[2]);
  }

  InitApp(argv[1], support, static_cast<int>(itemcount));
  StartTimer(0);
  typeMatch = argv[4];

  ReadTranslateFile(argv[5]);
  ReadStructureFile(argv[6]);

  MiningPass(support);

  for (TreeNode* k : root->Children) closed_maxPruning(k, root);

  WriteReport();

  std::fprintf(gpResultFile, "%.3f seconds (Total running time after sort, and output.)\n",
               static_cast<double>(GetTimeDiff(0)));
  CheckStandardOutput();
  CloseApp();
  return 0;
}
