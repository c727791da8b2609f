#include "report/PartnerLinks.h"

#include <algorithm>

#include "base/RunControl.h"
#include "report/ReportWalk.h"

void PartnerLinker::Link(TreeNode* t, TreeNode* node, const std::vector<int>& ids) {
  hits_.clear();
  for (int id : ids) {
    for (bool intra : {true, false}) {
      const std::size_t at = node->ChildIndex(id, intra);
      if (at != node->Children.size()) hits_.push_back(at);
    }
  }
  std::sort(hits_.begin(), hits_.end());
  for (std::size_t at : hits_) {
    TreeNode* k = node->Children[at];
    t->Opposed = k;
    k->Opposed = t;
    k->HasOpposed = true;
  }
}

// Links join nodes of the same depth, below partners: below a node that has
// no partner once its own step is done, no node links or is linked before the
// walk has passed them all (each has its line), and the walk skips them.
std::size_t LinkAll(std::size_t nodes, const ReportTables& tables) {
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
  };
  PartnerLinker links(tables);
  std::size_t withoutLine = 0;
  TreeNode* const root = tables.root;
  std::vector<Frame> frames{{root, 0, root->Children.size()}};
  std::size_t steps = 0;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.count) {
      if ((++steps & (kNodesPerCheck - 1)) == 0 && tables.control) tables.control->CheckPoint();
      TreeNode* child = top.node->Children[top.next++];
      links.Step(child, child->reportMarks & kReportHasSupOp, top.node);
      if (child->Opposed) frames.push_back({child, 0, child->Children.size()});
    } else {
      if (top.node != root && !GetsLine(*top.node)) {
        top.node->reportMarks |= kReportNoLine;
        ++withoutLine;
      }
      frames.pop_back();
    }
  }
  return nodes - withoutLine;
}
