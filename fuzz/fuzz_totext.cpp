// ostrel-convert to-text (binary dataset to text) on arbitrary bytes. It must
// refuse exactly what a reference check written from the binary format's
// rules refuses, naming the int where the reference finds the first fault;
// what it prints (everything on success, the whole sequences before the
// fault otherwise) must be text that the text reader reads back as the same
// ints, one sequence a line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Convert.h"
#include "ConvertIO.h"
#include "FuzzUtil.h"
#include "data/TextReader.h"

namespace convert {
void Warn(const std::string&) {}
}  // namespace convert

namespace {

using fuzzutil::Fail;

std::int32_t IntAt(std::string_view bytes, std::size_t i) {
  std::uint32_t u = 0;
  for (std::size_t k = 4; k-- > 0;) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + k]);
  return static_cast<std::int32_t>(u);
}

// What the format allows: items 0 to 2147483646, -1 ends an itemset, -2 ends
// a sequence right after a -1; whole ints, the last sequence ended, at least
// one sequence.
struct Reference {
  std::vector<std::int32_t> whole;  // the ints of the sequences ended before the fault
  bool refused = false;
  std::size_t faultInt = 0;
};

Reference Check(std::string_view bytes) {
  Reference r;
  const std::size_t ints = bytes.size() / 4;
  std::size_t ended = 0;  // ints of the sequences ended so far
  for (std::size_t i = 0; i < ints && !r.refused; ++i) {
    const std::int32_t v = IntAt(bytes, i);
    if (v == 2147483647 || v < -2 || (v == -2 && (i == ended || IntAt(bytes, i - 1) != -1))) {
      r.refused = true;
      r.faultInt = i;
    } else if (v == -2) {
      ended = i + 1;
    }
  }
  if (!r.refused && (bytes.size() % 4 != 0 || ended != ints || ended == 0)) {
    r.refused = true;
    r.faultInt = ints;
  }
  for (std::size_t i = 0; i < ended; ++i) r.whole.push_back(IntAt(bytes, i));
  return r;
}

class Collect : public dataset::SequenceSink {
 public:
  void Sequence(const std::int32_t* ints, std::size_t count) override { all.insert(all.end(), ints, ints + count); }
  std::vector<std::int32_t> all;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string in = fuzzutil::ScratchPath("in.bin");
  fuzzutil::WriteFile(in, data, size);
  std::FILE* out = std::tmpfile();
  if (!out) Fail("no temporary file");
  std::string error;
  try {
    convert::BinaryToText(in, out);
  } catch (const convert::InputError& e) {
    error = e.what();
  }
  std::string text;
  std::rewind(out);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);

  const Reference want = Check(bytes);
  if (want.refused != !error.empty()) {
    Fail(want.refused ? "accepted what the reference refuses at int " + std::to_string(want.faultInt)
                      : "refused what the reference accepts: " + error);
  }
  if (want.refused) {
    const std::string where = in + ": int " + std::to_string(want.faultInt) + " (byte " +
                              std::to_string(want.faultInt * 4) + "): ";
    if (error.rfind(where, 0) != 0) Fail("refused with \"" + error + "\", the reference at \"" + where + "\"");
  }
  // Each sequence is one line ending in "-2".
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++lines;
    if (i < 2 || text.compare(i - 2, 2, "-2") != 0) Fail("a line that does not end with -2");
  }
  if (!text.empty() && text.back() != '\n') Fail("the text ends inside a line");
  Collect back;
  dataset::TextReader reader("out.txt", false, back);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (Status taken = reader.Line(std::string_view(text).substr(start, end - start)); !taken.ok()) {
      Fail("the text reader refuses the text: " + taken.message());
    }
  }
  if (back.all != want.whole || reader.Sequences() != static_cast<long long>(lines)) {
    Fail("the text reads back as other ints than the whole sequences given");
  }
  return 0;
}
