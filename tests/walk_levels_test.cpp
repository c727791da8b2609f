// The levels of walk buffers that the walkers over copies of the view keep:
// their shared budget.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "project/WalkLevels.h"

namespace {

// The walk buffers' budget: a level gets a buffer of its own while what all
// the buffers have written, or may write during a walk, stays within the
// factor times the root's size; a worker that shares the budget widens it by
// one root's size, and gives its buffers' share back when it trims them.
TEST(WalkBufferBudget, ChargesWhatIsWrittenAndWidensForEachWorker) {
  using Buffer = projwalk::WalkArrays<std::uint32_t>;
  projwalk::LevelStack<Buffer> owner(2);
  owner.PushRoot(100).size = 100;
  owner.Budget(100);
  // A level that may write `walk` elements, then writes `wrote`; and whether
  // one more level of one element would still get a buffer.
  const auto level = [](projwalk::LevelStack<Buffer>& stack, std::size_t walk, std::size_t wrote) {
    Buffer* b = stack.Push(walk);
    if (b) {
      b->size = wrote;
      stack.Settle(*b);
    }
    return b;
  };
  const auto roomForOneMore = [](projwalk::LevelStack<Buffer>& stack) {
    const bool room = stack.Push(1) != nullptr;
    stack.Pop();
    return room;
  };
  Buffer* a = owner.Push(100);
  ASSERT_NE(a, nullptr);
  // While a's walk may write 100 elements, the budget of 200 is spent.
  EXPECT_FALSE(roomForOneMore(owner));
  a->size = 10;
  owner.Settle(*a);
  Buffer* b = level(owner, 90, 90);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(roomForOneMore(owner));

  projwalk::LevelStack<Buffer> worker(2);
  worker.Share(owner);
  worker.PushShared(b);
  ASSERT_NE(level(worker, 100, 100), nullptr);
  EXPECT_FALSE(roomForOneMore(worker));
  worker.Pop();
  worker.Pop();
  worker.Trim();
  // c's room is back: the owner's next level fits in the widened budget.
  EXPECT_NE(owner.Push(100), nullptr);
}

}  // namespace
