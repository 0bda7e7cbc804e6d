#include "objectmodel/object_type.h"

#include <array>
#include <span>

#include "host/trace.h"

namespace {

zebhost::TraceUnit& traceUnit() {
  static zebhost::TraceUnit unit("ZEBCCMOT");
  return unit;
}

// Reports the entry and the answer of one structural test to the host trace.
int traced(const char* function, int answer) {
  if (traceUnit().on(zebhost::kTraceFlow)) {
    zebhost::traceEvent(traceUnit().name(), function, 0, 0);
    zebhost::traceEvent(traceUnit().name(), function, 1, answer);
  }
  return answer;
}

struct ContainmentRow {
  std::int32_t type;
  int count;
  std::array<std::int32_t, 6> kinds;
};

// The kinds that may lie below an item of each listed type. The lookup takes the first
// row of a type, so the order of rows and entries is kept as the tree walks know it.
constexpr std::array<ContainmentRow, 16> kContainment = {{
    {1, 5, {2, 3, 4, 7, 64}},
    {2, 4, {3, 4, 7, 64}},
    {3, 4, {4, 3, 7, 64}},
    {4, 0, {}},
    {5, 0, {}},
    {6, 0, {}},
    {65, 0, {}},
    {12, 0, {}},
    {11, 5, {6, 5, 15, 12, 11}},
    {10, 5, {6, 5, 15, 12, 11}},
    {28, 2, {12, 15}},
    {27, 5, {6, 5, 15, 12, 11}},
    {26, 6, {10, 6, 5, 15, 12, 11}},
    {64, 0, {}},
    {7, 3, {64, 7, 3}},
    {15, 4, {11, 12, 5, 6}},
}};

}  // namespace

int CMObjectType::livesInPrototypeTree() const {
  return traced("livesInPrototypeTree",
                (type_ & (kModelBit | kModelRootBit)) != 0 || isModelRef());
}

int CMObjectType::livesInDefinedTree() const {
  return traced("livesInDefinedTree", !((type_ & (kModelBit | kModelRootBit)) != 0 || isModelRef()));
}

int CMObjectType::isPersistent() const {
  int answer = 0;
  switch (type_) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 10: case 11: case 12: case 15:
    case 26: case 27: case 28:
    case 33: case 34: case 36: case 37: case 38: case 40:
    case 64:
      answer = 1;
      break;
    default:
      break;
  }
  return traced("isPersistent", answer);
}

int CMObjectType::canExistWithin(const CMObjectType& kind) const {
  int answer = 0;
  for (const ContainmentRow& row : kContainment) {
    if (row.type != type_) continue;
    for (std::int32_t k : std::span(row.kinds.data(), row.count)) {
      if (k == kind.type_) answer = 1;
    }
    break;
  }
  return traced("canExistWithin", answer);
}
