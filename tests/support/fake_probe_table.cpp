/*
 * Plays a front-end table whose rows are generated from a counter, so tests can drive the set-up,
 * process, tear-down and emit entries and inspect what reached them. Set-up places a WorkArea in
 * host storage; the first process call reads the filters and the row count into it, and each later
 * one produces the next row, which emit copies out column by column. The entries are plain
 * functions, so they reach the current table and host through file-level pointers that the
 * constructor sets and the destructor clears. A request can also be parked once, with a mutex and
 * condition variable telling other threads when that has happened.
 */
#include "tests/support/fake_probe_table.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace zebtest {

namespace {

namespace probe = zebhost::sqlfront::probe;

// A small table behind the probe interface, written the way a front-end table is: its
// work area asked of the host, its filters read on the first call, one row image per
// row, and the emitter writing the requested columns from the row image.
struct RowImage {
  std::int32_t action = 0;
  // The text members have room for the catalog's 16 and 32 characters plus a NUL.
  char name[17] = "";
  std::int32_t status = 0;
  char note[33] = "";
};

// State of one request, kept between calls. The row lives here because process only publishes its
// address, which emit reads in a later call.
struct WorkArea {
  bool started = false;
  int rows = 0;
  int counter = 0;
  RowImage row;
};

// Each answer 77, for a test on another thread that must know the request parked.
struct Parkings {
  std::mutex mutex;
  std::condition_variable signal;
  int count = 0;
};
Parkings parkings;

// The live table: the entries are plain functions.
FakeProbeTable::Seen* liveSeen = nullptr;
probe::HostServices* liveHost = nullptr;

probe::ControlBlock* controlOf(std::uint16_t id, probe::RequestBlock* block) {
  void* out = nullptr;
  // The id is compared first, so a block that belongs to another request is turned down before its
  // callbacks are used.
  if (block->requestId != id || block->callbacks->get(id, *block, probe::kControlBlock, &out) != 0)
    return nullptr;
  return static_cast<probe::ControlBlock*>(out);
}

std::uint32_t setUpLocate(std::uint16_t id, probe::RequestBlock* block) {
  // Counted before anything can fail, so failed set-ups are included.
  ++liveSeen->setUps;
  liveSeen->lastBlock = block;
  probe::ControlBlock* control = controlOf(id, block);
  if (control == nullptr) return probe::kLocatorFailed;
  liveSeen->userName = control->userName != nullptr ? control->userName : "";
  liveSeen->connectionId = control->connectionId;
  void* storage = nullptr;
  if (block->callbacks->allocate(control->owningViewId, *control->owningView, sizeof(WorkArea),
                                 &storage) != 0) {
    return probe::kLocatorFailed;
  }
  // The host returns raw storage, so the initial values come from constructing in place. WorkArea
  // has only plain members and needs no destructor call.
  new (storage) WorkArea();
  return block->callbacks->put(id, *block, probe::kWorkArea, storage);
}

std::uint32_t processLocate(std::uint16_t id, probe::RequestBlock* block) {
  probe::ControlBlock* control = controlOf(id, block);
  if (control == nullptr) return probe::kLocatorFailed;
  auto* work = static_cast<WorkArea*>(control->workArea);
  if (!work->started) {
    work->started = true;
    liveSeen->statementKind = control->statementKind;
    // Each get hands over the next filter until kNoMoreFilters; any other nonzero status fails the
    // request.
    for (;;) {
      void* out = nullptr;
      const std::uint32_t status = block->callbacks->get(id, *block, probe::kNextIndexFilter, &out);
      if (status == probe::kNoMoreFilters) break;
      if (status != 0) return probe::kLocatorFailed;
      const auto* filter = static_cast<const probe::IndexFilter*>(out);
      std::string value;
      if (filter->sqlType == probe::kIntegerType) {
        std::int32_t n = 0;
        // Copied bytewise, so the filter's value need not be aligned for an integer.
        std::memcpy(&n, filter->value, sizeof n);
        value = std::to_string(n);
        if (std::strcmp(filter->columnName, "PRB_ACT") == 0) work->row.action = n;
      } else {
        // The value must be NUL-terminated, and its length counts the NUL: FAIL has to arrive with
        // length 5.
        value = static_cast<const char*>(filter->value);
        // A text filter carries its NUL: a length that says otherwise fails the request.
        if (filter->length != value.size() + 1) return probe::kLocatorFailed;
        // At most 16 characters are copied, and the zeroed 17th byte still ends the name.
        if (std::strcmp(filter->columnName, "NAME") == 0)
          std::strncpy(work->row.name, value.c_str(), 16);
      }
      liveSeen->filters.push_back(std::string(filter->columnName) + filter->code + value);
    }
    // Without a ROWS parameter the count stays 0 and the first call already answers the end of the
    // data.
    const char* rows = nullptr;
    if (block->callbacks->namedParameter(id, *block, "ROWS", &rows) == 0)
      work->rows = std::atoi(rows);
    if (std::strcmp(work->row.name, "FAIL") == 0) return probe::kLocatorFailed;
    // Parks only while no id is recorded. The woken request finds its own id here and goes on to
    // produce rows, as does any later WAIT request on this table.
    if (std::strcmp(work->row.name, "WAIT") == 0 && liveSeen->parkedId == 0) {
      work->started = false;  // woken, the request is driven again as a first call
      liveSeen->parkedId = id;
      liveSeen->parkedBlock = block;
      liveSeen->parkedNotification = control->notification;
      {
        // The parked fields are filled in before the count rises under the mutex, so a thread
        // returning from waitUntilParked sees them complete.
        std::lock_guard<std::mutex> lock(parkings.mutex);
        ++parkings.count;
      }
      parkings.signal.notify_all();
      return probe::kAnswerLater;
    }
  }
  // With ROWS 2, the calls yield "row 0" and "row 1", and the third ends the data. Clearing the
  // row pointer then makes emit fail instead of repeating the last row.
  if (work->counter >= work->rows) {
    block->callbacks->put(id, *block, probe::kRowPointer, nullptr);
    return probe::kEndOfData;
  }
  work->row.status = work->counter;
  std::snprintf(work->row.note, sizeof work->row.note, "row %d", work->counter);
  ++work->counter;
  return block->callbacks->put(id, *block, probe::kRowPointer, &work->row);
}

// Only counts the call; the work area is host storage and is not freed here.
std::uint32_t tearDownLocate(std::uint16_t, probe::RequestBlock*) {
  ++liveSeen->tearDowns;
  return 0;
}

std::uint32_t emit(std::uint16_t id, probe::RequestBlock* block) {
  probe::ControlBlock* control = controlOf(id, block);
  void* out = nullptr;
  if (control == nullptr || block->callbacks->get(id, *block, probe::kRowPointer, &out) != 0 ||
      out == nullptr) {
    return probe::kLocatorFailed;
  }
  const auto* row = static_cast<const RowImage*>(out);
  // Column numbers start at 1 in the catalog's order, so 3 is STATUS. Only requested columns are
  // emitted, text with its whole array (17 or 33 bytes), and an unknown number is skipped.
  for (std::int32_t i = 0; i < control->outputCount; ++i) {
    const probe::ColumnDescriptor* descriptor = nullptr;
    if (liveHost->columnDescriptor(control->columns[i], &descriptor) != 0)
      return probe::kLocatorFailed;
    const void* data = nullptr;
    std::size_t length = 0;
    switch (*descriptor->outputColumn) {
      case 1:
        data = &row->action;
        length = 4;
        break;
      case 2:
        data = row->name;
        length = sizeof row->name;
        break;
      case 3:
        data = &row->status;
        length = 4;
        break;
      case 4:
        data = row->note;
        length = sizeof row->note;
        break;
      default:
        continue;
    }
    if (liveHost->emitValue(control->columns[i], data, length) != 0) return probe::kLocatorFailed;
  }
  return 0;
}

}  // namespace

