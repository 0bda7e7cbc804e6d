/*
 * Checks how a block of named entries is registered: wnlcnmnt validates the block and records the
 * outcome, the block's address or the reason for refusal, in the innermost RegistrationScope of
 * the calling thread. Without a scope on that thread a registration is refused. The tests build a
 * valid small block, register it as it is or with one thing spoilt, and read the result back from
 * the scope. The scope keeps a pointer to the block, so the block has to outlive its use there.
 */
#include "host/sqlfront/entry_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace sqlfront_entry_directory_test {

namespace directory = zebhost::sqlfront::directory;

// A small block of two entries that wnlcnmnt takes as it is.
struct TestBlock {
  // The entries point to this descriptor and the block to these entries, all within the same
  // object. A copy would still point into the original, so tests build each one in place and pass
  // it by reference.
  directory::Descriptor descriptor;
  directory::Entry entries[2];
  directory::ComponentBlock block;

  TestBlock() {
    std::snprintf(block.name, sizeof block.name, "%s", "TESTDIR");
    std::snprintf(entries[0].name, sizeof entries[0].name, "%s", "FIRST");
    std::snprintf(entries[1].name, sizeof entries[1].name, "%s", "SECOND");
    // Both entries may share a target; only their names have to differ.
    entries[0].target = &descriptor;
    entries[1].target = &descriptor;
    block.entries = entries;
    block.entryCount = 2;
  }
};

TEST(SqlFrontEntryDirectory, AWholeBlockIsRecordedInTheScopeOfItsThread) {
  TestBlock whole;
  EXPECT_EQ(directory::wnlcnmnt(&whole.block, 0), directory::kRegistrationRefused)
      << "no registration under way";
  directory::RegistrationScope scope;
  EXPECT_EQ(scope.block(), nullptr);
  // Another thread's registration does not reach this thread's scope.
  int elsewhere = -1;
  // The join comes before the check, so the other thread's result is complete when it is read.
  std::thread([&] { elsewhere = directory::wnlcnmnt(&whole.block, 0); }).join();
  EXPECT_EQ(elsewhere, directory::kRegistrationRefused);
  EXPECT_EQ(scope.block(), nullptr);

  EXPECT_EQ(directory::wnlcnmnt(&whole.block, 0), directory::kRegistered);
  EXPECT_EQ(scope.block(), &whole.block);
  EXPECT_EQ(scope.refusal(), "");
  {
    // A scope within another takes the registrations while it lives.
    directory::RegistrationScope inner;
    // Goes to the inner scope alone; the outer one still shows the first block.
    TestBlock second;
    EXPECT_EQ(directory::wnlcnmnt(&second.block, 0), directory::kRegistered);
    EXPECT_EQ(inner.block(), &second.block);
    EXPECT_EQ(scope.block(), &whole.block);
  }
  // A refused block drops the one taken before: the library's last word counts.
  EXPECT_EQ(directory::wnlcnmnt(nullptr, 0), directory::kRegistrationRefused);
  // With the inner scope gone, the refused call reached the outer one and replaced its block with
  // a reason.
  EXPECT_EQ(scope.block(), nullptr);
  EXPECT_EQ(scope.refusal(), "no component block was handed over");
}

TEST(SqlFrontEntryDirectory, AMalformedBlockIsRefusedWithItsReason) {
  struct Case {
    const char* label;
    void (*spoil)(TestBlock&);
    int reserved;
    const char* refusal;
  };
  // Each case spoils one thing in a block that is otherwise valid, so the reason can only come
  // from that. Entries are counted from 1 in the texts: entries[1] is reported as entry 2.
  const Case cases[] = {
      {"reserved word", [](TestBlock&) {}, 1, "the registration's second argument is 1, not 0"},
      {"no name", [](TestBlock& t) { t.block.name[0] = '\0'; }, 0,
       "the component block has no name"},
      {"no entries", [](TestBlock& t) { t.block.entries = nullptr; }, 0,
       "the component block names no entries"},
      {"count 0", [](TestBlock& t) { t.block.entryCount = 0; }, 0,
       "the component block names no entries"},
      {"last word", [](TestBlock& t) { t.block.one = 2; }, 0,
       "the component block's last word is not 1"},
      {"unnamed entry", [](TestBlock& t) { t.entries[1].name[0] = '\0'; }, 0,
       "entry 2 of the directory has no name"},
      {"no target", [](TestBlock& t) { t.entries[0].target = nullptr; }, 0,
       "the directory's entry FIRST points nowhere"},
      {"named twice", [](TestBlock& t) { std::strcpy(t.entries[1].name, "FIRST"); }, 0,
       "the directory names FIRST twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestBlock spoilt;
    c.spoil(spoilt);
    // A new scope for each case, so no reason is carried over from the one before.
    directory::RegistrationScope scope;
    EXPECT_EQ(directory::wnlcnmnt(&spoilt.block, c.reserved), directory::kRegistrationRefused);
    EXPECT_EQ(scope.block(), nullptr);
    EXPECT_EQ(scope.refusal(), c.refusal);
  }
}

// A name that fills its whole field has no NUL: it ends with the field.
TEST(SqlFrontEntryDirectory, AnEntryNameEndsAtItsNulOrItsField) {
  directory::Entry entry;
  // The 13 bytes are eight of name, the NUL and four of JUNK, which must not show up in the
  // result.
  std::memcpy(entry.name, "ZEBCVTII\0JUNK", 13);
  EXPECT_EQ(directory::entryName(entry), "ZEBCVTII");
  std::memset(entry.name, 'N', sizeof entry.name);
  EXPECT_EQ(directory::entryName(entry), std::string(directory::kEntryNameLength, 'N'));
}

}  // namespace sqlfront_entry_directory_test
