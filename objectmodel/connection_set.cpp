#include "objectmodel/connection_set.h"

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "foundation/config_environment.h"

namespace {

constexpr const char* kUnit = "ZEBCCMGC";
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMConnection::CMConnection(const CMConfigItem* a, const CMConfigItem* b, _ConnectionType type)
    : first_(std::less<const CMConfigItem*>()(b, a) ? b : a),
      second_(std::less<const CMConfigItem*>()(b, a) ? a : b),
      type_(type) {}

unsigned CMConnection::hash() const {
  const std::uintptr_t mixed = reinterpret_cast<std::uintptr_t>(first_) ^ reinterpret_cast<std::uintptr_t>(second_);
  return static_cast<unsigned>(mixed ^ (static_cast<std::uint64_t>(mixed) >> 32));
}

bool CMConnection::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == static_cast<const CMConnection&>(*other);
}

void CMConnection::setConnectionType(_ConnectionType type) {
  CMTraceScope trace(kTrace, "CMConnection::setConnectionType", kTraceLevelPrivate);
  if (type_ == kNone || type_ == type) {
    type_ = type;
  } else {
    type_ = kBothWays;
  }
}

void CMConnection::setConnectionType(const CMConfigItem* from) {
  setConnectionType(from == first_ ? kFromFirst : kFromSecond);
}

CMConnectionSet::CMConnectionSet(const CMConnectionSet& other) : CMMemoryManager(other), buckets_(kBuckets) {
  *this = other;
}

CMConnectionSet& CMConnectionSet::operator=(const CMConnectionSet& other) {
  if (this == &other) return *this;
  clearAndDestroy();
  for (const auto& bucket : other.buckets_) {
    for (const CMConnection* connection : bucket) insert(static_cast<CMConnection*>(connection->copy()));
  }
  return *this;
}

CMConnectionSet::~CMConnectionSet() { clearAndDestroy(); }

CMConnection* CMConnectionSet::insert(CMConnection* connection) {
  CMTraceScope trace(kTrace, "CMConnectionSet::insert", kTraceLevelPrivate);
  buckets_[connection->hash() % kBuckets].push_back(connection);
  ++entries_;
  return connection;
}

CMConnection* CMConnectionSet::find(const CMConnection& probe) const {
  for (CMConnection* connection : buckets_[probe.hash() % kBuckets]) {
    if (probe.isEqual(connection)) return connection;
  }
  return nullptr;
}

CMConnection* CMConnectionSet::remove(const CMConnection& probe) {
  auto& bucket = buckets_[probe.hash() % kBuckets];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (probe.isEqual(*it)) {
      CMConnection* removed = *it;
      bucket.erase(it);
      --entries_;
      return removed;
    }
  }
  return nullptr;
}

CMConnection* CMConnectionSet::findConnection(const CMConfigItem* a, const CMConfigItem* b) const {
  CMTraceScope trace(kTrace, "CMConnectionSet::findConnection", kTraceLevelPublic);
  return find(CMConnection(a, b, CMConnection::kNone));
}

void CMConnectionSet::clearAndDestroy() {
  std::unordered_set<CMConnection*> deleted;
  for (auto& bucket : buckets_) {
    for (CMConnection* connection : bucket) {
      if (deleted.insert(connection).second) delete connection;
    }
    bucket.clear();
  }
  entries_ = 0;
}

CMConnection* CMConnectionSetIterator::getNext() {
  while (bucket_ < set_.buckets_.size()) {
    const auto& bucket = set_.buckets_[bucket_];
    if (index_ < bucket.size()) return bucket[index_++];
    ++bucket_;
    index_ = 0;
  }
  return nullptr;
}
