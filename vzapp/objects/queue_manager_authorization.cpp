// The queue manager's normalisation of AUTH texts before the defined and the actual value
// are compared, and the comparison.

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/tokenizer.h"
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
  std::vector<std::string> sorted;
  ZEB_Tokenizer pieces(text);
  while (ZEB_SubString piece = pieces(";")) {
    ZEB_Tokenizer fields{std::string(*piece)};
    for (;;) {
      ZEB_SubString principal = fields(",");
      ZEB_SubString kind = fields(",");
      ZEB_SubString bits = fields(",");
      if (!principal || !kind || !bits) break;
      if (comparisonKind == local::kViewDiscrepancies && CMEqualsIgnoringCase(*principal, local::kUnresolvedAccount)) {
        continue;
      }
      // Built at its own length: an element of any size is kept whole.
      std::string element;
      element.reserve(principal->size() + kind->size() + bits->size() + 2);
      element.append(*principal).append(1, ',').append(*kind).append(1, ',').append(*bits);
      sorted.push_back(std::move(element));
    }
  }
  // Plain byte order; equal elements are equal texts, so their order cannot show.
  std::sort(sorted.begin(), sorted.end());
  text.clear();
  for (const std::string& element : sorted) {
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
