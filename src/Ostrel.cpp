#include "Ostrel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ClosedTree.h"
#include "Global.h"
#include "ProjDB.h"

namespace {

const char kUsage[] =
    "Usage: Ostrel <filename> <support> <itemcount> <type> <translateFile> <structureFile>";

// The largest item count whose item slots (count + 1) still fit an int.
constexpr long kMaxItemCount = 2147483646L;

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
// up to the first one.
int TokenToInt(const std::string& token) {
  return static_cast<int>(std::strtol(token.c_str(), nullptr, 10));
}

// The whole of a file, or false when it cannot be opened. A read error ends
// the text where it happens, as reading line by line would.
bool ReadWholeFile(const char* path, std::string* text) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  text->clear();
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text->append(chunk, got);
  std::fclose(f);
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

}  // namespace

void ReadTranslateFile(const char* path) {
  if (!dico) dico = new std::map<int, std::string>;
  if (!dicoInvers) dicoInvers = new std::map<std::string, int>;
  std::string text;
  if (!ReadWholeFile(path, &text)) return;
  std::string token;
  std::string label;
  ForEachLine(text, [&](std::string_view line) {
    const std::size_t idStart = line.find_first_not_of('\t');
    if (idStart == std::string_view::npos) return;
    const std::size_t idEnd = line.find('\t', idStart);
    if (idEnd == std::string_view::npos) return;  // an id without a label
    const std::size_t labelStart = line.find_first_not_of('\t', idEnd);
    if (labelStart == std::string_view::npos) return;
    const std::size_t labelEnd = line.find('\t', labelStart);
    label.assign(line.substr(labelStart, labelEnd == std::string_view::npos ? std::string_view::npos
                                                                              : labelEnd - labelStart));
    for (char& c : label) {
      if (c == ' ') c = '-';
    }
    token.assign(line.substr(idStart, idEnd - idStart));
    const int id = TokenToInt(token);
    // Ids usually come in ascending order: the hint makes those insertions
    // constant time, and is only a hint otherwise.
    dico->emplace_hint(dico->end(), id, label);
    dicoInvers->emplace(label, id);
  });
}

void ReadStructureFile(const char* path) {
  if (!structMeasure) structMeasure = new std::map<int, std::vector<int>>;
  std::string text;
  if (!ReadWholeFile(path, &text)) return;
  bool header = true;  // the first line is a header
  int number = 1;
  std::vector<int> list;
  std::string token;
  ForEachLine(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (line.empty()) return;
    list.clear();
    std::size_t pos = 0;
    while (pos < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', pos);
      if (start == std::string_view::npos) break;
      std::size_t stop = line.find(' ', start);
      if (stop == std::string_view::npos) stop = line.size();
      token.assign(line.substr(start, stop - start));
      list.push_back(TokenToInt(token));
      pos = stop;
    }
    structMeasure->emplace_hint(structMeasure->end(), number++, list);
  });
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

void PrefixSpan(PROJ_DB* db) {
  addSequence(db, &currentLevel);
  int count = 0;
  PROJ_DB* children = make_projdb_from_projected_db(db, &count);
  if (count > 0) {
    for (int i = 0; i < count; ++i) {
      if (gSUP > children[i].m_nSupport) {
        clean_projcted_db(&children[i]);
      } else {
        ++n_proj_db;
      }
    }
    for (int i = 0; i < count; ++i) {
      if (gSUP > children[i].m_nSupport) {
        addSequence(&children[i], &currentLevel);
        currentLevel = currentLevel->Parent;
      } else {
        PrefixSpan(&children[i]);
      }
    }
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
    for (int i = 0; i < count; ++i) {
      if (!(gSUP > first[i].m_nSupport)) PrefixSpan(&first[i]);
    }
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

  const long itemcount = std::strtol(argv[3], nullptr, 10);
  if (itemcount < 0 || itemcount > kMaxItemCount) {
    RefuseArgument("Invalid item count '%s': must be between 0 and 2147483646.\n", argv[3]);
  }
  const double support = std::strtod(argv[2], nullptr);
  if (!(support > 0)) {
    RefuseArgument("Invalid support threshold '%s': must be a number greater than 0.\n", argv[2]);
  }

  InitApp(argv[1], support, static_cast<int>(itemcount));
  StartTimer(0);
  typeMatch = argv[4];

  ReadTranslateFile(argv[5]);
  ReadStructureFile(argv[6]);

  MiningPass(std::strtod(argv[2], nullptr));

  for (TreeNode* k : root->Children) closed_maxPruning(k, root);

  WriteReport();

  std::fprintf(gpResultFile, "%.3f seconds (Total running time after sort, and output.)\n",
               static_cast<double>(GetTimeDiff(0)));
  CloseApp();
  return 0;
}
