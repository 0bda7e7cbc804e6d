/*
 * Checks the lifetime of the chunks that CMAttributeBlockArena carves blocks from, by comparing
 * CMMemoryManager::currentAllocation() with its value at the start of a test. A chunk is held by
 * its unreleased blocks and by the arena while it still carves from it, and is freed when the last
 * of these goes. Release is static and needs only the block, so blocks may outlive their arena and
 * go back on another thread. The last tests cover Scope, which gives the calling thread a current
 * arena, and attribute sets parsed within one.
 */
#include "objectmodel/attribute_block_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory_manager.h"
#include "objectmodel/attribute_set.h"

namespace attribute_block_arena_test {

constexpr std::size_t kChunk = CMAttributeBlockArena::kChunkSize;

// Fills each block with its own byte, so that overlapping blocks show.
std::vector<void*> carve(CMAttributeBlockArena& arena, std::size_t count, std::size_t size) {
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    void* block = arena.allocate(size);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
    std::memset(block, static_cast<int>(i & 0xFF), size);
    blocks.push_back(block);
  }
  // Checked only after the last block is filled, so that a later block written over an earlier one
  // is seen. The fill repeats after 256 blocks, but neighbours still differ.
  for (std::size_t i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    EXPECT_EQ(bytes[0], i & 0xFF);
    EXPECT_EQ(bytes[size - 1], i & 0xFF);
  }
  return blocks;
}

TEST(AttributeBlockArena, ChunkGoesWithWhicheverComesLastOfItsBlocksAndTheArena) {
  for (const bool arenaEndsFirst : {true, false}) {
    SCOPED_TRACE(arenaEndsFirst ? "arena ends first" : "blocks go first");
    const std::size_t before = CMMemoryManager::currentAllocation();
    // Declared outside the arena's block, so that the carved blocks can outlive the arena.
    std::vector<void*> blocks;
    {
      CMAttributeBlockArena arena;
      blocks = carve(arena, 20, 100);
      EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
      if (!arenaEndsFirst) {
        for (void* block : blocks) CMAttributeBlockArena::release(block);
        blocks.clear();
        EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);  // still carved from
        // A chunk emptied of its blocks still serves the arena: this allocation adds no second
        // chunk.
        CMAttributeBlockArena::release(arena.allocate(8));
        EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
      }
    }
    if (arenaEndsFirst) {
      EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
      // Stops one short of the end: a single block left must keep the whole chunk allocated.
      for (std::size_t i = 0; i + 1 < blocks.size(); ++i) CMAttributeBlockArena::release(blocks[i]);
      EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
      CMAttributeBlockArena::release(blocks.back());
    }
    EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
  }
}

TEST(AttributeBlockArena, FullChunkIsLeftForANewOneAndFreedWhenItsBlocksGo) {
  const std::size_t before = CMMemoryManager::currentAllocation();
  CMAttributeBlockArena arena;
  // The largest carved: with the header and the prefixes only three fit in one chunk.
  const std::size_t size = kChunk / 4;
  std::vector<void*> first = carve(arena, 3, size);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
  // Four quarters would fill the chunk and leave no room for its header, so this fourth block
  // opens a second chunk.
  std::vector<void*> second = carve(arena, 1, size);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + 2 * kChunk);
  // The arena has moved on to the second chunk, so these three blocks alone hold the first.
  for (void* block : first) CMAttributeBlockArena::release(block);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);
  CMAttributeBlockArena::release(second[0]);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + kChunk);  // the arena's own chunk
}

// The limit is inclusive: exactly a quarter is carved, one byte more gives nullptr and the caller
// is left without a block.
TEST(AttributeBlockArena, BlockLargerThanAQuarterChunkIsNotCarved) {
  CMAttributeBlockArena arena;
  EXPECT_EQ(arena.allocate(kChunk / 4 + 1), nullptr);
  void* block = arena.allocate(kChunk / 4);
  ASSERT_NE(block, nullptr);
  CMAttributeBlockArena::release(block);
}

TEST(AttributeBlockArena, BlocksReleasedOnOtherThreadsFreeTheChunk) {
  const std::size_t before = CMMemoryManager::currentAllocation();
  std::vector<void*> blocks;
  {
    // The arena ends before the threads start, so the blocks alone hold the chunks and the last
    // release, on whichever thread, must free them.
    CMAttributeBlockArena arena;
    blocks = carve(arena, 400, 48);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&blocks, t] {
      // Each thread takes every fourth block from its own start, 100 of the 400, so no block is
      // released twice and neighbours go on different threads.
      for (std::size_t i = static_cast<std::size_t>(t); i < blocks.size(); i += 4) {
        CMAttributeBlockArena::release(blocks[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST(AttributeBlockArena, ScopeIsTheCallingThreadsAndNests) {
  EXPECT_EQ(CMAttributeBlockArena::current(), nullptr);
  {
    CMAttributeBlockArena::Scope outer;
    CMAttributeBlockArena* outerArena = CMAttributeBlockArena::current();
    ASSERT_NE(outerArena, nullptr);
    {
      CMAttributeBlockArena::Scope inner;
      EXPECT_NE(CMAttributeBlockArena::current(), nullptr);
      EXPECT_NE(CMAttributeBlockArena::current(), outerArena);
    }
    EXPECT_EQ(CMAttributeBlockArena::current(), outerArena);
    // Starts as a non-null pointer, so that the null found afterwards can only come from the other
    // thread.
    CMAttributeBlockArena* seen = outerArena;
    std::thread([&seen] { seen = CMAttributeBlockArena::current(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(CMAttributeBlockArena::current(), nullptr);
}

// Sets parsed in a scope outlive it, change, are parsed again and go one by one; each
// reads back as it was written and everything carved is freed with the last of them.
TEST(AttributeBlockArena, SetsParsedInAScopeLiveAndDieOnTheirOwn) {
  const std::string texts[] = {"<8;0;1;FIRST;><200;0;1;alpha;>", "<8;0;1;SECOND;><201;0;2;b;c;>",
                               "<300;0;1;x;><8;0;1;THIRD;>"};
  const std::size_t before = CMMemoryManager::currentAllocation();
  std::vector<std::unique_ptr<CMAttributeSet>> sets;
  {
    CMAttributeBlockArena::Scope scope;
    for (const std::string& text : texts) {
      sets.push_back(std::make_unique<CMAttributeSet>());
      *sets.back() = text.c_str();
    }
    // Parsed again inside the scope: the first block goes back to its chunk.
    *sets[0] = texts[0].c_str();
  }
  EXPECT_GT(CMMemoryManager::currentAllocation(), before);
  // Compared by reading the written text again, not with the original: the third text has key 300
  // before key 8, and a set writes in its bucket order.
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::vector<char> buf(static_cast<std::size_t>(sets[i]->getCharAttributeSize()));
    sets[i]->getCharAttribute(buf.data(), static_cast<int>(buf.size()));
    const std::string written = buf.data();
    CMAttributeSet reread;
    reread = written.c_str();
    EXPECT_TRUE(*sets[i] == reread) << written;
    EXPECT_NE(written.find(i == 0 ? "FIRST" : i == 1 ? "SECOND" : "THIRD"), std::string::npos);
  }
  // Parsed again outside any scope: the set's new block is its own.
  *sets[1] = "<8;0;1;AGAIN;>";
  // One set is emptied while it lives and the others are destroyed with the vector; both ways must
  // give everything back.
  sets[2]->clearAndDestroy();
  sets.clear();
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

}  // namespace attribute_block_arena_test
