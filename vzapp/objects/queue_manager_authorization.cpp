// The queue manager's normalisation of AUTH texts before the defined and the actual value
// are compared, and the comparison.

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "vzapp/core/vz_authorization.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_authorization {

// What the agent reports for a principal the real system could not resolve; such an
// entry can never be defined, so a discrepancy view leaves it out.
constexpr std::string_view kUnresolvedAccount = "FAIL : unresolved account";
constexpr int kViewDiscrepancies = 3;
constexpr const char* kTraceUnit = "VORCATTR";

}  // namespace queue_manager_authorization

int CMQueueManager::sortAuthorizationAttributes(std::string& text, int comparisonKind) {
  namespace local = queue_manager_authorization;
  using vz_authorization::nextField;
  // The kept elements are written one after another into one buffer, each ending where
  // the next begins, and sorted as views of it: no string per element.
  std::string elements;
  elements.reserve(text.size());
  std::vector<std::size_t> ends;
  std::string_view pieces(text);
  while (auto piece = nextField(pieces, ';')) {
    std::string_view fields = *piece;
    for (;;) {
      const auto principal = nextField(fields, ',');
      const auto kind = nextField(fields, ',');
      const auto bits = nextField(fields, ',');
      if (!principal || !kind || !bits) break;
      if (comparisonKind == local::kViewDiscrepancies && CMEqualsIgnoringCase(*principal, local::kUnresolvedAccount)) {
        continue;
      }
      elements.append(*principal).append(1, ',').append(*kind).append(1, ',').append(*bits);
      ends.push_back(elements.size());
    }
  }
  std::vector<std::string_view> sorted;
  sorted.reserve(ends.size());
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    sorted.emplace_back(elements.data() + begin, end - begin);
    begin = end;
  }
  // Plain byte order; equal elements are equal texts, so their order cannot show.
  std::sort(sorted.begin(), sorted.end());
  text.clear();
  for (const std::string_view element : sorted) {
    if (!text.empty()) text += ';';
    text += element;
  }
  SnapHex(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)),
          "Sorted Authorization Attribute", nullptr, nullptr, 0);
  return 1;
}

// The comparison itself is a rule of every object's AUTH, but it normalises through the
// queue manager above, so it is defined beside it.
int CMVZAttributes::testAuthAttributeForDiscrepancy(CMAttribute* defined, const CMAttribute* actual,
                                                    int platformType, int comparisonKind) {
  // Each side as the real system would list it: read, written, sorted and read again.
  const auto normalised = [&](const CMAttribute* attribute) {
    const CMVZAuthorizationAttribute read = attribute != nullptr ? CMVZAuthorizationAttribute(*attribute, platformType)
                                                                 : CMVZAuthorizationAttribute(platformType);
    std::string text;
    read.asString(text);
    CMQueueManager::sortAuthorizationAttributes(text, comparisonKind);
    return CMVZAuthorizationAttribute(text, platformType);
  };
  CMVZAuthorizationAttribute definedValue = normalised(defined);
  const CMVZAuthorizationAttribute actualValue = normalised(actual);
  if (definedValue == actualValue) return 0;
  std::string before;
  definedValue.asString(before);
  definedValue.resolveIDs(actualValue);
  std::string after;
  definedValue.asString(after);
  if (defined != nullptr && after != before) {
    CMTraceLine(queue_manager_authorization::kTraceUnit, "Setting AttrValue to " + after);
    // Only the first value is the list; any further values stay as they are.
    std::vector<std::string> rest;
    for (int i = 1; i < defined->getCount(); ++i) defined->getValue(rest.emplace_back(), i);
    defined->clearValues();
    defined->setValue(after);
    for (const std::string& value : rest) defined->setValue(value);
  }
  return 1;
}
