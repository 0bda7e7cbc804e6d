/*
 * Plays a SQL path from a script: the test sets rows and statuses, getRequest records the question
 * and hands out a request, and Open copies the script into that request. Fetches then walk the
 * request's own copy, and the column getters read the row fetched last. Requests write their
 * markers and opens back into the path under its mutex, so the path must outlive them; it owns
 * them until doneWith.
 */
#include "tests/support/scripted_sql_path.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zebtest {

class ScriptedSqlPath::Request : public CM_SQL_Request {
 public:
  Request(ScriptedSqlPath& path, std::size_t index, int requestType)
      : path_(path), index_(index), requestType_(requestType) {}

  int setParmMarker(int index, const char* text) override {
    if (index < 0) return 0;
    std::lock_guard<std::mutex> lock(path_.mutex_);
    // The index leads to this request's entry in the path's records, so markers stay readable
    // after the request is given back. A null text is recorded as an empty one.
    path_.asked_[index_].markers[index] = text ? text : "";
    return 1;
  }
  int setParmMarker(int index, long value) override { return setParmMarker(index, std::to_string(value).c_str()); }
  // The double's markers are texts without a declared type or length.
  int setParmMarkerType(int index, short) override { return index >= 0 ? 1 : 0; }
  int getMaxParmMarkerSize(int) override { return 0; }
  void clearParmMarkerValues() override {
    std::lock_guard<std::mutex> lock(path_.mutex_);
    path_.asked_[index_].markers.clear();
  }
  int Open() override {
    std::lock_guard<std::mutex> lock(path_.mutex_);
    ++path_.opens_;
    status_ = path_.openStatus_;
    // A refused open is still counted, but leaves the rows and position of an earlier open as they
    // were.
    if (status_ != 0) return status_;
    // Copied under the lock, so fetches need none and a later answerRows shows only at the next
    // open. Opening again starts over at the first row.
    rows_ = path_.rows_;
    endStatus_ = path_.endStatus_;
    next_ = 0;
    open_ = 1;
    return 0;
  }
  int fetch(int) override {
    // The position stays at the end, so each further fetch gives the end status again.
    if (next_ >= rows_.size()) return status_ = endStatus_;
    current_ = rows_[next_++];
    return status_ = 0;
  }
  int skipRows(int rows, int) override {
    for (int i = 0; i < rows; ++i) {
      // Ends with kEndOfData whatever setEndStatus was given. Skipping 3 with 2 rows left uses
      // both, and the last one stays current.
      if (next_ >= rows_.size()) return status_ = kEndOfData;
      current_ = rows_[next_++];
    }
    return status_ = 0;
  }
  int Close() override {
    open_ = 0;
    return 0;
  }
  int getColumnValue(const char* column, int& isNull, long& value, int) override {
    auto it = current_.find(column);
    isNull = it == current_.end() ? 1 : 0;
    // A missing column still answers 1; only isNull tells, and the caller's value is not touched.
    if (isNull) return 1;
    value = std::strtol(it->second.c_str(), nullptr, 10);
    return 1;
  }
  int getColumnValue(const char* column, int& isNull, char* buffer, int length, int, int trim, int) override {
    auto it = current_.find(column);
    isNull = it == current_.end() ? 1 : 0;
    if (isNull) return 1;
    std::string value = it->second;
    // For "AB  " the last other character is at 1, so erasing starts at 2. With spaces only, npos
    // + 1 wraps to 0 and the text becomes empty.
    if (trim) value.erase(value.find_last_not_of(' ') + 1);
    // Leaves room for the terminator: length 4 takes "ABC" of "ABCDE". The length must be at least
    // 1.
    const std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
    return 1;
  }
  int getColumnValueLength(const char* column, int) override {
    auto it = current_.find(column);
    // Counts the terminator and does not trim: "AB" gives 3, a missing column 0.
    return it == current_.end() ? 0 : static_cast<int>(it->second.size()) + 1;
  }
  const char* getRequestName() const override { return "Scripted"; }
  const char* getParmMarkerName(int) const override { return ""; }
  int getStatusCode() const override { return status_; }
  int getRequestId() const override { return requestType_; }
  int inUse() const override { return 1; }
  int okToReuse() const override { return 1; }
  int isRequestOpen() const override { return open_; }

 private:
  ScriptedSqlPath& path_;
  std::size_t index_;
  int requestType_;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
  int endStatus_ = kEndOfData;
  int status_ = 0;
  int open_ = 0;
  Row current_;
};

ScriptedSqlPath::ScriptedSqlPath() = default;
ScriptedSqlPath::~ScriptedSqlPath() = default;

void ScriptedSqlPath::answerRows(std::vector<Row> rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_ = std::move(rows);
}

void ScriptedSqlPath::setNoRequest(bool none) {
  std::lock_guard<std::mutex> lock(mutex_);
  noRequest_ = none;
}

void ScriptedSqlPath::setEndStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  endStatus_ = status;
}

void ScriptedSqlPath::setOpenStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  openStatus_ = status;
}

int ScriptedSqlPath::opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int ScriptedSqlPath::requestsOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(out_.size());
}

std::vector<ScriptedSqlPath::Asked> ScriptedSqlPath::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

CM_SQL_Request* ScriptedSqlPath::getRequest(int requestType, const char* text, const char*) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (noRequest_) return nullptr;
  asked_.push_back(Asked{requestType, text ? text : "", {}});
  // An index rather than a reference, because asked_ may move its entries as it grows; entries are
  // only appended, so the index stays right.
  out_.push_back(std::make_unique<Request>(*this, asked_.size() - 1, requestType));
  return out_.back().get();
}

void ScriptedSqlPath::doneWith(CM_SQL_Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Destroys the request, so its pointer is dead afterwards. A pointer that is not in the list
  // changes nothing.
  std::erase_if(out_, [&](const std::unique_ptr<Request>& r) { return r.get() == request; });
}

}  // namespace zebtest
