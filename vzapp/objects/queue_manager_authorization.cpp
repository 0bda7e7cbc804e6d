// The queue manager's normalisation of AUTH texts before the defined and the actual value
// are compared.

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/tokenizer.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_authorization {

// What the agent reports for a principal the real system could not resolve; such an
// entry can never be defined, so a discrepancy view leaves it out.
constexpr std::string_view kUnresolvedAccount = "FAIL : unresolved account";
constexpr int kViewDiscrepancies = 3;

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
