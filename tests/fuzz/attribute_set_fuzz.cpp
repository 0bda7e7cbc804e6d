// Attribute-set text from outside: nothing may crash or overrun; the set read from the
// text, written and read again holds the same attributes in the same order and writes
// the same text; the text fits the computed size and every cut is a prefix.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/attribute_set.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string written(const CMAttributeSet& set) {
  int size = set.getCharAttributeSize();
  std::vector<char> buf(static_cast<std::size_t>(size) + 1, 'x');
  set.getCharAttribute(buf.data(), size);
  std::string text(buf.data());
  check(static_cast<int>(text.size()) + 1 == size);
  check(buf[static_cast<std::size_t>(size)] == 'x');
  for (int len : {1, size / 3, size - 1}) {
    if (len < 1) continue;
    std::vector<char> cut(static_cast<std::size_t>(len) + 1, 'x');
    set.getCharAttribute(cut.data(), len);
    check(std::strlen(cut.data()) == static_cast<std::size_t>(len - 1));
    check(text.compare(0, static_cast<std::size_t>(len - 1), cut.data()) == 0);
    check(cut[static_cast<std::size_t>(len)] == 'x');
  }
  return text;
}

void checkSameAttributes(CMAttributeSet& a, CMAttributeSet& b) {
  check(a.entries() == b.entries());
  CMAttributeSetIterator ia(a, kLockShared);
  CMAttributeSetIterator ib(b, kLockShared);
  while (CMAttribute* x = ia.getNext()) {
    CMAttribute* y = ib.getNext();
    check(y != nullptr && *x == *y);
  }
  check(ib.getNext() == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  CMAttributeSet first(input.c_str(), 1);
  std::string once = written(first);
  CMAttributeSet second(once.c_str(), 1);
  checkSameAttributes(first, second);
  check(written(second) == once);

  CMAttributeSet copy;
  copy = first;
  CMAttributeSet unique;
  unique.copyInto(first);
  check(copy == unique);
  for (CMAttributeSetIterator it(first, kLockShared); CMAttribute* a = it.getNext();) {
    check(copy.findAttrKey(a->getFullAttrKey()) != nullptr);
  }
  return 0;
}
