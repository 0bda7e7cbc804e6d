#pragma once
// Keyed files opened while a SmallKeyedMap lives start with a map of the given size, so
// a test reaches the growth of the map with a few hundred records; the default comes
// back when it ends.

#include <cstddef>

#include "host/keyed_file.h"

namespace zebtest {

class SmallKeyedMap {
 public:
  explicit SmallKeyedMap(std::size_t bytes) { zebhost::setKeyedFileInitialMapSize(bytes); }
  ~SmallKeyedMap() { zebhost::setKeyedFileInitialMapSize(0); }
  SmallKeyedMap(const SmallKeyedMap&) = delete;
  SmallKeyedMap& operator=(const SmallKeyedMap&) = delete;
};

}  // namespace zebtest
