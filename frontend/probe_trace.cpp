#include "frontend/probe_trace.h"

#include <typeinfo>
#include <utility>

#include "foundation/config_environment.h"
#include "frontend/anchor.h"

namespace {

// The entry the calling thread's last filing pushed out of a ring: its next request's
// entry, taken without the spares' lock that every connection's requests would share.
// An entry names no trace, so it serves whichever trace the thread files into next.
thread_local std::unique_ptr<CMProbeLayerTraceEntry> threadSpare;

}  // namespace

CMProbeLayerTrace::~CMProbeLayerTrace() = default;

std::unique_ptr<CMProbeLayerTraceEntry> CMProbeLayerTrace::newEntry(const char* tableName) {
  std::unique_ptr<CMProbeLayerTraceEntry> entry = std::move(threadSpare);
  if (entry == nullptr) {
    std::lock_guard<zebhost::AdaptiveMutex> hold(sparesMutex_);
    if (!spares_.empty()) {
      entry = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  if (entry == nullptr) return std::make_unique<CMProbeLayerTraceEntry>(tableName);
  entry->refill(tableName);
  return entry;
}

void CMProbeLayerTrace::file(std::unique_ptr<CMProbeLayerTraceEntry> entry) {
  CMTraceScope trace(kZebFrontEndTrace, "CMProbeLayerTrace::file", kTraceLevelPublic);
  if (entry == nullptr) return;
  runRecoveryScope(
      kZebFrontEndTrace.name(), "CMProbeLayerTrace::file",
      [&] {
        std::unique_ptr<CMComponentTraceEntry> out;
        {
          Recording recording(*this);
          // With a maximum of 0 the entry falls out at once.
          if (!recording.kept()) return;
          out = recording.place(std::move(entry));
        }
        // Only an entry of this very class is refilled: a derived one may record more.
        if (out == nullptr || typeid(*out) != typeid(CMProbeLayerTraceEntry)) return;
        std::unique_ptr<CMProbeLayerTraceEntry> spare(static_cast<CMProbeLayerTraceEntry*>(out.release()));
        if (threadSpare == nullptr) {
          threadSpare = std::move(spare);
          return;
        }
        std::lock_guard<zebhost::AdaptiveMutex> hold(sparesMutex_);
        if (spares_.size() < kSpares) spares_.push_back(std::move(spare));
      },
      [](const CMException&) {});
}
