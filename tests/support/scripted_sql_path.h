#pragma once
// ScriptedSqlPath: a host SQL path for tests. Every request it hands out answers the
// rows the test scripted (column name -> value; a missing column reads as null), then
// the end status, and
// records what was asked: request types and texts, parameter markers, opens, requests
// given back. It can refuse to hand out a request or fail the open. Thread-safe: one
// mutex guards the script and the records.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objectmodel/sql_path_port.h"

namespace zebtest {

class ScriptedSqlPath : public CMSQLPathPort {
 public:
  using Row = std::map<std::string, std::string>;

  struct Asked {
    int requestType;
    std::string text;
    std::map<int, std::string> markers;
  };

  ScriptedSqlPath();
  ~ScriptedSqlPath() override;

  // The rows every later open answers.
  void answerRows(std::vector<Row> rows);
  // getRequest answers null while set.
  void setNoRequest(bool none);
  // Open answers this status (0: open).
  void setOpenStatus(int status);
  // The fetch after the last row answers this status (kEndOfData unless set).
  void setEndStatus(int status);

  int opens() const;
  int requestsOut() const;  // handed out and not given back
  std::vector<Asked> asked() const;

  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return nullptr; }
  CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) override;
  void doneWith(CM_SQL_Request* request) override;
  std::string diagDump() const override { return {}; }

 private:
  class Request;

  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  bool noRequest_ = false;
  int openStatus_ = 0;
  int endStatus_ = CM_SQL_Request::kEndOfData;
  int opens_ = 0;
  std::vector<Asked> asked_;
  std::vector<std::unique_ptr<Request>> out_;
};

}  // namespace zebtest
