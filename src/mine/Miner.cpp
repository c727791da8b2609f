#include "mine/Miner.h"

#include <exception>
#include <string>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "mine/Progress.h"

namespace {

// Frees what a frame still holds once the run stops: the children not yet
// mined (those from `next` on; a child whose Expand was under way was
// released by it) and the array, once the children handed on are back.
void DropFrame(MinerContext& ctx, MiningFrame& frame) {
  if (frame.handed) {
    void* handed = frame.handed;
    frame.handed = nullptr;
    ctx.handOn->Join(ctx, handed);
  }
  const double threshold = ctx.proj.run->gSUP;
  for (int k = frame.next; k < frame.count; ++k) {
    if (frame.children[k].IsLarge(threshold)) clean_projcted_db(ctx.proj, &frame.children[k]);
  }
  FreeChildren(ctx.proj, frame.children, frame.count);
  frame.children = nullptr;
  frame.count = 0;
}

// The one place where a pattern's extensions are made: projects db, whose
// pattern of `items` items is recorded at node, releases db's storage and the
// small children's, and pushes the frame of the children (or hands them on).
// A stop met on the way leaves db's storage released and nothing else held.
void Expand(MinerContext& ctx, PROJ_DB* db, TreeNode* node, int items) {
  const MiningRun& run = *ctx.proj.run;
  // The one place where the length limit stops the growth of a pattern.
  if (run.gMaxPatternItems > 0 && items >= run.gMaxPatternItems) {
    clean_projcted_db(ctx.proj, db);
    return;
  }
  // Nor is a pattern that a top-k run's floor has risen past since it was
  // projected: its super-patterns are below the floor too.
  if (run.floor && static_cast<double>(db->m_nMaxSup) < run.PruneThreshold()) {
    clean_projcted_db(ctx.proj, db);
    return;
  }
  int count = 0;
  PROJ_DB* children = nullptr;
  try {
    children = make_projdb_from_projected_db(ctx.proj, db, &count);
  } catch (...) {
    clean_projcted_db(ctx.proj, db);
    throw;
  }
  clean_projcted_db(ctx.proj, db);
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    if (children[i].IsLarge(run.gSUP)) {
      ++ctx.proj.counts.projDbs;
    } else {
      clean_projcted_db(ctx.proj, &children[i]);
    }
  }
  MiningFrame frame;
  frame.children = children;
  frame.count = count;
  frame.childItems = items + 1;
  frame.node = node;
  frame.level = ctx.proj.CurrentLevel();
  try {
    if (ctx.handOn && ctx.handOn->Take(ctx, frame)) {
      FreeChildren(ctx.proj, children, count);
      return;
    }
    ctx.frames.push_back(frame);
  } catch (...) {
    // Take hands nothing on when it throws.
    DropFrame(ctx, frame);
    throw;
  }
}

// Hands on the rest of the lowest frame above `base` whose untouched
// children hold a large one (two for the top frame, whose next child this
// thread would take itself): the lowest holds the largest subtrees.
void SplitFrames(MinerContext& ctx, std::size_t base) {
  const std::size_t top = ctx.frames.size() - 1;
  const double threshold = ctx.proj.run->gSUP;
  for (std::size_t i = base; i <= top; ++i) {
    MiningFrame& f = ctx.frames[i];
    int large = 0;
    for (int k = f.next; k < f.count && large < 2; ++k) large += f.children[k].IsLarge(threshold);
    if (large >= (i == top ? 2 : 1)) {
      ctx.handOn->Split(ctx, f);
      return;
    }
  }
}

