// The mining recursion (PrefixSpan): records each frequent pattern in the tree
// and projects it into its extensions, depth first, over an explicit stack of
// its own, so that the depth a pattern can reach never depends on a thread's
// stack. One MinerContext per mining thread; the pool (MiningPool) hands
// subtrees to the same recursion on other threads.
#pragma once

#include <cstddef>
#include <vector>

#include "tree/ClosedTree.h"
#include "project/ProjDB.h"

// One pattern whose extensions are being mined: a frame of the recursion. It
// holds all that mining the rest of its children needs, so that the frames
// of one thread could be mined by another.
struct MiningFrame {
  PROJ_DB* children = nullptr;  // the pattern's extensions, owned until all are done
  int count = 0;
  int next = 0;                 // the next child to handle
  int childItems = 0;           // items in each child's pattern
  bool smallRecorded = false;   // the small children are in the tree already
  TreeNode* node = nullptr;     // the pattern's node: where its children are recorded
  projwalk::WalkLevel level;    // the copies that the children's entries point into
  void* handed = nullptr;       // the HandOn's record of the children handed on (Split)
};

struct MinerContext;
class Progress;

// Where the recursion may hand a pattern's extensions to other threads.
class HandOn {
 public:
  // Records every extension of frame's pattern and mines the large ones, on
  // any thread, replaying their accounting into ctx in the order one thread
  // would have met it; or returns false at once, leaving them to ctx. The
  // children array stays the caller's. Throws only before it hands any on
  // (their storage is then still the caller's to release); a stop met by
  // the threads that mine them leaves them released.
  virtual bool Take(MinerContext& ctx, const MiningFrame& frame) = 0;
  // Whether some thread would take work handed on now; ctx is the asking
  // thread's.
  virtual bool Hungry(MinerContext& ctx) = 0;
  // Records frame's children from frame.next on and hands the large ones on,
  // without waiting for them; frame.next goes to the end. Throws only before
  // it hands any on, frame.next unchanged.
  virtual void Split(MinerContext& ctx, MiningFrame& frame) = 0;
  // Once everything before them is mined, or once the run stops: waits for
  // the children that Split handed on and replays their accounting into ctx,
  // in order. `handed` is what Split left in the frame's `handed`. Never
  // throws.
  virtual void Join(MinerContext& ctx, void* handed) = 0;

 protected:
  ~HandOn() = default;
};

// One mining thread's state.
struct MinerContext {
  ProjContext proj;
  TreeCarving carving;           // of the tree being built: where its nodes come from
  TreeNode* cursor = nullptr;    // the tree cursor: where the next pattern is recorded
  Progress* progress = nullptr;  // the run's progress line; null: none
  HandOn* handOn = nullptr;      // null: this thread mines everything it reaches
  std::vector<MiningFrame> frames;
  unsigned hungryCalls = 0;      // the hand-on's, to read the clock every so often
};

// What a thread of a run does with the exception it caught at its top: one
// that is not the run's stop (an allocation refused without going through
// the run) fails the run all the same (kOutOfMemory), so that its other
// threads stop too. Only inside a catch.
void StopAtException(RunControl& run);

// Records db's pattern under `parent` (addSequence, in the carving's tree)
// and returns its node; the cursor is back at parent.
TreeNode* RecordPattern(MinerContext& ctx, TreeNode* parent, const PROJ_DB* db);

// Records db's pattern at the cursor, then mines its extensions; the cursor
// ends where it was. db's storage is released. These meet the run's stop
// (ctx.proj.run->control) at every pattern step and unwind with RunStopped,
// every frame's records, arrays and walk levels released on the way, and the
// children handed on back first.
void PrefixSpan(MinerContext& ctx, PROJ_DB* db);
// Mines the extensions of db, whose pattern of `items` items is recorded at
// node already; db's storage is released.
void MineRecorded(MinerContext& ctx, PROJ_DB* db, TreeNode* node, int items);
// The mining pass's second pass over the first-level records, whose small
// records are in the tree already: PrefixSpan on every large one, at the
// cursor. Frees the array and, at a stop, every record it holds.
void MineFirstLevel(MinerContext& ctx, PROJ_DB* records, int count);
