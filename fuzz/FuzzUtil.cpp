#include "FuzzUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzzutil {

namespace {

std::string gScratch;

void RemoveScratch() {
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
  if (!mkdtemp(templ.data())) Fail("cannot create a scratch directory under " + base);
  gScratch = templ;
  std::atexit(RemoveScratch);
  return gScratch;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot create " + path);
  if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("cannot write " + path);
  if (std::fclose(f) != 0) Fail("cannot close " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  std::fflush(nullptr);
  std::fprintf(stderr, "\n==== oracle failure ====\n%s\n", what.c_str());
  std::abort();
}

}  // namespace fuzzutil
