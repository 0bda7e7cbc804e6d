// The SQL path's trace: each entry's line names the event, the request and its status,
// and the table's dumps carry its title.

#include "agents/sql_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/thread.h"
#include "tests/support/capture_trace.h"

namespace sql_trace_test {

// Checks how a traced SQL event is worded and how the trace table prints its entries. The first
// test formats single entries without a table; the second inserts one entry and reads the printed
// lines back through a capturing sink, first for the whole table and then for one thread.
TEST(SqlTrace, EntryLineNamesTheEventTheRequestAndTheStatus) {
  struct Case {
    int kind;
    const char* name;
    int id;
    // Printed in decimal and then in hex, so 514 gives 514(202) and -1 gives ffffffff. Zero reads
    // as Status Code, any other value here, negative included, as Status Error.
    int status;
    const char* expected;
  } cases[] = {
      {0, "Discovery", 9, 0, "Open Started Request Id = 9  Request - Discovery Status Code = 0(0)"},
      {1, "Agent Properties", 0x3000B, 514,
       "Open Completed Request Id = 196619  Request - Agent Properties Status Error = 514(202)"},
      {2, "Unknown", 7, -1,
       "Row Fetched Request Id = 7  Request - Unknown Status Error = -1(ffffffff)"},
      {2, "", 21, 302, "Row Fetched Request Id = 21  Request -  Status Error = 302(12e)"},
      // Another kind has no event text.
      {3, "Discovery", 9, 0, " Request Id = 9  Request - Discovery Status Code = 0(0)"},
      {-1, "Discovery", 9, 2, " Request Id = 9  Request - Discovery Status Error = 2(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const CM_SQL_InternalTraceEntry entry(c.kind, c.name, c.id, c.status);
    EXPECT_EQ(entry.getTraceEntryType(), c.expected);
  }
}

TEST(SqlTrace, DumpsCarryTheTitleAndOnlyTheAskedThreadsEntries) {
  CM_SQL_InternalTraceTable table(200);
  EXPECT_EQ(table.getMaximum(), 200);
  table.insert(
      new CM_SQL_InternalTraceEntry(CM_SQL_InternalTraceEntry::kOpenStarted, "Discovery", 9, 0));
  zebtest::CapturingTraceSink sink;
  table.print();
  EXPECT_TRUE(sink.contains("SQL Manager Internal Trace Table Contents"));
  EXPECT_TRUE(sink.contains("Open Started Request Id = 9  Request - Discovery Status Code = 0(0)"));

  // Without this the first dump's Open Started line would still be in the sink and fail the last
  // check.
  sink.clear();
  // The entry was inserted on this thread, so any different id must leave it out.
  const std::uint32_t other = CMThread::getCurrentThreadId() + 1;
  table.printForThread(&other);
  EXPECT_TRUE(sink.contains("SQL Manager Internal Trace Table Contents for thread id"));
  EXPECT_FALSE(sink.contains("Open Started"));
}

}  // namespace sql_trace_test
