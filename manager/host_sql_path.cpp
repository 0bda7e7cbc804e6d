/*
 * Answers the node-status query from the process's node table. getRequest hands out a request,
 * which the caller fills with the node, opens, fetches row by row and reads by column, then gives
 * back through doneWith.
 */
#include "manager/host_sql_path.h"

#include <cstring>
#include <optional>
#include <vector>

#include "host/node_table.h"
#include "manager/background_loop.h"

namespace {

// The node-status query: one parameter (the node), one column (Y7ONLINE).
class NodeStatusRequest : public CM_SQL_Request {
 public:
  // The LIKE pattern of the query's text.
  static constexpr const char* kAffinityPattern = "00000000000000000G00000000000000000000000*";

  void setParmMarker(int index, const char* text) override {
    if (index == 1) node_ = text != nullptr ? text : "";
  }
  int Open() override {
    // The result is taken whole here, so fetch only steps through rows_; opening again selects
    // anew and restarts at the first row.
    rows_ = zebhost::processNodeTable().select(kAffinityPattern, &node_);
    next_ = 0;
    return 0;
  }
  int fetch(int) override {
    if (next_ >= rows_.size()) return kEndOfData;
    current_ = rows_[next_++];
    return 0;
  }
  int getColumnValue(const char* column, int& isNull, char* buffer, int length, int, int, int) override {
    // Needs a fetched row; a length below 1 would put the terminator before the buffer.
    if (std::strcmp(column, "Y7ONLINE") != 0 || !current_ || length < 1) return 0;
    isNull = 0;
    const char* value = current_->online ? "Y" : "N";
    // With length 2, strncpy copies "Y" without a terminator, so the next line must write it.
    std::strncpy(buffer, value, static_cast<std::size_t>(length - 1));
    buffer[length - 1] = '\0';
    return 1;
  }

 private:
  std::string node_;
  std::vector<zebhost::NodeStatus> rows_;
  std::size_t next_ = 0;
  std::optional<zebhost::NodeStatus> current_;
};

}  // namespace

CM_SQL_Request* CMHostSqlPath::getRequest(int requestType, const char* text, const char*) {
  // The text must match too, because Open selects with a fixed pattern and never parses the
  // statement.
  if (requestType == CMManagerBackgroundLoop::kNodeStatusRequest && text != nullptr &&
      std::strcmp(text, CMManagerBackgroundLoop::kNodeStatusQuery) == 0) {
    return new NodeStatusRequest;
  }
  return nullptr;
}

void CMHostSqlPath::doneWith(CM_SQL_Request* request) { delete request; }

std::string CMHostSqlPath::diagDump() const { return "host SQL path: node-status query from the node table"; }

CMSQLPathFactory CMHostSqlPath::factory() {
  return [](const char*, CM_Log*) { return std::make_unique<CMHostSqlPath>(); };
}
