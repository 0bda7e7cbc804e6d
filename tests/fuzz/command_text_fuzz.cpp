// The queue-manager command-text writer over random attribute sets. The first byte picks
// the object (even: a local queue, odd: a namelist); the rest is split at 0x00 bytes: the
// object's name, then one attribute a piece, its first byte picking the attribute of the
// tests' vocabulary (a set high bit: no values) and the rest its values separated by 0x01
// bytes. Either the writer
// refuses, and then the name or a stored value holds a control character, or its command
// read back by the tests' own reader holds exactly the stored attributes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/resource_type.h"
#include "tests/support/command_reader.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace command_text_fuzz {

void check(bool condition) {
  if (!condition) std::abort();
}

bool holdsControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator)) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace command_text_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace command_text_fuzz;
  if (size < 1 || size > 4096) return 0;
  const int type = (data[0] & 1) ? cmvz::kNamelist : cmvz::kLocalQueue;
  const std::vector<std::string_view> pieces =
      split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\0');
  const std::string_view name = pieces[0];
  const std::vector<short>& vocabulary = zebtest::commandVocabulary(type);

  CMAttributeSet set;
  std::vector<zebtest::StoredAttribute> stored;
  bool control = holdsControl(name);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    const short number = vocabulary[static_cast<unsigned char>(pieces[i][0]) % vocabulary.size()];
    auto* attribute = new CMAttribute(number, 0);
    if ((static_cast<unsigned char>(pieces[i][0]) & 0x80) == 0) {
      for (const std::string_view value : split(pieces[i].substr(1), '\x01'))
        attribute->setValue(value);
    }
    if (!set.insertIfUnique(attribute)) {
      delete attribute;
      continue;
    }
    zebtest::StoredAttribute kept{number, {}};
    for (int v = 0; v < attribute->getCount(); ++v) {
      std::string value;
      attribute->getValue(value, v);
      control = control || holdsControl(value);
      kept.values.push_back(value);
    }
    stored.push_back(kept);
  }

  CMVZTranslate translate;
  const CMReturnCode rc =
      translate.CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, static_cast<short>(type)),
                                     name, CMVZTranslate::kDefine, set);
  if (rc.bad()) {
    check(control);
    check(translate.commandText().empty());
    return 0;
  }
  check(!holdsControl(name));
  const auto words = zebtest::readCommand(translate.commandText());
  check(words.has_value());
  check(*words == zebtest::expectedCommandWords(type, name, stored));
  return 0;
}
