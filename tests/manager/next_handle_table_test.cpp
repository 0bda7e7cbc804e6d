/*
 * Exercises the table that hands out handle ids per object type, from loading the stored counters
 * through allocation to saving them again. Most tests call start() with a counter attribute,
 * allocate with assignNewHandleId, and then read the counters, the changed flag or the attribute
 * taken for saving. The flag links allocation to saving: a permanent id from a saved row sets it,
 * a take clears it, and takeCountersForSave(0) returns null while it is clear. The repair tests
 * rebuild the counters from records put in the fake store, and check the messages and the quiesce
 * that follows a failed read.
 */
#include "manager/next_handle_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/capture_trace.h"
#include "tests/support/global_attribute_doubles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace next_handle_table_test {

// The rows of the table in their saved order: object type, whether a permanent handle
// marks the global attributes changed, whether its ids restart every run.
struct RowCase {
  int type;
  int marksChanged;
  int perRun;
};
// The position in this array is the row number that later tests use as a bare index: type 4 is row
// 3, type 28 is row 10, type 35 is row 16. The rows that restart every run are 6, 13, 16 and 24.
// Reordering the entries would break those indexes as well as the saved order.
const RowCase kRows[26] = {
    {1, 1, 0},  {2, 1, 0},  {3, 1, 0},  {4, 1, 0},  {5, 1, 0},  {6, 1, 0},  {65, 0, 1}, {12, 1, 0}, {11, 1, 0},
    {10, 1, 0}, {28, 1, 0}, {27, 1, 0}, {26, 1, 0}, {32, 0, 1}, {34, 1, 0}, {33, 1, 0}, {35, 0, 1}, {36, 1, 0},
    {37, 1, 0}, {38, 1, 0}, {39, 1, 0}, {64, 1, 0}, {7, 1, 0},  {15, 1, 0}, {66, 0, 1}, {40, 1, 0},
};

// Attribute 9 with the given values, as a stored root record holds it.
CMAttributeSet storedCounters(const std::vector<std::string>& values) {
  CMAttributeSet set;
  auto* attribute = new CMAttribute(cmattr::kNextHandleId, 0);
  // One setValue call per counter, so a value's position in the list becomes its row.
  for (const std::string& value : values) attribute->setValue(value.c_str());
  set.insert(attribute);
  return set;
}

class NextHandleTable : public ::testing::Test {
 protected:
  // Loads the counters as a start-up with these stored global attributes does.
  int start(const CMAttributeSet& stored) { return table.loadCounters(stored); }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::ShutdownSwitch shutdown;
  CMConfigMgrLock handleIdLock;
  // Built from the members above it, so it has to stay declared after them.
  CMNextHandleTable table{handleIdLock, storeRole, shutdown, configuration.getLog()};
};

TEST_F(NextHandleTable, EveryRowHandsOutConsecutiveIdsAndMarksTheSavedRowsOnly) {
  std::vector<std::string> stored;
  // Each row gets a different start, 100 plus its number, so an id taken from the wrong row shows
  // up as a wrong value.
  for (int row = 0; row < 26; ++row) stored.push_back(std::to_string(100 + row));
  ASSERT_EQ(start(storedCounters(stored)), 1);
  for (int row = 0; row < 26; ++row) {
    const RowCase& expected = kRows[row];
    SCOPED_TRACE(::testing::Message() << "row " << row << " type " << expected.type);
    ASSERT_EQ(CMNextHandleTable::kTable[row].objectType, expected.type);
    EXPECT_EQ(CMNextHandleTable::findRow(expected.type), row);
    table.takeCountersForSave(1);  // clears the changed flag

    // Stored values count for the saved rows only: row 3 starts at 103, while row 6, type 65,
    // starts at 1 although 106 was stored for it.
    const std::uint32_t first = expected.perRun ? 1u : 100u + static_cast<std::uint32_t>(row);
    const CMConfigHandle a = table.assignNewHandleId(expected.type, 0);
    const CMConfigHandle b = table.assignNewHandleId(expected.type, 0);
    EXPECT_EQ(a.getId(), first);
    EXPECT_EQ(b.getId(), first + 1);
    EXPECT_EQ(a.getType().getType(), expected.type);
    EXPECT_FALSE(a.isTemporary());
    EXPECT_EQ(table.isGlobalAttributesChanged(), expected.marksChanged);

    // The permanent handles above may have set the flag; without this take, the check on the
    // temporary handles would see their mark.
    table.takeCountersForSave(1);
    const CMConfigHandle t0 = table.assignNewHandleId(expected.type, 1);
    const CMConfigHandle t1 = table.assignNewHandleId(expected.type, 1);
    EXPECT_TRUE(t0.isTemporary());
    // Temporary ids start at 0, not 1, and run apart from the permanent ones. Every row begins at
    // 0 here, so each type has its own temporary sequence.
    EXPECT_EQ(t0.getId(), 0u);
    EXPECT_EQ(t1.getId(), 1u);
    EXPECT_EQ(table.isGlobalAttributesChanged(), 0) << "temporary handles are never saved";
  }
}

