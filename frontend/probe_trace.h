#pragma once
// CMProbeLayerTrace: the front end's component trace, made by the start entry with the
// configuration (which owns it then) and printed by the probe-layer diagnostics. Each
// request with the probe trace on records one CMProbeLayerTraceEntry, titled with its
// table, with the index values it received, the named parameters it read and the values
// it emitted; the entry goes into the trace when the request ends. Thread-safe as every
// component trace.

#include <string>

#include "foundation/component_trace.h"

class CMProbeLayerTrace : public CMComponentTrace {
 public:
  // The front end keeps this many entries.
  static constexpr int kEntries = 50;
  explicit CMProbeLayerTrace(int maximum = kEntries) : CMComponentTrace(maximum) {}

 protected:
  std::string getTraceTitle() const override { return "Probe Layer Trace Table"; }
};

class CMProbeLayerTraceEntry : public CMComponentTraceEntry {
 public:
  explicit CMProbeLayerTraceEntry(const char* tableName) : table_(tableName != nullptr ? tableName : "") {}
  const std::string& getTableName() const { return table_; }

 protected:
  std::string getTraceEntryType() const override { return "Probe " + table_; }

 private:
  std::string table_;
};