// Mines the frames above `base`, depth first: each child in array order,
// small ones recorded, large ones recorded and expanded, a frame's children
// freed once all are done. While some other thread goes hungry, the rest of
// a frame is handed on (SplitFrames), and joined when this thread is back at
// that frame.
void MineFramesUntilStop(MinerContext& ctx, std::size_t base) {
  const RunControl* const control = ctx.proj.run->control;
  const double threshold = ctx.proj.run->gSUP;
  while (ctx.frames.size() > base) {
    if (control) control->CheckPoint();
    if (ctx.handOn && ctx.handOn->Hungry(ctx)) SplitFrames(ctx, base);
    MiningFrame& top = ctx.frames.back();
    if (top.next == top.count) {
      if (top.handed) {
        void* handed = top.handed;
        top.handed = nullptr;
        // Join mines on this thread too: frames come and go above, and top
        // may move.
        ctx.handOn->Join(ctx, handed);
      }
      MiningFrame& done = ctx.frames.back();
      FreeChildren(ctx.proj, done.children, done.count);
      ctx.frames.pop_back();
      continue;
    }
    PROJ_DB* child = &top.children[top.next];
    const bool large = child->IsLarge(threshold);
    if (!large && top.smallRecorded) {
      ++top.next;
      continue;
    }
    TreeNode* node = RecordPattern(ctx, top.node, child);
    // Past the child only once recorded: a stop before leaves it to DropFrame.
    ++top.next;
    // Expand may push a frame: top is not used after it.
    if (large) Expand(ctx, child, node, top.childItems);
  }
}

// MineFramesUntilStop, and at a stop, the frames above `base` freed, top
// first, before the stop goes on up.
void MineFrames(MinerContext& ctx, std::size_t base) {
  try {
    MineFramesUntilStop(ctx, base);
  } catch (...) {
    while (ctx.frames.size() > base) {
      DropFrame(ctx, ctx.frames.back());
      ctx.frames.pop_back();
    }
    throw;
  }
}

}  // namespace

void StopAtException(RunControl& run) {
  try {
    throw;
  } catch (const RunStopped&) {
  } catch (const std::exception& e) {
    run.Fail(Status(StatusCode::kOutOfMemory, std::string("Fail to allocate memory: ") + e.what() + "\n"));
  } catch (...) {
    run.Fail(Status(StatusCode::kOutOfMemory, "Fail to allocate memory\n"));
  }
}

TreeNode* RecordPattern(MinerContext& ctx, TreeNode* parent, const PROJ_DB* db) {
  ctx.cursor = parent;
  ctx.carving.tree()->addSequence(db, &ctx.cursor, ctx.carving);
  TreeNode* node = ctx.cursor;
  // The only step back up: the cursor stays at the parent's node.
  ctx.cursor = parent;
  return node;
}

void MineRecorded(MinerContext& ctx, PROJ_DB* db, TreeNode* node, int items) {
  const std::size_t base = ctx.frames.size();
  Expand(ctx, db, node, items);
  MineFrames(ctx, base);
}

void PrefixSpan(MinerContext& ctx, PROJ_DB* db) {
  TreeNode* const at = ctx.cursor;
  MineRecorded(ctx, db, RecordPattern(ctx, at, db), PatternItems(*db));
  ctx.cursor = at;
}

void MineFirstLevel(MinerContext& ctx, PROJ_DB* records, int count) {
  MiningFrame frame;
  frame.children = records;
  frame.count = count;
  frame.childItems = 1;
  frame.smallRecorded = true;
  frame.node = ctx.cursor;
  frame.level = ctx.proj.CurrentLevel();
  const double threshold = ctx.proj.run->gSUP;
  int i = 0;
  try {
    if (!(ctx.handOn && ctx.handOn->Take(ctx, frame))) {
      for (; i < count; ++i) {
        if (records[i].IsLarge(threshold)) {
          const long long weight = ProgressWeight(records[i]);  // read before the record is released
          PrefixSpan(ctx, &records[i]);
          if (ctx.progress) ctx.progress->FirstLevelDone(weight);
        }
      }
    }
  } catch (...) {
    // Record i may be released already (its Expand was under way); releasing
    // it again frees nothing twice.
    frame.next = i;
    DropFrame(ctx, frame);
    throw;
  }
  FreeChildren(ctx.proj, records, count);
}