TEST_F(NextHandleTable, TypesWithoutARowGetTheNullHandleAndNothingChanges) {
  ASSERT_EQ(start(CMAttributeSet()), 1);
  const auto before = table.getPermanentCounters();
  zebtest::CapturingTraceSink trace;
  // None of these numbers occurs in kRows: 0 and 67 lie just outside the range of its types, the
  // others in the gaps between them.
  for (int type : {0, 8, 9, 13, 14, 16, 24, 25, 31, 41, 67}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(table.assignNewHandleId(type, 0).isNull());
    EXPECT_TRUE(table.assignNewHandleId(type, 1).isNull());
  }
  EXPECT_EQ(table.getPermanentCounters(), before);
  EXPECT_EQ(table.isGlobalAttributesChanged(), 0);
  // This message belongs to a used-up row; a type without a row is refused without it.
  EXPECT_FALSE(trace.contains("ZEBCM028E"));
}

TEST_F(NextHandleTable, TheLastIdOfATypeIsGivenOnceThenMessage28AndTheNullHandle) {
  // Row 3 (resources) at 0xFFFFFFFE, stored as the signed value.
  ASSERT_EQ(start(storedCounters({"1", "1", "1", "-2"})), 1);
  zebtest::CapturingTraceSink trace;
  const CMConfigHandle last = table.assignNewHandleId(CMObjectType::kResource, 0);
  EXPECT_EQ(last.getId(), 0xFFFFFFFEu);
  // The stored -2 is 0xFFFFFFFE when read as unsigned. Handing it out moves the counter one
  // further, to the used-up mark, which is saved as -1 below.
  EXPECT_EQ(table.getPermanentCounters()[3], CMNextHandleTable::kUsedUp);
  EXPECT_FALSE(trace.contains("ZEBCM028E"));

  // Two attempts show that the counter stays on the mark instead of wrapping round to 0, and that
  // each refusal writes the message again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_TRUE(table.assignNewHandleId(CMObjectType::kResource, 0).isNull());
  }
  EXPECT_EQ(trace.count("ZEBCM028E Maximum number of 4 objects generated, cannot create new object"), 2);
  // Temporary ids and the other rows are not affected.
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 1).getId(), 0u);
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResourceGroup, 0).getId(), 1u);
  // Saved as used up, so a restart keeps it so.
  int ok = 0;
  EXPECT_EQ(table.takeCountersForSave(1)->getValue(ok, 3), -1);
}

TEST_F(NextHandleTable, NoHandleOnceAShutdownWasAskedFor) {
  ASSERT_EQ(start(CMAttributeSet()), 1);
  shutdown.request();
  EXPECT_TRUE(table.assignNewHandleId(CMObjectType::kResource, 0).isNull());
  EXPECT_TRUE(table.assignNewHandleId(CMObjectType::kResource, 1).isNull());
  // The refused requests did not move the counter: row 3 still holds the 1 that a start without
  // stored values gives it.
  EXPECT_EQ(table.getPermanentCounters()[3], 1);
}

