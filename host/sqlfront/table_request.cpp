/*
 * Runs a statement against a table by calling its locator and emitter, which call back into the
 * request and the book while they run. The constructor enters the request in the book, builds the
 * control block and binds the filters; each next() then asks the locator for one row and lets the
 * emitter write it through RequestBook::emitValue into the caller's buffer. Driving state belongs
 * to the driving thread, while the id table and the wake-up flags are shared under the book's
 * mutex. Pointers handed to the table lead into members of the request, so those must not move
 * once construction is over.
 */
#include "host/sqlfront/table_request.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "host/settings.h"
#include "host/sqlfront/pg_protocol.h"

namespace zebhost::sqlfront {

// ---- the book ----

std::uint16_t RequestBook::enter(TableRequest& request) {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  // One slot for each 16-bit value, so an id is its own index. Slot 0 stays null, because 0 means
  // "no id".
  if (live_.empty()) live_.assign(std::size_t{0xFFFF} + 1, nullptr);
  // Ids are reused only after every other one was handed out, so a late wake-up of an
  // ended request finds no request rather than another one.
  for (int tries = 0; tries < 0xFFFF; ++tries) {
    // Steps past 0 when wrapping: after 65535 comes 1. The 65535 tries therefore visit each usable
    // id once before giving up.
    lastId_ = static_cast<std::uint16_t>(lastId_ == 0xFFFF ? 1 : lastId_ + 1);
    if (live_[lastId_] == nullptr) {
      live_[lastId_] = &request;
      ++liveCount_;
      return lastId_;
    }
  }
  return 0;
}

void RequestBook::leave(std::uint16_t id) {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  // The null check keeps liveCount_ right if an id is left twice or was never entered.
  if (id < live_.size() && live_[id] != nullptr) {
    live_[id] = nullptr;
    --liveCount_;
  }
}

TableRequest* RequestBook::find(std::uint16_t id) const {
  // The size check matters before the first request, when live_ is still empty. The pointer is
  // good only while the lock is held, since a request leaves under the same lock.
  return id < live_.size() ? live_[id] : nullptr;
}

std::size_t RequestBook::liveRequests() const {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  return liveCount_;
}

namespace {

// The request whose emitter runs on this thread: the emitter's calls for its own request
// find it without the book's lock (the request cannot end while its own step runs).
thread_local const TableRequest* emitting = nullptr;

// Restores the earlier request instead of null, so an emitter that drives another request on the
// same thread is again recognised as its own afterwards.
class EmittingScope {
 public:
  explicit EmittingScope(const TableRequest& request) : previous_(emitting) { emitting = &request; }
  ~EmittingScope() { emitting = previous_; }
  EmittingScope(const EmittingScope&) = delete;
  EmittingScope& operator=(const EmittingScope&) = delete;

