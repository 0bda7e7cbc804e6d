// The messages an agents' process sends back for a statement, as a manager reads them:
// a reply is done, goes on or is out of shape; a reply read whole has one value per
// column in each row, counts no fetch below zero, and a failed open carries a status
// and no rows. Nothing crashes or overruns.
//
// The first byte is the statement's column count (0 to 7); then each message is a type
// byte, a length byte and that many bytes of body (what is left when fewer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/sqlfront/remote_agent.h"

namespace agentwire = zebhost::agentwire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  const std::size_t columns = data[0] % 8;
  agentwire::ReplyReader reader(columns);
  std::size_t at = 1;
  while (at + 2 <= size) {
    const char type = static_cast<char>(data[at]);
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string_view body(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    const agentwire::ReplyReader::Step step = reader.take(type, body);
    if (step == agentwire::ReplyReader::kOutOfShape) return 0;
    if (step != agentwire::ReplyReader::kDone) continue;
    const zebhost::AgentReply& reply = reader.reply();
    if (reply.notReadyAtEnd < 0) std::abort();
    if (reply.openStatus != 0 && !reply.rows.empty()) std::abort();
    for (const zebhost::AgentRow& row : reply.rows) {
      if (row.values.size() != columns || row.notReadyFetches < 0) std::abort();
    }
    return 0;
  }
  return 0;
}
