/*
 * Plays the SQL front's side of the table-probe interface. OpenQuery calls the locator's entries,
 * which call back into the query's Request for filters, parameters, storage and the row pointer.
 * Values emitted for a row arrive at FrontEndHost, installed as the host services, which finds the
 * Request by the id in the column handle and adds the bytes to its row. wakeMutex_ guards the id
 * maps and wake-up counters and is not held during calls into the locator.
 */
#include "tests/support/front_end_host.h"

#include <cstring>
#include <utility>

#include "frontend/anchor.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"

namespace probe = zebhost::sqlfront::probe;

namespace zebtest {

FrontEndHost::Query& FrontEndHost::Query::text(const std::string& column, const std::string& value) {
  // The NUL is part of the bytes, so the filter's length counts it: "AB" is handed over with
  // length 3.
  filters.push_back({column, value + std::string(1, '\0'), probe::kTextType, '='});
  return *this;
}

FrontEndHost::Query& FrontEndHost::Query::integer(const std::string& column, std::int32_t value) {
  // Four bytes in the machine's own order, the order integerOf reads back.
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  filters.push_back({column, bytes, probe::kIntegerType, '='});
  return *this;
}

FrontEndHost::Query& FrontEndHost::Query::parameter(const std::string& name, const std::string& value) {
  parameters[name] = value;
  return *this;
}

FrontEndHost::Query& FrontEndHost::Query::column(std::int32_t number, std::uint16_t sqlType, bool padded) {
  columns.push_back({number, sqlType, padded});
  return *this;
}

FrontEndHost::Query& FrontEndHost::Query::action(std::int32_t prbAct, const std::string& handle) {
  return integer("PRB_ACT", prbAct).text("USER_HNDL", handle);
}

std::int32_t FrontEndHost::integerOf(const std::string& bytes) {
  std::int32_t value = 0;
  // Short input fills only the first bytes and leaves the rest zero, so an empty string gives 0;
  // anything past four bytes is ignored.
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
  return value;
}

// One request: its block, control block, filters in order and storage, as the SQL front
// keeps them.
class FrontEndHost::Request final : public probe::RequestCallbacks {
 public:
  // The query is kept by reference and the control block and filters point into its strings, so it
  // must outlive the request. OpenQuery ensures this by declaring query_ before request_.
  Request(std::uint16_t id, const Query& query) : query_(query) {
    block_.requestId = id;
    block_.callbacks = this;
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
      // The handle pairs the request's id with the column's position; columnDescriptor uses the
      // first to find the request and the second to find the descriptor.
      handles_.push_back({id, static_cast<std::uint32_t>(i)});
    }
    // Filled completely before the next loop takes addresses into it: a later push_back could move
    // the numbers and leave outputColumn dangling.
    for (const Column& column : query.columns) {
      numbers_.push_back(column.number);
    }
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
      probe::ColumnDescriptor d;
      d.outputColumn = &numbers_[i];
      d.sqlType = query.columns[i].sqlType;
      d.name = "COLUMN";
      d.flags = query.columns[i].padded ? probe::ColumnDescriptor::kBlankPadding : 0;
      descriptors_.push_back(d);
    }
    control_.owningViewId = id;
    control_.owningView = &block_;
    control_.outputCount = static_cast<std::int32_t>(query.columns.size());
    control_.columns = handles_.data();
    control_.statementKind = query.statementKind;
    control_.tableName = query_.table.c_str();
    control_.userName = query_.userName.c_str();
    control_.connectionId = query.connectionId;
  }

  probe::RequestBlock* block() { return &block_; }
  std::uint16_t id() const { return block_.requestId; }
  void restartFilters() { nextFilter_ = 0; }
  Row& emitted() { return emitted_; }
  void* row() const { return row_; }
  const probe::ColumnDescriptor* descriptor(std::uint32_t position) const {
    return position < descriptors_.size() ? &descriptors_[position] : nullptr;
  }

  std::uint32_t get(std::uint16_t id, probe::RequestBlock& block, int code, void** out) override {
    // Both the id and the block's address must match, so a query with wrongRequestId gets the
    // stale answer here.
    if (!ours(id, block)) return probe::kStaleRequest;
    switch (code) {
      case probe::kControlBlock:
        *out = &control_;
        return 0;
      case probe::kRowPointer:
        *out = row_;
        return 0;
      case probe::kNextIndexFilter:
        // Each call hands out one filter and moves on; after the last, the answer stays
        // kNoMoreFilters until restartFilters. The filters share current_, so a call overwrites
        // what the previous one returned.
        if (nextFilter_ >= query_.filters.size()) return probe::kNoMoreFilters;
        {
          const Filter& f = query_.filters[nextFilter_++];
          current_.length = static_cast<std::uint16_t>(f.bytes.size());
          current_.sqlType = f.sqlType;
          current_.code = f.code;
          current_.columnName = f.column.c_str();
          current_.value = f.bytes.data();
        }
        *out = &current_;
        return 0;
      default:
        return probe::kNotAvailable;
    }
  }
  std::uint32_t put(std::uint16_t id, probe::RequestBlock& block, int code, void* value) override {
    if (!ours(id, block)) return probe::kStaleRequest;
    if (code == probe::kWorkArea) {
      control_.workArea = value;
      return 0;
    }
    if (code == probe::kRowPointer) {
      row_ = value;
      return 0;
    }
    return probe::kNotAvailable;
  }
  std::uint32_t allocate(std::uint16_t id, probe::RequestBlock& block, std::size_t size, void** out) override {
    if (!ours(id, block)) return probe::kStaleRequest;
    // Rounds up to whole aligned units: with a 16-byte unit, 40 bytes take 3 units, and a size of
    // 0 still gets one. Growing the vector moves only the owners, so earlier pointers stay valid
    // until the request goes.
    storage_.push_back(std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1));
    *out = storage_.back().get();
    return 0;
  }
  std::uint32_t namedParameter(std::uint16_t id, probe::RequestBlock& block, const char* name,
                               const char** out) override {
    if (!ours(id, block)) return probe::kStaleRequest;
    const auto it = query_.parameters.find(name);
    if (it == query_.parameters.end()) return probe::kNotAvailable;
    *out = it->second.c_str();
    return 0;
  }

 private:
  bool ours(std::uint16_t id, const probe::RequestBlock& block) const {
    return id == block_.requestId && &block == &block_;
  }

  const Query& query_;
  probe::RequestBlock block_;
  probe::ControlBlock control_;
  std::vector<probe::ColumnHandle> handles_;
  std::vector<std::int32_t> numbers_;
  std::vector<probe::ColumnDescriptor> descriptors_;
  std::size_t nextFilter_ = 0;
  probe::IndexFilter current_;
  std::vector<std::unique_ptr<std::max_align_t[]>> storage_;
  void* row_ = nullptr;
  Row emitted_;
};