 private:
  const TableRequest* previous_;
};

}  // namespace

TableRequest* RequestBook::emittingRequest(std::uint32_t id) const {
  // Ids are unique only within one book, so the book is compared too.
  if (emitting == nullptr || emitting->id() != id || &emitting->book_ != this) return nullptr;
  return const_cast<TableRequest*>(emitting);
}

std::uint32_t RequestBook::columnDescriptor(const probe::ColumnHandle& column,
                                            const probe::ColumnDescriptor** out) {
  if (const TableRequest* own = emittingRequest(column.first)) {
    *out = own->descriptor(column.second);
    return *out != nullptr ? 0 : probe::kNotAvailable;
  }
  // Taken for a handle that is not the running emitter's. The lock keeps the request from leaving
  // between the lookup and the read; the descriptor given out stays valid until that request is
  // destroyed.
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  const TableRequest* request = find(static_cast<std::uint16_t>(column.first));
  const probe::ColumnDescriptor* found =
      request != nullptr ? request->descriptor(column.second) : nullptr;
  if (found == nullptr) return probe::kNotAvailable;
  *out = found;
  return 0;
}

std::uint32_t RequestBook::emitValue(const probe::ColumnHandle& column, const void* data,
                                     std::size_t length) {
  // Only a request's own emitter has a row to emit into, and only while it runs; the row
  // grows without a lock because nothing else writes it.
  TableRequest* own = emittingRequest(column.first);
  // The descriptor check also bounds the position, which emitted() then uses as an index without
  // checking.
  if (own == nullptr || own->descriptor(column.second) == nullptr) return probe::kNotAvailable;
  own->emitted(column.second, data, length);
  return 0;
}

std::uint32_t RequestBook::valueLookup(const char* name, const char** out) {
  if (name == nullptr) return probe::kNotAvailable;
  const std::optional<std::string> value = findSetting(name);
  if (!value) return probe::kNotAvailable;
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  // The text must outlive the call; a setting changes rarely, so each value is kept.
  std::string& kept = values_[name];
  if (kept != *value) kept = *value;
  *out = kept.c_str();
  return 0;
}

std::uint32_t RequestBook::serverName(const char** out) {
  *out = serverName_.c_str();
  return 0;
}

std::uint32_t RequestBook::wake(std::uint16_t requestId, probe::RequestBlock& block,
                                probe::Notification* notification) {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  TableRequest* request = find(requestId);
  // The id alone is not enough, as it may have passed to a newer request; the addresses of the
  // block and the notification must be that request's own. The lock is held through woken(), so
  // the request cannot leave in between.
  if (request == nullptr || &request->block_ != &block || &request->notification_ != notification) {
    return probe::kStaleRequest;
  }
  request->woken();
  return 0;
}

// ---- one request ----

TableRequest::TableRequest(RequestBook& book, const RegisteredTable& table, probe::Entry emitter,
                           const TableStatement& statement,
                           std::vector<std::optional<std::string>> parameters, Caller caller,
                           std::function<void()> wakeHook)
    : book_(book),
      table_(table),
      emitter_(emitter),
      caller_(std::move(caller)),
      wakeHook_(std::move(wakeHook)) {
  id_ = book_.enter(*this);
  block_.requestId = id_;
  block_.callbacks = this;
  notification_.requestId = id_;
  // Without an id the table is never called: the first next() finds ended_ set and answers
  // kFailed, and the destructor skips both tear-down and leave.
  if (id_ == 0) {
    failure_ = SqlError{sqlstate::kOutOfResources, "too many requests are running"};
    ended_ = true;
    return;
  }
  const std::size_t count = statement.columns.size();
  // Sized once, before addresses are taken: each descriptor points into outputColumns_ and the
  // control block points at handles_. Growing either later would leave those pointers dangling.
  handles_.resize(count);
  outputColumns_.resize(count);
  descriptors_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const CatalogColumn* column = statement.columns[i];
    handles_[i] = probe::ColumnHandle{id_, static_cast<std::uint32_t>(i)};
    // The column must be an element of the table's own columns vector, since its position comes
    // from pointer distance: the third element gives 2 + 1 = 3.
    outputColumns_[i] = static_cast<std::int32_t>(column - table_.table->columns.data()) + 1;
    descriptors_[i].outputColumn = &outputColumns_[i];
    descriptors_[i].sqlType =
        column->type == ColumnType::kInteger ? probe::kIntegerType : probe::kTextType;
    descriptors_[i].name = column->name.c_str();
  }
  control_.owningViewId = id_;
  control_.owningView = &block_;
  control_.outputCount = static_cast<std::int32_t>(count);
  control_.columns = handles_.data();
  control_.statementKind = static_cast<std::int32_t>(statement.kind);
  control_.tableName = table_.table->name.c_str();
  control_.notification = &notification_;
  control_.userName = caller_.user.empty() ? nullptr : caller_.user.c_str();
  control_.connectionId = caller_.connectionId;
  for (const NamedParameter& p : statement.namedParameters)
    namedParameters_.emplace_back(p.name, p.value);
  // A failed bind leaves its reason in failure_, so the first next() reports it and the table is
  // never set up.
  if (!bind(statement, parameters)) ended_ = true;
}

TableRequest::~TableRequest() {
  // A request set up is always torn down, also when it ended in a failure, was cancelled
  // or its client went away: the table frees what it holds for it.
  if (setUp_) table_.locator.tearDownLocate(id_, &block_);
  // Comes after the tear-down, so the table can still use the host services for this id while it
  // cleans up, and the id cannot pass to another request before that.
  if (id_ != 0) book_.leave(id_);
}

bool TableRequest::bind(const TableStatement& statement,
                        const std::vector<std::optional<std::string>>& parameters) {
  for (const IndexFilter& f : statement.filters) {
    std::string text;
    if (f.value.literal) {
      text = *f.value.literal;
    } else {
      // Parameters count from 1, so $1 is parameters[0].
      const auto n = static_cast<std::size_t>(f.value.parameter);
      // NULL for an equality gives the table no value for the column; a pattern needs one.
      if (n <= parameters.size() && !parameters[n - 1] && !f.like) continue;
      // What gets here is either a number beyond the supplied values or a NULL meant for a
      // pattern.
      if (n > parameters.size() || !parameters[n - 1]) {
        failure_ = SqlError{sqlstate::kNullValueNotAllowed,
                            "parameter $" + std::to_string(n) + " has no value"};
        return false;
      }
      auto checked = columnValue(*f.column, *parameters[n - 1]);
      if (auto* refused = std::get_if<SqlError>(&checked)) {
        failure_ = *refused;
        return false;
      }
      text = std::get<std::string>(std::move(checked));
    }
    Filter filter;
    filter.column = f.column->name;
    filter.code = f.like ? 'L' : '=';
    if (f.column->type == ColumnType::kInteger) {
      // columnValue has checked the range.
      const std::int32_t number = static_cast<std::int32_t>(std::stol(text));
      filter.bytes.assign(reinterpret_cast<const char*>(&number), sizeof number);
      filter.sqlType = probe::kIntegerType;
    } else {
      filter.bytes = text;
      // The NUL is counted in the filter's length: the text AB is handed over as 3 bytes.
      filter.bytes.push_back('\0');
      filter.sqlType = probe::kTextType;
    }
    // filters_ grows only here, during construction, so the name and value pointers that get()
    // hands out stay valid for the whole request.
    filters_.push_back(std::move(filter));
  }
  return true;
}

