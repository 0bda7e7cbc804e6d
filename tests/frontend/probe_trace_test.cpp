// The probe-layer trace's entries: one the ring lets go of is refilled for a later
// request, stamped anew and with nothing left of the request it recorded before, and the
// entries the trace holds keep what they recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "frontend/probe_trace.h"

namespace probe_trace_test {

// The titles and values an entry holds, in order.
std::vector<std::string> arguments(const CMComponentTraceEntry& entry) {
  std::vector<std::string> out;
  for (int i = 0; i < entry.argumentCount(); ++i)
    out.push_back(entry.argument(i).getTitle() + "=" + entry.argument(i).getValue());
  return out;
}

TEST(ProbeTraceTest, AnEntryTheRingLetGoOfIsRefilledWithNothingOfItsEarlierRequest) {
  CMProbeLayerTrace trace(1);  // one place per recording thread
  std::unique_ptr<CMProbeLayerTraceEntry> first = trace.newEntry("ZEBCVTHL");
  first->newArgument("Index(USER_HNDL)", "0123456789ABCDEF", 16);
  first->newArgument("Emit(STATUS)", "\x01\x00\x00\x00", 4);
  const CMProbeLayerTraceEntry* const firstEntry = first.get();
  trace.file(std::move(first));

  std::unique_ptr<CMProbeLayerTraceEntry> second = trace.newEntry("ZEBCVTLL");
  EXPECT_NE(second.get(), firstEntry) << "the first entry is still the trace's";
  second->newArgument("Index(APPLID)", "QJ", 2);
  trace.file(std::move(second));  // pushes the first entry out of the ring

  std::unique_ptr<CMProbeLayerTraceEntry> third = trace.newEntry("ZEBCVTAL");
  ASSERT_EQ(third.get(), firstEntry) << "the entry let go of is not refilled";
  EXPECT_EQ(third->getTableName(), "ZEBCVTAL");
  EXPECT_EQ(*third->getThreadId(), CMThread::getCurrentThreadId());
  EXPECT_EQ(third->argumentCount(), 0);
  third->newArgument("Index(PRB_ACT)", "\x03\x00\x00\x00", 4);
  EXPECT_EQ(arguments(*third), (std::vector<std::string>{std::string("Index(PRB_ACT)=\x03\x00\x00\x00", 19)}));

  const std::vector<const CMComponentTraceEntry*> held = trace.snapshot();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(arguments(*held[0]), (std::vector<std::string>{"Index(APPLID)=QJ"}));
  trace.file(std::move(third));
  ASSERT_EQ(trace.snapshot().size(), 1u);
  EXPECT_EQ(static_cast<const CMProbeLayerTraceEntry*>(trace.snapshot()[0])->getTableName(), "ZEBCVTAL");
}

}  // namespace probe_trace_test
