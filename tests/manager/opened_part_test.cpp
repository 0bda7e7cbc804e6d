/*
 * Checks an owner that holds a part from open to close, first with a small probe class and then
 * with a real database. In the first half Part writes its id to an int of the test when it is
 * destroyed, and seen() compares the owner's ways of telling open from closed. The second half
 * opens a database in a scratch directory and judges the owner by its return codes, the captured
 * trace and the errors posted to the fake background.
 */
#include "manager/opened_part.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/data_base.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "manager/opened_data_base.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace opened_part_test {

// A part that says when it is destroyed.
class Part {
 public:
  Part(int id, int& destroyed) : id(id), destroyed_(destroyed) {}
  // Leaves the id rather than a plain flag, so a test with two parts can tell which one went last.
  ~Part() { destroyed_ = id; }
  const int id;

 private:
  // The int must outlive the part, so the tests declare it ahead of the owner.
  int& destroyed_;
};

// What a role asking the owner sees: the part's id, or 0 when it is closed.
int seen(const CMOpened<Part>& owner) {
  // The comparison with nullptr is the reference; the three checks below must agree with it. Since
  // 0 stands for closed, parts need ids other than 0.
  const bool closed = owner == nullptr;
  EXPECT_EQ(owner.isOpen(), !closed);
  EXPECT_EQ(static_cast<bool>(owner), !closed);
  EXPECT_EQ(owner.get() == nullptr, closed);
  return closed ? 0 : owner->id;
}

TEST(OpenedPartTest, APartIsSeenFromOpenUntilCloseAndDestroyedByClose) {
  int destroyed = 0;
  CMOpened<Part> owner;
  EXPECT_EQ(seen(owner), 0) << "closed before it is opened";

  owner.open(std::make_unique<Part>(1, destroyed));
  EXPECT_EQ(seen(owner), 1);
  EXPECT_EQ((*owner).id, 1);
  EXPECT_EQ(destroyed, 0);

  owner.close();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(seen(owner), 0);
  owner.close();  // a second close finds nothing
  EXPECT_EQ(seen(owner), 0);

  owner.open(nullptr);
  EXPECT_EQ(seen(owner), 0) << "nothing to open: it stays closed";
}

TEST(OpenedPartTest, OpeningAnOpenOwnerClosesTheEarlierPartAndTheOwnerClosesWhatItHolds) {
  int destroyed = 0;
  {
    CMOpened<Part> owner(std::make_unique<Part>(1, destroyed));
    EXPECT_EQ(seen(owner), 1);
    owner.open(std::make_unique<Part>(2, destroyed));
    // Both parts write to the same int, so 1 means the first is gone and the second still lives;
    // leaving the scope then changes it to 2.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(seen(owner), 2);
  }
  EXPECT_EQ(destroyed, 2);
}

// The owner of a real database in a fresh data directory, as the diagnostics and the
// shutdown use it.
class OpenedDataBaseTest : public ::testing::Test {
 protected:
  zebtest::CapturingTraceSink trace;
  zebtest::TestPorts ports;
  zebtest::FakeBackground& background = ports.buildBackground();
  // The settings are declared before dataBase, so they are in force when it is constructed and
  // until after it is destroyed.
  zebtest::ScopedSetting dataDirectory{"ZEB_DATA_DIR", zebtest::makeScratchDir("opened-data-base")};
  zebtest::ScopedSetting backupDirectory{"ZEB_BACKUP_DIR", ""};
  zebtest::ScopedSetting noConnectionText{"VRFQJAPL", ""};
  zebtest::ScopedSetting noSource{"ZEB_GRV_NAME", ""};
  CMOpenedDataBase dataBase{background};
};

constexpr const char* kTableTitle = "Data base Manager Internal Trace Table Contents";

TEST_F(OpenedDataBaseTest, ClosedItDumpsNothingAndBacksNothingUp) {
  for (bool openedBefore : {false, true}) {
    SCOPED_TRACE(openedBefore ? "closed by the shutdown" : "never opened");
    if (openedBefore) {
      dataBase.open(std::make_unique<CMDataBase>("RZEBAPL", &ports.getLog()));
      dataBase.close();
    }
    // Drops what the open and close have traced, so the count below covers diagDump alone.
    trace.clear();
    dataBase.diagDump();
    EXPECT_EQ(trace.count(kTableTitle), 0);
    CMSubstitutionText text;
    // A closed owner answers with code 0, not with the kBackupDone of a completed backup, so a
    // caller can tell that no backup was made.
    EXPECT_EQ(dataBase.backup("closed.bak", &text).code(), 0u);
    EXPECT_EQ(background.backgroundErrorCount(), 0);
  }
}

TEST_F(OpenedDataBaseTest, OpenItDumpsTheDataBaseAndPostsABackupsFailureAsABackgroundError) {
  dataBase.open(std::make_unique<CMDataBase>("RZEBAPL", &ports.getLog()));
  dataBase.diagDump();
  EXPECT_EQ(trace.count(kTableTitle), 1);

  CMSubstitutionText text;
  EXPECT_EQ(dataBase.backup("good.bak", &text).code(), cmrc::wide(cmrc::kBackupDone));
  EXPECT_EQ(background.backgroundErrorCount(), 0);

  // The backup cannot open a file outside its folder: the database thread's failure.
  EXPECT_EQ(dataBase.backup("sub/out.bak", &text).code(), cmrc::wide(cmrc::kFileNotOpened));
  // Exactly one entry: the completed backup posted nothing. It is an ASSERT because the next line
  // reads element 0.
  ASSERT_EQ(background.backgroundErrors().size(), 1u);
  const auto& [error, backgroundOnly] = background.backgroundErrors()[0];
  EXPECT_EQ(error.getReturnCode().code(), cmrc::wide(cmrc::kFileNotOpened));
  EXPECT_EQ(backgroundOnly, 0);
}

}  // namespace opened_part_test