TableRequest::Step TableRequest::fail(std::uint32_t status, const char* where) {
  // Ending here makes every later next() fail without calling the table again. A set-up that
  // answers 71 reads "failed to open, status 71".
  ended_ = true;
  failure_ = SqlError{sqlstate::kInternalError, std::string("the table ") + table_.table->name +
                                                    " failed " + where + ", status " +
                                                    std::to_string(status)};
  return Step::kFailed;
}

TableRequest::Step TableRequest::next(std::string& out) {
  if (parked_) {
    // A wake-up that comes after this point wakes the step that follows.
    std::lock_guard<AdaptiveMutex> lock(book_.mutex_);
    // Cleared before the locator is called, not after: a wake-up may arrive between the table's
    // answer 77 and the wait, and clearing it then would lose it and park the request for good.
    woken_ = false;
    parked_ = false;
  }
  if (cancelled_.load(std::memory_order_acquire)) {
    ended_ = true;
    failure_ = SqlError{sqlstate::kCancelled, "canceling statement due to user request"};
  }
  if (ended_) return failure_.sqlstate.empty() ? Step::kEndOfData : Step::kFailed;
  if (!setUp_) {
    // Set before the call, so that the destructor tears down a set-up that failed halfway as well.
    setUp_ = true;
    const std::uint32_t status = table_.locator.setUpLocate(id_, &block_);
    if (status != 0) return fail(status, "to open");
  }
  // Forgets the previous row, so a table that answers 0 without putting a new one is caught below.
  rowPointer_ = nullptr;
  const std::uint32_t status = table_.locator.processLocate(id_, &block_);
  switch (status) {
    case probe::kRowHandedOver: {
      if (rowPointer_ == nullptr) return fail(status, "to hand its row over");
      std::uint32_t emitted = 0;
      beginRow(out);
      {
        EmittingScope scope(*this);
        emitted = emitter_(id_, &block_);
      }
      // Runs before the failure is returned, so a row the emitter gave up on is already cut from
      // the buffer.
      endRow(emitted == 0);
      if (emitted != 0) return fail(emitted, "to emit its row");
      return Step::kRow;
    }
    case probe::kEndOfData:
      ended_ = true;
      return Step::kEndOfData;
    case probe::kAnswerLater:
      parked_ = true;
      return Step::kWaiting;
    default:
      return fail(status, "to give its row");
  }
}

bool TableRequest::waitForWakeUp() {
  std::unique_lock<AdaptiveMutex> lock(book_.mutex_);
  // A wake-up that came before the wait is seen at once through woken_. If both happened, the
  // cancel wins and the answer is false.
  wakeUp_.wait(lock, [this] { return woken_ || cancelled_.load(); });
  return !cancelled_.load();
}

void TableRequest::cancel() {
  std::lock_guard<AdaptiveMutex> lock(book_.mutex_);
  // Stored under the mutex, so a waiter that has just tested its condition cannot miss the
  // notification that follows.
  cancelled_.store(true, std::memory_order_release);
  wakeUp_.notify_all();
  if (wakeHook_) wakeHook_();
}

void TableRequest::woken() {
  // Expects the book's mutex to be held, as wake() does; it takes no lock itself.
  woken_ = true;
  wakeUp_.notify_all();
  if (wakeHook_) wakeHook_();
}

bool TableRequest::ready() const {
  std::lock_guard<AdaptiveMutex> lock(book_.mutex_);
  return woken_ || cancelled_.load();
}

void TableRequest::setWakeHook(std::function<void()> hook) {
  std::lock_guard<AdaptiveMutex> lock(book_.mutex_);
  wakeHook_ = std::move(hook);
}

const probe::ColumnDescriptor* TableRequest::descriptor(std::uint32_t position) const {
  return position < descriptors_.size() ? &descriptors_[position] : nullptr;
}

void TableRequest::beginRow(std::string& out) {
  rowOut_ = &out;
  // The buffer may already hold earlier rows, so the start is kept to cut back to.
  rowStart_ = beginDataRow(out, descriptors_.size());
  nextColumn_ = 0;
  gathering_ = false;
}

