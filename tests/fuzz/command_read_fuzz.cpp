// The queue-manager command-text reader over random text. The first byte picks the
// resource type the text is read for; the rest is the text. Whatever the reader reads,
// the writer's command of it reads back as no attribute that was not read first (beside
// the object's name and kind in the command's head), and that is a fixed point: its
// command reads back as itself; the object's name, quoted in the head, adds nothing.
// Attributes may drop out on the way (a number the type's command does not write, a word
// the reader does not know), and an enumerated value may come back as another (the
// writer writes the default word for a value its list lacks); a text comes back as it
// was read, a number in its decimal form. Nothing appears that was not read.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/attribute_set.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_command_values.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace command_read_fuzz {

using Read = std::map<int, std::vector<std::string>>;

void check(bool condition) {
  if (!condition) std::abort();
}

const int kTypes[] = {cmvz::kQueueManager,
                      cmvz::kQueue,
                      cmvz::kChannel,
                      cmvz::kProcess,
                      cmvz::kNamelist,
                      cmvz::kLocalQueue,
                      cmvz::kRemoteQueue,
                      cmvz::kAliasQueue,
                      cmvz::kModelQueue,
                      cmvz::kSenderChannel,
                      cmvz::kServerChannel,
                      cmvz::kReceiverChannel,
                      cmvz::kRequesterChannel,
                      cmvz::kServerConnectionChannel,
                      cmvz::kStorageClass,
                      cmvz::kClusterSenderChannel,
                      cmvz::kClusterReceiverChannel,
                      cmvz::kManagedCluster,
                      cmvz::kClusterQueue,
                      cmvz::kClientConnectionChannel,
                      cmvz::kAuthInfo,
                      cmvz::kCFStruct,
                      cmvz::kListener,
                      cmvz::kService};

// A name that would add PLATFORM to every command if its quotes were not read as quotes.
constexpr std::string_view kName = "FUZZ') PLATFORM(UNIX) ('";
constexpr int kPlatform = 32;

Read contents(const CMAttributeSet& set) {
  Read read;
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    check(attribute->getAttrApplType() == cmvz::kApplicationId);
    std::vector<std::string>& values = read[attribute->getApplAttrKey()];
    check(values.empty());  // one attribute a number
    for (int i = 0; i < attribute->getCount(); ++i) {
      std::string value;
      attribute->getValue(value, i);
      values.push_back(value);
    }
  }
  return read;
}

// The set keyed by bare numbers, as the writer takes it.
CMAttributeSet bare(const Read& read) {
  CMAttributeSet set;
  for (const auto& [number, values] : read) {
    auto* attribute = new CMAttribute(static_cast<short>(number), 0);
    for (const std::string& value : values) attribute->setValue(value);
    set.insert(attribute);
  }
  return set;
}

// The same value, or the same number: the writer writes a number in its decimal form,
// even where a name stands (STGCLASS( 000 ) reads back as 0).
bool sameValues(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    long x = 0;
    long y = 0;
    if (a[i] != b[i] && !(cmvz::numberOf(a[i], x) && cmvz::numberOf(b[i], y) && x == y))
      return false;
  }
  return true;
}

bool holdsControl(const Read& read) {
  for (const auto& [number, values] : read) {
    for (const std::string& value : values) {
      if (cmvz::holdsControl(value)) return true;
    }
  }
  return false;
}

// The writer's DEFINE of `read`, read back; nothing when the writer refuses it.
bool writtenAndRead(const CMResourceType& type, const Read& read, Read& back) {
  CMVZTranslate translate;
  const CMAttributeSet set = bare(read);
  const CMReturnCode rc = translate.CMAttributeSetToText(type, kName, CMVZTranslate::kDefine, set);
  if (rc.bad()) {
    check(holdsControl(read));
    return false;
  }
  CMAttributeSet again;
  CMVZTranslate::TextToCMAttributeSet(type, again, translate.commandText());
  back = contents(again);
  return true;
}

}  // namespace command_read_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace command_read_fuzz;
  if (size < 1 || size > 4096) return 0;
  const int number = kTypes[data[0] % std::size(kTypes)];
  const CMResourceType type(cmvz::kApplicationId, static_cast<short>(number));
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  CMAttributeSet first;
  CMVZTranslate::TextToCMAttributeSet(type, first, text);
  const Read read = contents(first);

  // The head's own attributes: what the command of no attributes reads as.
  Read head;
  check(writtenAndRead(type, {}, head));
  check(!head.contains(kPlatform));

  Read back;
  if (!writtenAndRead(type, read, back)) return 0;
  for (const auto& [key, values] : back) {
    const auto inHead = head.find(key);
    const auto inRead = read.find(key);
    const bool written = inRead != read.end() &&
                         (sameValues(inRead->second, values) || cmvz::wordsOf(key) != nullptr);
    check((inHead != head.end() && inHead->second == values) || written);
  }
  Read again;
  check(writtenAndRead(type, back, again));
  check(again == back);
  return 0;
}