TEST_F(NextHandleTable, ShortAndLongStoredCounterAttributes) {
  const struct {
    const char* label;
    std::vector<std::string> stored;
    std::vector<int> expectedFirst;  // the first permanent counters after start-up
    int expectedLast;                // row 25
  } cases[] = {
      {"fewer than 26 values leave the rest at 1", {"7", "8", "9"}, {7, 8, 9, 1, 1}, 1},
      {"a value that is no number keeps its counter", {"7", "abc", "9", "4x"}, {7, 1, 9, 1, 1}, 1},
      {"more than 26 values: the first 26 count",
       {"11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28",
        "29", "30", "31", "32", "33", "34", "35", "36", "999", "998"},
       {11, 12, 13, 14, 15},
       36},
  };
  // In the second case "4x" leaves row 3 at 1, so a leading digit is not enough to make a number.
  // In the third, the 26th value, 36, lands in row 25, and 999 and 998 are dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same table is loaded again for each case, so loading must not keep earlier counters: row
    // 1 holds 8 after the first case, yet "abc" has to leave it at 1 in the second.
    ASSERT_EQ(start(storedCounters(c.stored)), 1);
    const auto counters = table.getPermanentCounters();
    for (std::size_t row = 0; row < c.expectedFirst.size(); ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(counters[row], c.expectedFirst[row]);
    }
    EXPECT_EQ(counters[25], c.expectedLast);
    // The per-run rows restart at 1 whatever was stored.
    for (int row : {6, 13, 16, 24}) EXPECT_EQ(counters[static_cast<std::size_t>(row)], 1) << row;
    const auto saved = table.takeCountersForSave(1);
    EXPECT_EQ(saved->getCount(), 26) << "always 26 values written back";
  }
}

TEST_F(NextHandleTable, TwoResourcesInARowAndTheNextSaveHoldsTheFollowingId) {
  ASSERT_EQ(start(storedCounters({"1", "1", "1", "40"})), 1);
  ASSERT_EQ(table.takeCountersForSave(0), nullptr) << "nothing changed yet";
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 0).getId(), 40u);
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 0).getId(), 41u);
  const auto saved = table.takeCountersForSave(0);
  ASSERT_NE(saved, nullptr);
  int ok = 0;
  // A counter holds the next id to give, not the last one given. With 40 and 41 handed out, a
  // restart from the saved 42 repeats neither.
  EXPECT_EQ(saved->getValue(ok, 3), 42);
  EXPECT_EQ(table.takeCountersForSave(0), nullptr) << "the save took the changed flag";
}

// The counters are stored as attribute 9's text, exactly: a used-up row as -1, the
// per-run rows at 1 again, the widest counter whole, and a row just moved on; both
// takes write the same bytes.
TEST_F(NextHandleTable, TheTakenCountersReadAsTheStoredTextOfAttributeNine) {
  std::vector<std::string> stored;
  for (int row = 0; row < 26; ++row) stored.push_back(std::to_string(100 + row));
  stored[0] = "-1";
  stored[25] = "2147483646";
  ASSERT_EQ(start(storedCounters(stored)), 1);
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 0).getId(), 103u);
  // After the leading 9 and the count of 26 comes one value per row. Row 3 reads 104 because 103
  // has just been given, and the 104 after it is row 4's own start; row 6 reads 1 although 106 was
  // stored.
  const char* const expected =
      "9;0;26;-1;101;102;104;104;105;1;107;108;109;110;111;112;1;114;115;1;117;118;119;120;121;122;123;1;"
      "2147483646;";
  auto textOf = [](const CMAttribute& attribute) {
    // The buffer takes its size from the attribute, and going through c_str() ends the result at
    // the first null, so no trailing null bytes enter the comparison.
    std::string text(static_cast<std::size_t>(attribute.getCharAttributeSize()), '\0');
    attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
    return std::string(text.c_str());
  };
  CMHandleCounterSource& source = table;
  const auto listed = source.takeCounters();
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(textOf(*listed), expected);
  EXPECT_EQ(listed->getAttrKey().getFullAttrKey(), cmattr::kNextHandleId);
  int ok = 0;
  EXPECT_EQ(listed->getValue(ok, 0), -1);
  EXPECT_EQ(listed->getValue(ok, 25), 2147483646);
  // The 1 is needed here: takeCounters has already settled the allocation, so asking with 0 would
  // return null.
  const auto saved = table.takeCountersForSave(1);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(textOf(*saved), expected);
}

