// The report file and its opposed-pattern figures, end to end on hand-worked
// trees, plus the label rules as a unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ClosedTree.h"
#include "Report.h"
#include "ReportLabels.h"
#include "TestUtil.h"

namespace {

using testutil::NormaliseTimes;

struct Report {
  testutil::RunResult run;
  std::string file;  // report, wall-clock figures normalised
};

// Runs Ostrel on the sequences with the two side files (empty text: no file).
Report Mine(const std::vector<std::string>& sequences, const std::string& support, int itemcount,
            const std::string& translate, const std::string& structure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode(sequences));
  if (!translate.empty()) testutil::WriteFile(dir + "/labels.txt", translate);
  if (!structure.empty()) testutil::WriteFile(dir + "/structure.txt", structure);
  Report r;
  r.run = testutil::RunOstrel(dir, {"data.bin", support, std::to_string(itemcount), "t", "labels.txt",
                                    "structure.txt"});
  r.file = NormaliseTimes(testutil::ReadFile(dir + "/FrequentPatterns_t.txt"));
  return r;
}

// Standard output after the run summary, without the final timing line.
std::string Messages(const std::string& out) {
  const std::string marker = "Maximum memory usage: ";
  std::size_t from = out.find('\n', out.find(marker)) + 1;
  std::size_t to = out.rfind(" seconds (Total running time after sort");
  to = out.rfind('\n', to) + 1;
  return out.substr(from, to - from);
}

std::string Summary(int patterns, int without) {
  return "Total:X\tCloSpan:X\tMeasure:X\tDisplay:X\tPatterns:" + std::to_string(patterns) +
         "\tNbItemsWithoutOpposed:" + std::to_string(without);
}

TEST(Report, TreeWithoutPatternsHoldsHeaderAndSummaryOnly) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)", "(2)"}));
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "2", "t", "none", "none"});
  ASSERT_EQ(run.status, 0);
  const std::string file = testutil::ReadFile(dir + "/FrequentPatterns_t.txt");
  ASSERT_EQ(file.rfind("CLOSED\nTotal:", 0), 0u) << file;
  const std::string tail = "\tMeasure:0.000000\tDisplay:0.000000\tPatterns:0\tNbItemsWithoutOpposed:0";
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);  // and no line end after it
}

// Opposed partners, a self-link and links among the partner's children, in a
// tree whose every figure is worked by hand:
// (1)(2)(3) twice at support 1.0, labels p_W_x, p_L_x and solo_y.
TEST(Report, OpposedPartnersAndSelfLinkKeepTheirLinesOut) {
  const Report r = Mine({"(1)(2)(3)", "(1)(2)(3)"}, "1.0", 3, "1\tp_W_x\n2\tp_L_x\n3\tsolo_y\n",
                        "ids\n1 2\n1 2\n2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_EQ(r.file,
            "CLOSED\n"
            "<(p_W_x)(p_L_x)(solo_y)>\t0.666667\tSupOp=1\tW=1\tL=1\tNum=2\tSupport=2\tItemsetNumber=3\n"
            "<(p_W_x)(p_L_x)>\t0.500000\tSupOp=2\tW=1\tL=1\tNum=19\tSupport=2\tItemsetNumber=2\n"
            "<(p_W_x)(solo_y)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=2\tSupport=2\tItemsetNumber=2\n"
            "<(p_W_x)>\t0.500000\tSupOp=2\tW=1\tL=0\tNum=23\tSupport=2\tItemsetNumber=1\n" +
                Summary(4, 0));
  EXPECT_EQ(Messages(r.run.out), "");
}

// A missing opposed label (message, counted), a node below it (counted
// silently), and an opposed item without a structure list (not counted).
TEST(Report, NodesWithoutOpposedFigures) {
  const Report r = Mine({"(4)(5)", "(4)(5)"}, "1.0", 6, "4\tlonely_W_z\n5\tq_W_y\n6\tq_L_y\n",
                        "ids\n1\n2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_EQ(r.file,
            "CLOSED\n"
            "<(lonely_W_z)(q_W_y)>\t1.000000\tSupOp=0\tW=2\tL=0\tNum=2\tSupport=2\tItemsetNumber=2\n"
            "<(lonely_W_z)>\t1.000000\tSupOp=0\tW=1\tL=0\tNum=17\tSupport=2\tItemsetNumber=1\n"
            "<(q_W_y)>\t1.000000\tSupOp=0\tW=1\tL=0\tNum=2\tSupport=2\tItemsetNumber=1\n" +
                Summary(3, 2));
  EXPECT_EQ(Messages(r.run.out), "Pas d'opposé pour lonely_W_z : 4\n");
}

TEST(Report, UnlabelledItemsGiveEmptyLabels) {
  const Report r = Mine({"(1)(2 3)", "(1)(2 3)"}, "1.0", 3, "1\tx\n", "");
  ASSERT_EQ(r.run.status, 0);
  for (const char* line : {"\n<(x)>\t", "\n<( )>\t", "\n<()>\t", "\n<(x)( )>\t", "\n<(x)()>\t"}) {
    EXPECT_NE(r.file.find(line), std::string::npos) << line;
  }
  // Every first-level node misses its opposed label, unlabelled ones too.
  EXPECT_EQ(Messages(r.run.out), "Pas d'opposé pour x : 1\nPas d'opposé pour  : 2\nPas d'opposé pour  : 3\n");
}

