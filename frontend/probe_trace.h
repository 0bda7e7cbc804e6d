#pragma once
// CMProbeLayerTrace: the front end's component trace, made by the start entry with the
// configuration (which owns it then) and printed by the probe-layer diagnostics. Each
// request with the probe trace on records one CMProbeLayerTraceEntry, titled with its
// table, with the index values it received, the named parameters it read and the values
// it emitted; the entry goes into the trace when the request ends. Thread-safe as every
// component trace. The entries the ring lets go of are kept (a few) and refilled for later
// requests, so that a request's entry, its arguments and their bytes reuse storage.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/component_trace.h"
#include "host/adaptive_mutex.h"

class CMProbeLayerTraceEntry;

class CMProbeLayerTrace : public CMComponentTrace {
 public:
  // The front end keeps this many entries.
  static constexpr int kEntries = 50;
  explicit CMProbeLayerTrace(int maximum = kEntries) : CMComponentTrace(maximum) {}
  ~CMProbeLayerTrace() override;

  // The entry of a new request of the table: one the ring let go of, refilled, or a new
  // one. The caller owns it until it files it.
  std::unique_ptr<CMProbeLayerTraceEntry> newEntry(const char* tableName);
  // Records the entry as insert does; the one it pushes out is kept for newEntry.
  void file(std::unique_ptr<CMProbeLayerTraceEntry> entry);

 protected:
  std::string getTraceTitle() const override { return "Probe Layer Trace Table"; }

 private:
  // More than the requests that end at once on the host's threads seldom are.
  static constexpr std::size_t kSpares = 16;
  zebhost::AdaptiveMutex sparesMutex_;  // guards spares_
  std::vector<std::unique_ptr<CMProbeLayerTraceEntry>> spares_;
};

class CMProbeLayerTraceEntry : public CMComponentTraceEntry {
 public:
  explicit CMProbeLayerTraceEntry(const char* tableName) : table_(tableName != nullptr ? tableName : "") {}
  const std::string& getTableName() const { return table_; }
  // Makes an entry the trace let go of ready for a new request of the table: stamped
  // anew, without arguments (whose storage the new ones reuse).
  void refill(const char* tableName) {
    restamp();
    table_.assign(tableName != nullptr ? tableName : "");
    keepArguments(0);
  }

 protected:
  std::string getTraceEntryType() const override { return "Probe " + table_; }

 private:
  std::string table_;
};