// The database's take stores the counters with a unit's listing: it settles what the
// allocations changed and nothing else, so a changed global variable still waits for
// its own save; a take whose write failed is given back and saved again.
TEST_F(NextHandleTable, TheDatabasesTakeSettlesTheCountersAndLeavesAChangedVariableToItsSave) {
  ASSERT_EQ(start(storedCounters({"1", "1", "1", "40"})), 1);
  CMHandleCounterSource& source = table;
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 0).getId(), 40u);
  const auto listed = source.takeCounters();
  int ok = 0;
  EXPECT_EQ(listed->getValue(ok, 3), 41);
  EXPECT_EQ(listed->getCount(), 26);
  EXPECT_EQ(table.isGlobalAttributesChanged(), 0);
  EXPECT_EQ(table.takeCountersForSave(0), nullptr) << "the listing stored the counters";

  // Giving back sets the flag again, so the counters are not lost when the write that took them
  // failed.
  source.giveBackCounters();
  EXPECT_EQ(table.isGlobalAttributesChanged(), 1);
  EXPECT_NE(table.takeCountersForSave(0), nullptr) << "a take given back is saved again";

  // This change does not come from an allocation, so takeCounters must leave it pending; the take
  // for saving on the line after settles it.
  table.markGlobalAttributesChanged();
  source.takeCounters();
  EXPECT_NE(table.takeCountersForSave(0), nullptr) << "the variables still wait for their save";
  EXPECT_EQ(table.isGlobalAttributesChanged(), 0);
}

TEST_F(NextHandleTable, PerRunTypesDoNotMarkTheGlobalAttributesChanged) {
  ASSERT_EQ(start(CMAttributeSet()), 1);
  // The per-run type has to come first: once the group's allocation has set the flag it stays set
  // until a take, and would hide what the session did.
  table.assignNewHandleId(CMObjectType::kUserSession, 0);
  EXPECT_EQ(table.isGlobalAttributesChanged(), 0);
  table.assignNewHandleId(CMObjectType::kManagedSystemGroup, 0);
  EXPECT_EQ(table.isGlobalAttributesChanged(), 1);
}

TEST_F(NextHandleTable, RepairRebuildsTheCountersFromTheStoredRecords) {
  zebtest::TestRecordStore& records = storeRole.records();
  const CMConfigHandle group = CMConfigHandle::createPermanentHandle(1, 5);
  const CMConfigHandle system = CMConfigHandle::createPermanentHandle(2, 7);
  const CMConfigHandle root = CMConfigHandle::createPermanentHandle(28, 3);
  // The first handle is the parent and the second the record's own; a null parent puts the record
  // at the top, where the repair's walk begins.
  records.put(CMConfigHandle(), group, "");
  records.put(group, system, "");
  records.put(system, CMConfigHandle::createPermanentHandle(4, 12), "");
  records.put(system, CMConfigHandle::createPermanentHandle(4, 41), "");
  records.put(system, CMConfigHandle::createPermanentHandle(3, 2), "");
  records.put(CMConfigHandle(), root, "");
  records.put(root, CMConfigHandle::createPermanentHandle(12, 9), "");
  // Sessions are per run: a stored one does not move the restarted counter.
  records.put(CMConfigHandle(), CMConfigHandle::createPermanentHandle(35, 77), "");

  // Set before start(), which decides on the repair. Lower case works as well as the "YES" of the
  // failed-read test.
  zebtest::ScopedSetting repair("ZEB_REPAIR", "yes");
  zebtest::CapturingTraceSink trace;
  // Stored counters are ignored when repairing.
  ASSERT_EQ(start(storedCounters({"500", "500", "500", "500"})), 1);
  EXPECT_TRUE(trace.contains("ZEBCM073I Configuration database successfully repaired"));
  // A rebuilt counter is one above the highest stored id of its type: group 5 gives 6, and
  // resources 12 and 41 give 42.
  const auto counters = table.getPermanentCounters();
  EXPECT_EQ(counters[0], 6);    // groups
  EXPECT_EQ(counters[1], 8);    // systems
  EXPECT_EQ(counters[2], 3);    // resource groups
  EXPECT_EQ(counters[3], 42);   // resources: highest stored 41
  EXPECT_EQ(counters[7], 10);   // resource prototypes
  EXPECT_EQ(counters[10], 4);   // prototype root 28
  // This differs from a normal start, where a row without a stored value begins at 1.
  EXPECT_EQ(counters[4], 0);    // a type with nothing stored restarts at 0
  EXPECT_EQ(counters[16], 1);   // sessions restart every run
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kResource, 0).getId(), 42u);
  EXPECT_EQ(shutdown.quiesces(), 0);
}

