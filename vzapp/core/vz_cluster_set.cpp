/*
 * Keeps owned names in one vector, unique and in byte order, so that a binary search finds a
 * name's place. insert and find rest on lowerBound, and areAllIncludedIn on find, so all three
 * answer wrongly once the order is broken. Names enter singly through insert or as a whole from
 * another set, which is in order already.
 */
#include "vzapp/core/vz_cluster_set.h"

#include <algorithm>

CMVZClusterSet::CMVZClusterSet(const CMVZClusterSet& other) : CMMemoryManager(other) {
  *this = other;
}

CMVZClusterSet& CMVZClusterSet::operator=(const CMVZClusterSet& other) {
  // Without this test clear() would free the very names about to be copied.
  if (this == &other) return *this;
  clear();
  names_.reserve(other.names_.size());
  // Already in order and unique: each copy goes to the end.
  for (const auto& name : other.names_)
    names_.push_back(std::make_unique<CMCollectableString>(*name));
  return *this;
}

CMVZClusterSet::~CMVZClusterSet() = default;

CMVZClusterSet::Names::const_iterator CMVZClusterSet::lowerBound(std::string_view name) const {
  // std::string_view compares by char_traits<char>, which orders bytes as unsigned: the
  // byte order every set and every comparison between sets relies on.
  return std::lower_bound(names_.begin(), names_.end(), name,
                          [](const std::unique_ptr<CMCollectableString>& held,
                             std::string_view wanted) { return std::string_view(*held) < wanted; });
}

std::unique_ptr<CMCollectableString> CMVZClusterSet::insert(
    std::unique_ptr<CMCollectableString> name) {
  if (name == nullptr) return name;
  const auto place = lowerBound(*name);
  // With "A" and "C" held, "B" gets the place of "C" and goes in before it; a second "A" stops
  // here.
  if (place != names_.end() && std::string_view(**place) == std::string_view(*name)) return name;
  names_.insert(place, std::move(name));
  return nullptr;
}

bool CMVZClusterSet::operator==(const CMVZClusterSet& other) const {
  return std::equal(names_.begin(), names_.end(), other.names_.begin(), other.names_.end(),
                    [](const auto& left, const auto& right) {
                      return std::string_view(*left) == std::string_view(*right);
                    });
}

bool CMVZClusterSet::areAllIncludedIn(const CMVZClusterSet& other) const {
  return std::all_of(names_.begin(), names_.end(),
                     [&other](const auto& name) { return other.find(*name) != nullptr; });
}

const CMCollectableString* CMVZClusterSet::find(std::string_view name) const {
  const auto place = lowerBound(name);
  if (place == names_.end() || std::string_view(**place) != name) return nullptr;
  // Later inserts leave this pointer good, as the vector moves only the owning pointers; clear or
  // assignment ends it.
  return place->get();
}
