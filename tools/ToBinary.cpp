// Text dataset to binary dataset, one line (sequence) at a time.
#include <cstdint>
#include <optional>
#include <string>

#include "Convert.h"
#include "ConvertIO.h"
#include "data/TextReader.h"

namespace convert {

namespace {

// Writes each sequence's ints to the binary file.
class BinarySink : public dataset::SequenceSink {
 public:
  explicit BinarySink(OutputFile& out) : out_(out) {}
  void Sequence(const std::int32_t* ints, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) out_.PutInt32(ints[i]);
  }

 private:
  OutputFile& out_;
};

}  // namespace

long long TextToBinary(const ToBinaryOptions& options) {
  InputFile in(options.input);
  // Both outputs are checked and opened before any work: a refused one
  // leaves neither behind.
  OutputFile out(options.output);
  std::optional<OutputFile> translate;
  if (!options.translate.empty()) translate.emplace(options.translate);
  BinarySink sink(out);
  dataset::TextReader parser(options.input, options.sort, sink, Warn);
  std::string_view line;
  while (in.NextLine(line)) ThrowIfFailed(parser.Line(line));
  ThrowIfFailed(parser.Finish());
  out.Close();

  if (translate) {
    if (parser.Names().empty()) {
      Warn(options.input + ": no @ITEM lines; the translate file " + options.translate +
           " is empty");
    }
    for (const auto& [item, named] : parser.Names()) {
      translate->Write(std::to_string(item));
      translate->Write("\t");
      translate->Write(named.name);
      translate->Write("\n");
    }
    translate->Close();
  }
  // Renamed only once both are complete, so a failure leaves neither.
  out.Commit();
  if (translate) translate->Commit();
  return parser.MaxItem();
}

}  // namespace convert