TEST_F(NextHandleTable, RepairWalksAStoreWhoseRecordsNameEachOtherAsParentsOnce) {
  const CMConfigHandle a = CMConfigHandle::createPermanentHandle(1, 3);
  const CMConfigHandle b = CMConfigHandle::createPermanentHandle(2, 4);
  storeRole.records().put(CMConfigHandle(), a, "");
  storeRole.records().put(a, b, "");
  storeRole.records().put(b, a, "");  // damaged: a below its own child
  // From the null handle the walk reaches a, then b, then a again. It can end only if a handle
  // already visited is not entered a second time; the counters still come out one above ids 3 and
  // 4.
  EXPECT_EQ(table.rebuildNextHandleTable(CMConfigHandle()), 0u);
  EXPECT_EQ(table.getPermanentCounters()[0], 4);
  EXPECT_EQ(table.getPermanentCounters()[1], 5);
}

TEST_F(NextHandleTable, ARefusedReadDuringRepairEndsTheConfigurationWithMessage72) {
  storeRole.records().put(CMConfigHandle(), CMConfigHandle::createPermanentHandle(1, 5), "");
  storeRole.records().setFailReads(true);
  zebtest::ScopedSetting repair("ZEB_REPAIR", "YES");
  zebtest::CapturingTraceSink trace;
  // Called directly, the rebuild returns the code of the refused read. start() then runs into the
  // same refusal and turns it into a result of 0, message 72 and a quiesce.
  EXPECT_EQ(table.rebuildNextHandleTable(CMConfigHandle()), 0x421797u);
  EXPECT_EQ(start(CMAttributeSet()), 0);
  // The message carries the code in decimal: hexadecimal 421797 is written as 4331415.
  EXPECT_TRUE(trace.contains("ZEBCM072E Unable to repair configuration database RC = " + std::to_string(0x421797)));
  EXPECT_FALSE(trace.contains("ZEBCM073I"));
  EXPECT_EQ(shutdown.quiesces(), 1);
  // After the quiesce the table gives out null handles, just as it does after a shutdown request.
  EXPECT_TRUE(table.assignNewHandleId(CMObjectType::kResource, 0).isNull());
}

TEST_F(NextHandleTable, RepairIsOffUnlessTheSettingSaysYes) {
  storeRole.records().put(CMConfigHandle(), CMConfigHandle::createPermanentHandle(1, 50), "");
  // One letter too many: the whole value has to match, not just its beginning.
  zebtest::ScopedSetting repair("ZEB_REPAIR", "YESS");
  ASSERT_EQ(start(storedCounters({"9"})), 1);
  EXPECT_EQ(table.getPermanentCounters()[0], 9);
  // With the repair off, loading takes the counter from the attribute and does not read the store
  // at all, so the record with id 50 has no effect.
  EXPECT_EQ(storeRole.records().readCount(), 0);
}

TEST_F(NextHandleTable, ResetRestartsAtOneAndStopsMarking) {
  ASSERT_EQ(start(storedCounters({"30"})), 1);
  table.resetNewHandleId(CMObjectType::kManagedSystemGroup);
  table.resetNewHandleId(8);  // no row: nothing happens
  EXPECT_EQ(table.assignNewHandleId(CMObjectType::kManagedSystemGroup, 0).getId(), 1u);
  // An allocation of this type normally sets the flag, as its row in kRows says; after the reset
  // the same call leaves it clear.
  EXPECT_EQ(table.isGlobalAttributesChanged(), 0);
}

}  // namespace next_handle_table_test