FakeProbeTable::FakeProbeTable(probe::HostServices& services) {
  using zebhost::sqlfront::CatalogTable;
  using zebhost::sqlfront::ColumnType;
  // The table must be in the catalog before it is looked up for registration below.
  catalog_.add(CatalogTable{"COUNTER",
                            {{"PRB_ACT", ColumnType::kInteger, 0, true, false},
                             {"NAME", ColumnType::kText, 16, true, false},
                             {"STATUS", ColumnType::kInteger, 0, false, false},
                             {"NOTE", ColumnType::kText, 32, false, false}}});
  table_ = zebhost::sqlfront::RegisteredTable{catalog_.table("COUNTER"),
                                              {&setUpLocate, &processLocate, &tearDownLocate}};
  // front_ points into this object, so it must not outlive the table.
  front_.catalog = &catalog_;
  front_.tables = {table_};
  front_.emitter = &emit;
  // The newest table takes over the entries, and services must stay alive as long as it does.
  liveSeen = &seen_;
  liveHost = &services;
  // The count is shared by all tables of the process, so it restarts here to cover this table
  // only.
  std::lock_guard<std::mutex> lock(parkings.mutex);
  parkings.count = 0;
}

// The entries use these pointers unchecked, so no request may still be running.
FakeProbeTable::~FakeProbeTable() {
  liveSeen = nullptr;
  liveHost = nullptr;
}

probe::Entry FakeProbeTable::emitter() {
  return &emit;
}

void FakeProbeTable::waitUntilParked(int count) {
  std::unique_lock<std::mutex> lock(parkings.mutex);
  // The predicate returns at once if the parking came first, so no notification can be missed.
  parkings.signal.wait(lock, [count] { return parkings.count >= count; });
}

std::uint32_t FakeProbeTable::wakeParked() {
  // Needs a parked request: before one exists, parkedBlock is null.
  return liveHost->wake(seen_.parkedId, *seen_.parkedBlock, seen_.parkedNotification);
}

}  // namespace zebtest
