#pragma once
// The least a host must do for one table, for benchmarks that call its locator and
// emitter directly: hand out the control block, the index filters in order, one named
// parameter, a work area and the row, and count the bytes emitted. One request at a time
// (id 1); `reset` readies it for the next. Not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/sqlfront/table_probe.h"

class DirectHost : public zebhost::sqlfront::probe::RequestCallbacks,
                   public zebhost::sqlfront::probe::HostServices {
 public:
  // `columns` are the requested output columns (1-based), `filters` the index filters
  // (their texts must outlive the host), `parameter` every named parameter's text or null.
  DirectHost(const char* table, std::vector<std::int32_t> columns,
             std::vector<zebhost::sqlfront::probe::IndexFilter> filters, const char* parameter)
      : columns_(std::move(columns)),
        filters_(std::move(filters)),
        parameter_(parameter),
        handles_(columns_.size()),
        descriptors_(columns_.size()) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      handles_[i] = {1, static_cast<std::uint32_t>(i)};
      descriptors_[i].outputColumn = &columns_[i];
    }
    control_.owningViewId = 1;
    control_.owningView = &block_;
    control_.outputCount = static_cast<std::int32_t>(columns_.size());
    control_.columns = handles_.data();
    control_.statementKind = 1;
    control_.tableName = table;
  }
  DirectHost(const DirectHost&) = delete;
  DirectHost& operator=(const DirectHost&) = delete;

  zebhost::sqlfront::probe::RequestBlock* block() { return &block_; }
  void reset() {
    control_.workArea = nullptr;
    row_ = nullptr;
    nextFilter_ = 0;
  }
  std::size_t emitted() const { return emitted_; }
  // Describes requested column i (0-based) as of `sqlType`, as the SQL front describes a
  // table's columns: a text column is emitted up to its NUL. Columns not described have
  // no type and are emitted whole.
  void describeColumn(std::size_t i, std::uint16_t sqlType) { descriptors_[i].sqlType = sqlType; }
  // The named parameters' text of the next request (null: none).
  void setParameter(const char* text) { parameter_ = text; }
  // One whole query of the locator, each row emitted through `emit` (the emitter entry):
  // the rows handed over.
  std::int64_t runQuery(const zebhost::sqlfront::probe::LocatorEntries& locator,
                        std::uint32_t (*emit)(std::uint16_t, zebhost::sqlfront::probe::RequestBlock*)) {
    reset();
    std::int64_t rows = 0;
    locator.setUpLocate(1, block());
    while (locator.processLocate(1, block()) == zebhost::sqlfront::probe::kRowHandedOver) {
      emit(1, block());
      ++rows;
    }
    locator.tearDownLocate(1, block());
    return rows;
  }

  std::uint32_t get(std::uint16_t, zebhost::sqlfront::probe::RequestBlock&, int code,
                    void** out) override {
    namespace probe = zebhost::sqlfront::probe;
    if (code == probe::kControlBlock) *out = &control_;
    if (code == probe::kRowPointer) *out = row_;
    if (code == probe::kNextIndexFilter) {
      if (nextFilter_ == filters_.size()) return probe::kNoMoreFilters;
      *out = &filters_[nextFilter_++];
    }
    return 0;
  }
  std::uint32_t put(std::uint16_t, zebhost::sqlfront::probe::RequestBlock&, int code,
                    void* value) override {
    (code == zebhost::sqlfront::probe::kWorkArea ? control_.workArea : row_) = value;
    return 0;
  }
  std::uint32_t allocate(std::uint16_t, zebhost::sqlfront::probe::RequestBlock&, std::size_t size,
                         void** out) override {
    if (size > storage_.size()) return zebhost::sqlfront::probe::kNotAvailable;
    std::memset(storage_.data(), 0, size);
    *out = storage_.data();
    return 0;
  }
  std::uint32_t namedParameter(std::uint16_t, zebhost::sqlfront::probe::RequestBlock&, const char*,
                               const char** out) override {
    if (parameter_ == nullptr) return zebhost::sqlfront::probe::kNotAvailable;
    *out = parameter_;
    return 0;
  }
  std::uint32_t columnDescriptor(const zebhost::sqlfront::probe::ColumnHandle& column,
                                 const zebhost::sqlfront::probe::ColumnDescriptor** out) override {
    *out = &descriptors_[column.second];
    return 0;
  }
  std::uint32_t emitValue(const zebhost::sqlfront::probe::ColumnHandle&, const void*,
                          std::size_t length) override {
    emitted_ += length;
    return 0;
  }
  std::uint32_t valueLookup(const char*, const char**) override {
    return zebhost::sqlfront::probe::kNotAvailable;
  }
  std::uint32_t serverName(const char** out) override {
    *out = "bench";
    return 0;
  }
  std::uint32_t wake(std::uint16_t, zebhost::sqlfront::probe::RequestBlock&,
                     zebhost::sqlfront::probe::Notification*) override {
    return 0;
  }

 private:
  std::vector<std::int32_t> columns_;
  std::vector<zebhost::sqlfront::probe::IndexFilter> filters_;
  std::size_t nextFilter_ = 0;
  const char* parameter_;
  zebhost::sqlfront::probe::ControlBlock control_;
  zebhost::sqlfront::probe::RequestBlock block_{1, this};
  std::vector<zebhost::sqlfront::probe::ColumnHandle> handles_;
  std::vector<zebhost::sqlfront::probe::ColumnDescriptor> descriptors_;
  alignas(16) std::array<unsigned char, 16384> storage_{};  // room for the export table's 4000-character row
  void* row_ = nullptr;
  std::size_t emitted_ = 0;
};
