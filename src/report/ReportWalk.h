// The report's walk order, which every walk over the tree follows, and the
// walk that writes the whole report on one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "tree/ClosedTree.h"

class ReportWriter;
struct ReportSummary;
struct ReportTables;

// Where the lines meant for standard output go (ReportSettings::messages).
using ReportMessages = std::function<void(std::string_view lines)>;

// The walks meet their run's check point once per this many nodes (a power
// of 2), or once per chunk.
constexpr std::size_t kNodesPerCheck = 4096;

// Walks parent's children [first, last) with their subtrees, or with `alone`
// the child `first` without its subtree, depth first with a stack of its own
// (so that no pattern is too long for the thread's stack). enter(node,
// parentFrame) pushes the node's frame (a null parentFrame: a child of
// `parent`, whose figures the caller keeps) and reads parentFrame only before
// it pushes; leave(frame) comes once the node's subtree is done. Nodes are
// entered in walk order (a node before its subtree) and left in line order
// (after it). Frame has node, next (of node's children, the next to walk) and
// count (of those to walk).
template <typename Frame, typename Enter, typename Leave>
void WalkSubtrees(TreeNode* parent, std::size_t first, std::size_t last, bool alone, std::vector<Frame>& frames,
                  Enter enter, Leave leave) {
  for (std::size_t i = first; i < last; ++i) {
    enter(parent->Children[i], static_cast<const Frame*>(nullptr));
    if (alone) frames.back().count = 0;
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < top.count) {
        TreeNode* const child = top.node->Children[top.next++];
        enter(child, &top);
      } else {
        leave(top);
        frames.pop_back();
      }
    }
  }
}

// The pattern lines of the whole tree to out, in one walk that does each
// node's figures, partner step and line as it comes; the missing-opposed
// lines to messages as they come, while out has not failed; adds its lines,
// its nodes without figures and its figures' and lines' times to *summary.
// Throws RunStopped once tables.control is stopping.
void WalkOnOneThread(ReportWriter& out, const ReportTables& tables, const ReportMessages& messages,
                     ReportSummary* summary);
