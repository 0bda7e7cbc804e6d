#include "tests/support/scripted_sql_path.h"

#include <algorithm>
#include <cstring>

namespace zebtest {

class ScriptedSqlPath::Request : public CM_SQL_Request {
 public:
  Request(ScriptedSqlPath& path, std::size_t index) : path_(path), index_(index) {}

  void setParmMarker(int index, const char* text) override {
    std::lock_guard<std::mutex> lock(path_.mutex_);
    path_.asked_[index_].markers[index] = text ? text : "";
  }
  int Open() override {
    std::lock_guard<std::mutex> lock(path_.mutex_);
    ++path_.opens_;
    if (path_.openStatus_ != 0) return path_.openStatus_;
    rows_ = path_.rows_;
    endStatus_ = path_.endStatus_;
    next_ = 0;
    return 0;
  }
  int fetch(int) override {
    if (next_ >= rows_.size()) return endStatus_;
    current_ = rows_[next_++];
    return 0;
  }
  int getColumnValue(const char* column, int& isNull, char* buffer, int length, int startIndex, int trim,
                     int) override {
    auto it = current_.find(column);
    isNull = it == current_.end() ? 1 : 0;
    if (isNull) return 1;
    std::string value = it->second.substr(std::min<std::size_t>(static_cast<std::size_t>(startIndex), it->second.size()));
    if (trim) value.erase(value.find_last_not_of(' ') + 1);
    const std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
    return 1;
  }

 private:
  ScriptedSqlPath& path_;
  std::size_t index_;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
  int endStatus_ = kEndOfData;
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
  out_.push_back(std::make_unique<Request>(*this, asked_.size() - 1));
  return out_.back().get();
}

void ScriptedSqlPath::doneWith(CM_SQL_Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(out_, [&](const std::unique_ptr<Request>& r) { return r.get() == request; });
}

}  // namespace zebtest