TEST(Report, FirstLevelMeasureFromTheOpposedStructureList) {
  // Support 6 against an opposed list of 3 ids: 6 / 9.
  const Report r = Mine({"(1)", "(1)", "(1)", "(1)", "(1)", "(1)"}, "1.0", 2, "1\ta_W_x\n2\ta_L_x\n",
                        "ids\n1 2\n4 5 6\n");
  EXPECT_EQ(r.file, "CLOSED\n<(a_W_x)>\t0.666667\tSupOp=3\tW=1\tL=0\tNum=6\tSupport=6\tItemsetNumber=1\n" +
                        Summary(1, 0));
}

TEST(Report, IntersectionAlongThePathAndTheStartList) {
  // (1) opposes item 2, list {5}; (3) opposes item 4, list {-1}: a list of
  // that one value is read as the start list by (3)'s children.
  const Report r = Mine({"(1)(3)(1)", "(1)(3)(1)"}, "1.0", 4, "1\ta_W_x\n2\ta_L_x\n3\tb_W_y\n4\tb_L_y\n",
                        "ids\n5 6\n5\n1 2\n-1\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  auto lineOf = [&](const std::string& text) {
    const std::size_t at = r.file.find("\n<" + text + ">\t");
    if (at == std::string::npos) return std::string("<none>");
    return r.file.substr(at + 1, r.file.find('\n', at + 1) - at - 1);
  };
  // (1): list {5}; (1)(3): {-1} ∩ {5} is empty.
  EXPECT_EQ(lineOf("(a_W_x)"), "<(a_W_x)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=23\tSupport=2\tItemsetNumber=1");
  EXPECT_EQ(lineOf("(a_W_x)(b_W_y)"),
            "<(a_W_x)(b_W_y)>\t1.000000\tSupOp=0\tW=2\tL=0\tNum=19\tSupport=2\tItemsetNumber=2");
  // (3): list {-1}; (3)(1): the start list selects (1)'s whole list {5}.
  EXPECT_EQ(lineOf("(b_W_y)"), "<(b_W_y)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=19\tSupport=2\tItemsetNumber=1");
  EXPECT_EQ(lineOf("(b_W_y)(a_W_x)"),
            "<(b_W_y)(a_W_x)>\t0.666667\tSupOp=1\tW=2\tL=0\tNum=2\tSupport=2\tItemsetNumber=2");
}

TEST(Report, EveryMatchingChildOfThePartnerIsLinked) {
  // (2 4) and (2)(4) both carry the opposed label of (1)(3)'s last item.
  const Report r = Mine({"(1)(3)(2 4)(4)", "(1)(3)(2 4)(4)"}, "1.0", 4,
                        "1\ta_W_t\n2\ta_L_t\n3\tc_W_u\n4\tc_L_u\n", "ids\n1 2\n1 2\n1 2\n1 2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_NE(r.file.find("\n<(a_W_t)(c_W_u)>\t"), std::string::npos);
  EXPECT_EQ(r.file.find("\n<(a_L_t c_L_u)>\t"), std::string::npos);
  EXPECT_EQ(r.file.find("\n<(a_L_t)(c_L_u)>\t"), std::string::npos);
  // Their descendants still get lines.
  EXPECT_NE(r.file.find("\n<(a_L_t c_L_u)(c_L_u)>\t"), std::string::npos);
}

TEST(Report, PatternsCountsLinesAndLongTextsAreWrittenWhole) {
  const std::string a(100, 'a');
  const std::string b(100, 'b');
  const std::string c(120, 'c');
  const Report r = Mine({"(1 2)(3)", "(1 2)(3)"}, "1.0", 3, "1\t" + a + "\n2\t" + b + "\n3\t" + c + "\n", "");
  ASSERT_EQ(r.run.status, 0);
  const std::string longest = "\n<(" + a + " " + b + ")(" + c + ")>\t";
  EXPECT_NE(r.file.find(longest), std::string::npos);
  int lines = 0;
  for (char ch : r.file) lines += ch == '\n';
  EXPECT_NE(r.file.find("\tPatterns:" + std::to_string(lines - 1) + "\t"), std::string::npos);
}

TEST(Report, WriteErrorIsAFailure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)(2)", "(1)(2)"}));
  ASSERT_EQ(symlink("/dev/full", (dir + "/FrequentPatterns_t.txt").c_str()), 0);
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "2", "t", "none", "none"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errorTmp, "Fail to write file FrequentPatterns_t.txt\n");
  EXPECT_EQ(run.out.find("Total running time after sort"), std::string::npos);
}

TEST(Report, UnopenableReportIsAFailure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)", "(1)"}));
  ASSERT_EQ(mkdir((dir + "/FrequentPatterns_t.txt").c_str(), 0755), 0);
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "1", "t", "none", "none"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errorTmp, "Fail to open file FrequentPatterns_t.txt with mode w\n");
}

TEST(OpposedLabel, SwapsTheSideFieldOfUpToFourFields) {
  struct Case {
    const char* label;
    int side;
    const char* opposed;
  };
  const Case cases[] = {
      {"x_W_y", 'W', "x_L_y"},         {"x_L_y_z", 'L', "x_W_y_z"}, {"x_W_y_z_t", 'W', "x_L_y_z"},
      {"x_W_y_y", 'W', "x_L_y"},       {"x_W_y_", 'W', "x_L_y_"},   {"x_W", 'W', "x_L_W"},
      {"x_Q_y", 0, "x_y"},             {"x_y", 0, "x_y"},           {"x", 0, "x_x"},
      {"", 0, "_"},                    {"x_L_y\r", 'L', "x_W_y\r"}, {"_W_", 'W', "_L_"},
  };
  for (const Case& c : cases) {
    int side = -1;
    EXPECT_EQ(OpposedLabel(c.label, &side), c.opposed) << c.label;
    EXPECT_EQ(side, c.side) << c.label;
  }
}

}  // namespace