void TableRequest::emitted(std::uint32_t position, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  char digits[16];
  std::string_view value;
  if (descriptors_[position].sqlType == probe::kIntegerType) {
    std::int32_t number = 0;
    // Copied because the data need not be aligned. Fewer than 4 bytes leave the number 0.
    if (length >= sizeof number) std::memcpy(&number, bytes, sizeof number);
    value = std::string_view(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  } else if (length > 0) {
    // A text ends at its first NUL, and the blanks of a padded column are no part of it.
    const void* nul = std::memchr(bytes, '\0', length);
    value =
        std::string_view(bytes, nul != nullptr ? static_cast<const char*>(nul) - bytes : length);
  }
  std::string& out = *rowOut_;
  // The common path writes straight to the buffer. With four columns, a value for position 0 and
  // then one for 2 writes NULL for 1 and leaves nextColumn_ at 3.
  if (!gathering_ && position >= nextColumn_) {
    for (; nextColumn_ < position; ++nextColumn_) appendDataRowNull(out);
    appendDataRowValue(out, value);
    ++nextColumn_;
    return;
  }
  if (!gathering_) {
    // Back to a column already written (out of order, or again: the last value counts):
    // what is written is read back and the row is written anew at its end.
    gathered_ = dataRowValues(std::string_view(out).substr(rowStart_), nextColumn_);
    gathered_.resize(descriptors_.size());
    // The values read back are owned strings by now, so the buffer can be cut. If position 1 comes
    // next in that example, three values were read back and the fourth slot is empty.
    out.resize(rowStart_);
    gathering_ = true;
  }
  gathered_[position] = std::string(value);
}

void TableRequest::endRow(bool keep) {
  std::string& out = *rowOut_;
  rowOut_ = nullptr;
  if (!keep || gathering_) out.resize(rowStart_);
  if (!keep) return;
  if (gathering_) {
    // Slots the emitter never filled are still empty and become NULL.
    const std::vector<std::optional<std::string_view>> values(gathered_.begin(), gathered_.end());
    appendDataRow(out, values);
    return;
  }
  // The row was begun with the full column count, so trailing columns without a value must be
  // written as NULL.
  for (; nextColumn_ < descriptors_.size(); ++nextColumn_) appendDataRowNull(out);
  endDataRow(out, rowStart_);
}

// ---- callbacks ----

std::uint32_t TableRequest::get(std::uint16_t id, probe::RequestBlock& block, int code,
                                void** out) {
  if (!ours(id, block)) return probe::kStaleRequest;
  switch (code) {
    case probe::kControlBlock:
      *out = &control_;
      return 0;
    case probe::kRowPointer:
      *out = rowPointer_;
      return 0;
    case probe::kNextIndexFilter: {
      if (nextFilter_ >= filters_.size()) {
        // The next reading (a re-driven first call) starts from the first filter again.
        nextFilter_ = 0;
        // With two filters, successive calls give the first, the second, 60, and then the first
        // again.
        return probe::kNoMoreFilters;
      }
      const Filter& f = filters_[nextFilter_++];
      // There is one slot for the current filter, so the next call overwrites what the table was
      // given; the texts it points at remain.
      currentFilter_ = probe::IndexFilter{static_cast<std::uint16_t>(f.bytes.size()), f.sqlType,
                                          f.code, f.column.c_str(), f.bytes.data()};
      *out = &currentFilter_;
      return 0;
    }
    default:
      return probe::kNotAvailable;
  }
}

std::uint32_t TableRequest::put(std::uint16_t id, probe::RequestBlock& block, int code,
                                void* value) {
  if (!ours(id, block)) return probe::kStaleRequest;
  switch (code) {
    case probe::kWorkArea:
      control_.workArea = value;
      return 0;
    case probe::kRowPointer:
      rowPointer_ = value;
      return 0;
    default:
      return probe::kNotAvailable;
  }
}

std::uint32_t TableRequest::allocate(std::uint16_t id, probe::RequestBlock& block, std::size_t size,
                                     void** out) {
  if (!ours(id, block)) return probe::kStaleRequest;
  if (size == 0) return probe::kNotAvailable;
  // Growing the vector moves only the owning pointers, so blocks handed out earlier stay in place.
  // They are zeroed, and freed after the tear-down has run.
  storage_.push_back(std::make_unique<unsigned char[]>(size));
  *out = storage_.back().get();
  return 0;
}

std::uint32_t TableRequest::namedParameter(std::uint16_t id, probe::RequestBlock& block,
                                           const char* name, const char** out) {
  if (!ours(id, block)) return probe::kStaleRequest;
  for (const auto& [key, value] : namedParameters_) {
    // A null name matches nothing, and for a repeated name the first entry wins.
    if (name != nullptr && key == name) {
      *out = value.c_str();
      return 0;
    }
  }
  return probe::kNotAvailable;
}

}  // namespace zebhost::sqlfront
