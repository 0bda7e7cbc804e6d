// The rule book of attribute values over any attribute number and value, on an item of
// any resource type below a queue manager of any platform and capability level. Input:
// two bytes the attribute number (big-endian, modulo 4096), one byte the platform (an index into the platform codes), two
// bytes the capability bits (0xFFFF: none reported), one byte the resource number, then
// the value's text. Checks that validate_phase1 answers 0 or an application code of the
// rule book, the same answer twice, and the answer of the rule book on the facts the
// input asked for (the item reads back the platform, level and type it was made with).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_handle.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_value_rules_fuzz {

void check(bool condition) {
  if (!condition) std::abort();
}

class NoHost : public CMApplicationHost {
 public:
  int getProductVersion(const char*, char*, int) const override { return 0; }
};

constexpr int kPlatforms[] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 993, 994, 995, 996, 997, 998, 999};
constexpr int kBits[] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x80, 0x100, 0x200, 0x1000};

CMConfigHandle handleOf(int objectType, unsigned long id) { return CMConfigHandle::createPermanentHandle(objectType, id); }

std::string levelText(int level) {
  CMAttribute attribute(2814, 1);
  attribute.setValue(static_cast<long>(level));
  std::string text(static_cast<std::size_t>(attribute.getCharAttributeSize()), '\0');
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return "<" + std::string(text.c_str()) + ">";
}

}  // namespace vz_value_rules_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vz_value_rules_fuzz;
  if (size < 6 || size > 4096) return 0;
  const int number = ((data[0] << 8) | data[1]) % 4096;
  const int platform = kPlatforms[data[2] % std::size(kPlatforms)];
  const int bits = (data[3] << 8) | data[4];
  int level = INT_MAX;
  if (bits != 0xFFFF) {
    level = 0;
    for (std::size_t i = 0; i < std::size(kBits); ++i) {
      if ((bits & (1 << i)) != 0) level |= kBits[i];
    }
  }
  // Managed clusters and cluster queues live outside queue managers: a local queue instead.
  int resourceNumber = data[5] % 24;
  if (resourceNumber == 17 || resourceNumber == 18) resourceNumber = 5;
  const std::string text(reinterpret_cast<const char*>(data + 6), size - 6);

  CMAttribute attribute(static_cast<short>(number), 1);
  if (attribute.setValue(text).bad()) return 0;

  NoHost host;
  CMVZApplication application(&host);
  const std::string systemText = level == INT_MAX ? std::string() : levelText(level);
  std::unique_ptr<CMConfigItem> system(application.createNewItem(
      nullptr, nullptr, CMObjectType(CMObjectType::kManagedSystem), CMResourceType(4096), handleOf(2, 1),
      systemText.c_str(), nullptr, 0, 0));
  check(system != nullptr);
  // -1: the queue manager has looked for a platform and found none.
  dynamic_cast<CMQueueManager&>(*system).setVZPlatformType(platform == 0 ? -1 : platform);
  CMConfigItem* item = system.get();
  if (resourceNumber != 0) {
    // The queue manager owns its child.
    item = application.createNewItem(nullptr, system.get(), CMObjectType(CMObjectType::kResource),
                                     CMResourceType(4096 + resourceNumber), handleOf(4, 2), "", nullptr, 0, 0);
    check(item != nullptr);
  }

  CMVZAttributes rules;
  const unsigned code = rules.validate_phase1(attribute, *item);
  check(code == 0 || code == 0x841964 || (code >= 0x841895 && code <= 0x841A22));
  check(rules.validate_phase1(attribute, *item) == code);

  // The same answer from the rule book on the facts the input asked for, unless the item
  // says its actual object cannot hold the attribute.
  const CMAttributeKey key = attribute.getAttrKey();
  const int asNumber = key.getApplAttrKey();
  const bool skipped = asNumber != 3568 && asNumber != 3570 && VZAttributes::isNativeVZAttribute(key) &&
                       !item->canExistInActual(key.getFullAttrKey());
  CMVZValue value;
  value.hasValue = 1;
  value.number = attribute.getValue(value.numeric, 0);
  const std::string first = text.substr(0, text.find_last_not_of(' ') + 1);
  value.text = first.c_str();
  value.length = first.size();
  CMVZRuleFacts facts(platform, level, item->getResourceType().getType(), item->getType().getType(), item);
  check(code == (skipped ? 0 : CMVZAttributes::checkValue(asNumber, value, facts)));
  return 0;
}