FrontEndHost::FrontEndHost() { zeb_SetHostServices(this); }

FrontEndHost::~FrontEndHost() {
  // Clears the registration only if it is still this host's, so a host installed later stays in
  // place.
  if (zeb_HostServices() == this) zeb_SetHostServices(nullptr);
}

FrontEndHost::Result FrontEndHost::run(const probe::LocatorEntries& locator, const Query& query, int maxCalls) {
  OpenQuery open(*this, locator, query);
  open.drive(maxCalls);
  // Closed before the result is copied; left to the destructor, the tear-down code would miss the
  // returned copy.
  open.close();
  return open.result();
}

FrontEndHost::OpenQuery::OpenQuery(FrontEndHost& host, const probe::LocatorEntries& locator, Query query)
    : host_(host), locator_(locator), query_(std::move(query)) {
  {
    // One lock covers both choosing the id and entering it in open_, so two threads cannot take
    // the same id.
    std::lock_guard<std::mutex> lock(host_.wakeMutex_);
    // An id still open is passed over once the counter wraps.
    do {
      // The 16-bit counter goes from 65535 to 0, which is skipped, so the next candidate is 1.
      ++host_.lastId_;
    } while (host_.lastId_ == 0 || host_.open_.count(host_.lastId_) != 0);
    request_ = std::make_unique<Request>(host_.lastId_, query_);
    host_.open_[request_->id()] = request_.get();
  }
  // Only the locator sees the wrong id, for example 8 for request 7; the host's maps keep using
  // the request's own.
  id_ = query_.wrongRequestId ? static_cast<std::uint16_t>(request_->id() + 1) : request_->id();
  result_.setUp = locator_.setUpLocate(id_, request_->block());
}

FrontEndHost::OpenQuery::~OpenQuery() { close(); }

