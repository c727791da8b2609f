// The closed marking for trees whose supports may grow when an itemset is
// inserted into a pattern (mining under a maximum gap): the marking of
// ClosedTree steps from a pattern to patterns one item larger, which finds
// every super-pattern of the same support only where a pattern is never more
// frequent than its subsequences.
#pragma once

class PatternTree;
class RunControl;

// Clears the closed flag of every pattern of the tree that some other
// pattern of the tree holds (as a subsequence) with the same support. Exact
// when the tree holds every pattern whose support reaches the threshold and
// a pattern is never more frequent than its prefixes: a super-pattern of
// the same support is then in the tree. Orders every children list. Meets
// control's stop (null: none) between patterns: RunStopped, flags not all
// set.
void MarkClosedBySubsequences(PatternTree& tree, const RunControl* control);
