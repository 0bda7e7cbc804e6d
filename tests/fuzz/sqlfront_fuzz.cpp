// A client's bytes into the SQL front after a valid startup: whatever arrives, the
// conversation answers or ends, never crashes or overruns, and no request outlives it.
// The same bytes as a statement go through the grammar and the script splitter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/sqlfront/connection.h"
#include "host/sqlfront/sql_parser.h"
#include "tests/support/fake_probe_table.h"
#include "tests/support/pg_wire.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zebhost::sqlfront::RequestBook book("fuzz");
  static zebtest::FakeProbeTable table(book);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto parsed = zebhost::sqlfront::parseStatement(bytes, table.catalog());
  if (const auto* error = std::get_if<zebhost::sqlfront::SqlError>(&parsed))
    check(error->sqlstate.size() == 5);
  for (const std::string& statement : zebhost::sqlfront::splitStatements(bytes))
    check(!statement.empty());

  {
    zebhost::sqlfront::Connection::Setup setup;
    setup.front = &table.front();
    setup.book = &book;
    setup.peerUser = "fuzz";
    setup.peerAllowed = true;
    setup.maxMessage = 64 * 1024;
    zebhost::sqlfront::Connection connection(setup);
    std::string out;
    check(connection.received(zebtest::pgwire::startup("fuzz"), out) ==
          zebhost::sqlfront::Connection::Next::kRead);
    out.clear();
    auto next = connection.received(bytes, out);
    // A parked request is cancelled, as a client's cancel would: the conversation goes on.
    for (int i = 0; i < 4 && next == zebhost::sqlfront::Connection::Next::kWait; ++i) {
      connection.cancel();
      next = connection.resume(out);
    }
    for (const std::string& line : zebtest::pgwire::replies(out)) check(line != "truncated");
  }
  check(book.liveRequests() == 0);
  table.seen() = zebtest::FakeProbeTable::Seen();
  return 0;
}
