#pragma once
// A table of the front end behind the table-probe interface, for the SQL front's tests,
// written the way a front-end table is: its work area asked of the host, its filters
// read on the first call, one row image per row, and the emitter writing the requested
// columns from the row image. Table "COUNTER": index columns PRB_ACT (integer) and NAME
// (16 characters), further columns STATUS (integer) and NOTE (32 characters). The named
// parameter ROWS gives the number of rows; NAME 'FAIL' fails the first call with 71, and
// NAME 'WAIT' answers the first request 77 (the test wakes it). One table at a time: the
// entries reach the live one.

#include <cstdint>
#include <string>
#include <vector>

#include "host/sqlfront/connection.h"
#include "host/sqlfront/table_probe.h"
#include "host/sqlfront/table_request.h"

namespace zebtest {

class FakeProbeTable {
 public:
  struct Seen {
    std::vector<std::string> filters;  // "COLUMN=value" as read
    int statementKind = 0;
    // Who asked, as the control block of the last request set up named it.
    std::string userName;
    std::uint64_t connectionId = 0;
    int setUps = 0;
    int tearDowns = 0;
    zebhost::sqlfront::probe::RequestBlock* lastBlock = nullptr;
    // Where the request that answered 77 is woken.
    std::uint16_t parkedId = 0;
    zebhost::sqlfront::probe::RequestBlock* parkedBlock = nullptr;
    zebhost::sqlfront::probe::Notification* parkedNotification = nullptr;
  };

  explicit FakeProbeTable(zebhost::sqlfront::probe::HostServices& host);
  ~FakeProbeTable();
  FakeProbeTable(const FakeProbeTable&) = delete;
  FakeProbeTable& operator=(const FakeProbeTable&) = delete;

  const zebhost::sqlfront::Catalog& catalog() const { return catalog_; }
  const zebhost::sqlfront::RegisteredTable& table() const { return table_; }
  const zebhost::sqlfront::FrontTables& front() const { return front_; }
  static zebhost::sqlfront::probe::Entry emitter();
  Seen& seen() { return seen_; }
  // Wakes the request parked by NAME 'WAIT'.
  std::uint32_t wakeParked();
  // Returns once the table has answered a request later (77) `count` times since it was
  // made: another thread's request is then parked for sure.
  void waitUntilParked(int count = 1);

 private:
  zebhost::sqlfront::Catalog catalog_;
  zebhost::sqlfront::RegisteredTable table_;
  zebhost::sqlfront::FrontTables front_;
  Seen seen_;
};

}  // namespace zebtest
