/*
 * Gives fuzz targets a scratch directory, plain file access and a hard stop, and copies the side
 * tables into standard containers. The directory is made on first use and kept in one static
 * string that the other helpers reach through ScratchDir. A failed check ends in Fail, which does
 * not return, so the code after it can rely on the check. The table copies also test each table
 * against itself: what the walk yields must be found by lookup, and chosen absent keys must not
 * be.
 */
#include "FuzzUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/SideTables.h"

namespace fuzzutil {

namespace {

std::string gScratch;

void RemoveScratch() {
  // The error_code overload reports a failed removal here instead of throwing out of an exit
  // handler.
  std::error_code ec;
  if (!gScratch.empty()) std::filesystem::remove_all(gScratch, ec);
}

}  // namespace

const std::string& ScratchDir() {
  if (!gScratch.empty()) return gScratch;
  struct stat st;
  const char* env = std::getenv("TMPDIR");
  std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                     : env && *env                                   ? env
                                                                      : "/tmp";
  std::string templ = base + "/ostrel-fuzz-XXXXXX";
  // mkdtemp writes the final name over the X's in place, hence the mutable buffer.
  if (!mkdtemp(templ.data())) Fail("cannot create a scratch directory under " + base);
  gScratch = templ;
  std::atexit(RemoveScratch);
  return gScratch;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot create " + path);
  // Empty input skips the write but still leaves an empty file.
  if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("cannot write " + path);
  // Buffered bytes may reach the file only here, so a full disk can first show up at the close.
  if (std::fclose(f) != 0) Fail("cannot close " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One stream is shared by all callers, so none of them may close it.
FILE* DevNull() {
  static FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) Fail("cannot open /dev/null");
  return sink;
}

int EnterScratchDir() {
  const int saved = open(".", O_RDONLY | O_DIRECTORY);
  if (saved < 0 || chdir(ScratchDir().c_str()) != 0) Fail("cannot enter the scratch directory");
  return saved;
}

void LeaveScratchDir(int saved) {
  if (fchdir(saved) != 0) Fail("cannot return from the scratch directory");
  close(saved);
}

void Fail(const std::string& what) {
  // abort need not flush open streams, so pending output is written first.
  std::fflush(nullptr);
  std::fprintf(stderr, "\n==== oracle failure ====\n%s\n", what.c_str());
  std::abort();
}

std::map<int, std::string> LabelsById(const LabelDictionary& table) {
  std::map<int, std::string> out;
  for (const auto& [id, label] : table) {
    // Ids must strictly ascend: after 5, both 4 and a second 5 fail.
    if (!out.empty() && out.rbegin()->first >= id) Fail("dico walks id " + std::to_string(id) + " out of order");
    const auto found = table.Find(id);
    if (!found || *found != label) Fail("dico's lookup of id " + std::to_string(id) + " differs from its walk");
    out.emplace(id, label);
  }
  // Neighbours of held ids are the likeliest false hits. Ids 4 and 5 propose 3, 5, 4 and 6; the
  // held ones are passed over below, and 3 and 6 must miss. The guards keep the steps from
  // overflowing.
  std::vector<int> missing{INT_MIN, 0, INT_MAX};
  for (const auto& [id, label] : out) {
    if (id > INT_MIN) missing.push_back(id - 1);
    if (id < INT_MAX) missing.push_back(id + 1);
  }
  for (int id : missing) {
    if (!out.count(id) && table.Find(id)) Fail("dico finds id " + std::to_string(id) + ", which it does not hold");
  }
  return out;
}

std::map<std::string, int> IdsByLabel(const LabelIndex& table) {
  std::map<std::string, int> out;
  for (const auto& [label, id] : table) {
    const std::string key(label);
    if (out.count(key)) Fail("dicoInvers walks a label twice");
    const auto found = table.Find(label);
    if (!found || *found != id) Fail("dicoInvers's lookup of a label differs from its walk");
    out.emplace(key, id);
  }
  std::vector<std::string> missing{""};
  // One NUL longer than a held label, so a lookup that stops comparing at a NUL is caught.
  for (const auto& [label, id] : out) missing.push_back(label + '\0');
  for (const std::string& label : missing) {
    if (!out.count(label) && table.Find(label)) Fail("dicoInvers finds a label it does not hold");
  }
  return out;
}

std::map<int, std::vector<int>> Lists(const StructureTable& table) {
  std::map<int, std::vector<int>> out;
  for (std::size_t k = 1; k <= table.size(); ++k) {
    const auto list = table.Find(static_cast<int>(k));
    if (!list) Fail("structMeasure lacks list " + std::to_string(k) + " of " + std::to_string(table.size()));
    out.emplace(static_cast<int>(k), std::vector<int>(list->begin(), list->end()));
  }
  // Lists are numbered from 1: with three lists, 1 to 3 must be found and -1, 0 and 4 must not.
  for (int missing : {-1, 0, static_cast<int>(table.size()) + 1}) {
    if (table.Find(missing)) Fail("structMeasure finds list " + std::to_string(missing));
  }
  return out;
}

}  // namespace fuzzutil