const FrontEndHost::Result& FrontEndHost::OpenQuery::drive(int maxCalls) {
  {
    std::lock_guard<std::mutex> lock(host_.wakeMutex_);
    // Cleared before the locator is called, so a wake-up that arrives during the drive is still
    // there for woken() afterwards.
    host_.woken_.erase(request_->id());
  }
  if (closed_ || result_.setUp != 0) return result_;
  {
    std::lock_guard<std::mutex> lock(host_.wakeMutex_);
    // Column descriptors and emitted values are served only from here until the erase below, so
    // not during set-up or tear-down.
    host_.driven_[request_->id()] = request_.get();
  }
  // Each drive offers the filters from the first again; calls within one drive continue where the
  // last one stopped.
  request_->restartFilters();
  for (int call = 0; call < maxCalls; ++call) {
    const std::uint32_t code = locator_.processLocate(id_, request_->block());
    result_.codes.push_back(code);
    // A row handed over without a row pointer is recorded in the codes but not emitted, and the
    // loop goes on.
    if (code == probe::kRowHandedOver && request_->row() != nullptr) {
      request_->emitted().clear();
      result_.emitCodes.push_back(ProcessEmit(id_, request_->block()));
      result_.rows.push_back(request_->emitted());
      if (host_.afterRow) host_.afterRow(result_.rows.size());
    }
    if (code != probe::kRowHandedOver) break;
  }
  std::lock_guard<std::mutex> lock(host_.wakeMutex_);
  host_.driven_.erase(request_->id());
  return result_;
}

void FrontEndHost::OpenQuery::close() {
  if (closed_) return;
  closed_ = true;
  // Runs even after a failed set-up, and before the request leaves open_, so a wake-up during
  // tear-down still finds it.
  result_.tearDown = locator_.tearDownLocate(id_, request_->block());
  std::lock_guard<std::mutex> lock(host_.wakeMutex_);
  host_.open_.erase(request_->id());
  host_.woken_.erase(request_->id());
  // The block stays allocated until the query goes, so a late wake-up is counted as
  // stale instead of touching freed memory.
}

bool FrontEndHost::OpenQuery::woken() const {
  std::lock_guard<std::mutex> lock(host_.wakeMutex_);
  const auto it = host_.woken_.find(request_->id());
  return it != host_.woken_.end() && it->second;
}

FrontEndHost::Request* FrontEndHost::driven(std::uint16_t id) const {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  const auto it = driven_.find(id);
  return it != driven_.end() ? it->second : nullptr;
}

std::uint32_t FrontEndHost::columnDescriptor(const probe::ColumnHandle& column,
                                             const probe::ColumnDescriptor** out) {
  Request* request = driven(column.first);
  if (request == nullptr) return probe::kNotAvailable;
  *out = request->descriptor(column.second);
  return *out != nullptr ? 0 : probe::kNotAvailable;
}

std::uint32_t FrontEndHost::emitValue(const probe::ColumnHandle& column, const void* data, std::size_t length) {
  // Only the thread driving the request emits its values: its row needs no lock.
  Request* request = driven(column.first);
  if (request == nullptr) return probe::kNotAvailable;
  // Copies by length, so the value may contain NULs and the caller's buffer may be reused.
  request->emitted().emplace_back(static_cast<const char*>(data), length);
  return 0;
}

std::uint32_t FrontEndHost::valueLookup(const char* name, const char** out) {
  const auto it = values.find(name);
  if (it == values.end()) return probe::kNotAvailable;
  *out = it->second.c_str();
  return 0;
}

std::uint32_t FrontEndHost::serverName(const char** out) {
  if (!server) return probe::kNotAvailable;
  *out = server->c_str();
  return 0;
}

std::uint32_t FrontEndHost::wake(std::uint16_t requestId, probe::RequestBlock& block, probe::Notification*) {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  // Counts stale wake-ups too, so staleWakeUps() is a part of this number.
  ++wakeUps_;
  const auto it = open_.find(requestId);
  // The id alone is not enough: after the counter wraps, it may belong to a newer request, whose
  // block has another address.
  if (it == open_.end() || it->second->block() != &block) {
    ++staleWakeUps_;
    return probe::kStaleRequest;
  }
  woken_[requestId] = true;
  return 0;
}

int FrontEndHost::wakeUps() const {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  return wakeUps_;
}

int FrontEndHost::staleWakeUps() const {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  return staleWakeUps_;
}

}  // namespace zebtest
