// The table base: what a table object's constructor puts into the request's work area at
// every call, whichever table was made over that work area before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frontend/zebtables.h"
#include "host/sqlfront/table_probe.h"

namespace probe = zebhost::sqlfront::probe;

namespace zebtables_test {

// The binding of TableA takes its offset and row size from this struct, so a changed field here
// needs the same change there.
struct RowA {
  ZebRowHeader header;
  std::int32_t alpha;
};

struct RowB {
  ZebRowHeader header;
  // One byte longer than the BETA column's 8, and the output entry in the binding gives the same
  // 9.
  char beta[9];
  std::int32_t gamma;
};

class TableA : public ZebTable<RowA> {
 public:
  TableA(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, binding()) {}
  static const ZebTableBinding& binding() {
    // Built at the first call and kept, so the constructor and expectBindingOf work from the same
    // object.
    static const ZebTableBinding b = ZebTableBinding::withCommonColumns(
        {{"ALPHA", probe::kIntegerType, 4}}, {{offsetof(RowA, alpha), 4, probe::kIntegerType}},
        sizeof(RowA));
    return b;
  }
};

// Has one index column and one output column more of its own than TableA, so a binding left over
// from the other table differs in its contents.
class TableB : public ZebTable<RowB> {
 public:
  TableB(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, binding()) {}
  static const ZebTableBinding& binding() {
    static const ZebTableBinding b = ZebTableBinding::withCommonColumns(
        {{"BETA", probe::kTextType, 8}, {"GAMMA", probe::kIntegerType, 4}},
        {{offsetof(RowB, beta), 9, probe::kTextType},
         {offsetof(RowB, gamma), 4, probe::kIntegerType}},
        sizeof(RowB));
    return b;
  }
};

// A zeroed work area large enough for either table, as the request wrapper makes it
// (operator new aligns for ZebWorkArea's 16 bytes).
class WorkArea {
 public:
  // The trailing parentheses zero the whole block, sized for the larger of the two tables; the
  // ZebWorkArea is then constructed at its start.
  WorkArea()
      : storage_(new unsigned char[std::max(TableA::binding().workAreaSize(),
                                            TableB::binding().workAreaSize())]()),
        wa_(new (storage_.get()) ZebWorkArea()) {}
  // Placement new needs this explicit destructor call; storage_ frees only the bytes, and does so
  // after this body has run.
  ~WorkArea() { wa_->~ZebWorkArea(); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ZebWorkArea* get() const { return wa_; }

 private:
  // Must stay declared before wa_, whose initializer already uses the pointer held here.
  std::unique_ptr<unsigned char[]> storage_;
  ZebWorkArea* wa_;
};

void expectBindingOf(const ZebWorkArea& wa, const ZebTableBinding& binding) {
  // A wrong count ends this helper before the loop compares entries, but the calling test goes on
  // with its next check.
  ASSERT_EQ(wa.indexCount, static_cast<std::int32_t>(binding.index.size()));
  for (std::size_t i = 0; i < binding.index.size(); ++i) {
    SCOPED_TRACE(binding.index[i].name);
    EXPECT_STREQ(wa.indexNames[i], binding.index[i].name);
    EXPECT_EQ(wa.indexTypes[i], binding.index[i].sqlType);
    EXPECT_EQ(wa.indexCapacities[i], ZebTableBinding::slotCapacity(binding.index[i]));
  }
  ASSERT_EQ(wa.outputCount, static_cast<std::int32_t>(binding.output.size()));
  for (std::size_t i = 0; i < binding.output.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wa.outputOffsets[i], static_cast<std::int32_t>(binding.output[i].offset));
    EXPECT_EQ(wa.outputLengths[i], static_cast<std::int32_t>(binding.output[i].length));
    EXPECT_EQ(wa.outputTypes[i], binding.output[i].sqlType);
  }
}

TEST(ZebTablesTest, EveryCallFindsItsOwnTablesBindingAndAClearedStatusInTheWorkArea) {
  WorkArea area;
  ZebWorkArea& wa = *area.get();
  // The first step has to bind, as the area starts empty. With bind 0 the earlier binding stays:
  // the fifth step makes a TableA, yet the area still holds TableB's columns.
  const struct Step {
    char table;
    int bind;
    char holds;  // whose binding the work area holds afterwards
  } steps[] = {{'A', 1, 'A'}, {'A', 1, 'A'}, {'B', 1, 'B'}, {'B', 0, 'B'},
               {'A', 0, 'B'}, {'A', 1, 'A'}, {'B', 1, 'B'}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.table) + " bind " + std::to_string(step.bind));
    // What the previous call left behind.
    wa.continueFlag = 1;
    wa.requestStatus = CMReturnCode(CMReturnCode::kNoSessionForAccess);
    ZebTableSlot slot;
    // The two table classes are unrelated pointer types, so one arm is cast to the common base to
    // give the conditional a type.
    const zebtables* made = step.table == 'A'
                                ? static_cast<zebtables*>(slot.make<TableA>(&wa, step.bind))
                                : slot.make<TableB>(&wa, step.bind);
    EXPECT_EQ(wa.tableObject, made);
    expectBindingOf(wa, step.holds == 'A' ? TableA::binding() : TableB::binding());
    // Both values were set before the constructor ran, so a bind shows as a reset to 0 and a call
    // without bind as the old values kept.
    EXPECT_EQ(wa.continueFlag, step.bind != 0 ? 0 : 1);
    EXPECT_EQ(wa.requestStatus.code(),
              step.bind != 0 ? 0u : cmrc::wide(CMReturnCode::kNoSessionForAccess));
  }
}

}  // namespace zebtables_test
