/*
 * Gives collectables their default behaviour, by address, and the text class its own, by content,
 * and keeps one process-wide registry that turns an identifier into a new object. Classes register
 * a creator function under a numeric and a string identifier; create finds the creator by either
 * one and calls it. CMCollectable registers itself here through a static object.
 */
#include "foundation/collectable.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

CMCollectable* CMCollectable::newSpecies() const { return new CMCollectable; }

CMCollectable* CMCollectable::copy() const { return new CMCollectable(*this); }

int CMCollectable::compareTo(const CMCollectable* other) const {
  if (this == other) return 0;
  // std::less orders pointers to unrelated objects consistently, which the built-in < does not
  // promise.
  return std::less<const CMCollectable*>()(other, this) ? 1 : -1;
}

unsigned CMCollectable::hash() const {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this));
}

bool CMCollectable::isEqual(const CMCollectable* other) const { return this == other; }

CMCollectable* CMCollectableString::newSpecies() const { return new CMCollectableString; }

CMCollectable* CMCollectableString::copy() const { return new CMCollectableString(*this); }

int CMCollectableString::compareTo(const CMCollectable* other) const {
  const auto* text = dynamic_cast<const CMCollectableString*>(other);
  if (text == nullptr) return CMCollectable::compareTo(other);
  int c = std::string::compare(*text);
  // std::string::compare may answer any magnitude; callers get just -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

unsigned CMCollectableString::hash() const { return hashText(*this); }

bool CMCollectableString::isEqual(const CMCollectable* other) const {
  // The class identifier is checked before the text, so an object answering another identifier is
  // unequal even when its text is the same.
  if (other == nullptr || other->isA() != isA()) return false;
  const auto* text = dynamic_cast<const CMCollectableString*>(other);
  return text != nullptr && static_cast<const std::string&>(*this) == *text;
}

std::uint32_t CMCollectableString::hashText(std::string_view text) {
  // FNV-1a: cheap, and identical on every platform and run.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

namespace {

struct FactoryEntry {
  std::string stringId;
  CMClassFactory::Creator creator;
};

struct Factory {
  std::mutex mutex;
  std::map<CMCollectable::ClassID, FactoryEntry> byId;
};

// Built on the first call, so registrations from other files' static initialisers work in whatever
// order those run.
Factory& factory() {
  // Never destroyed: libraries unregister from their own static destructors, which may
  // run after this file's.
  static Factory* f = new Factory;
  return *f;
}

// Registers CMCollectable while the library is loaded.
struct CollectableRegistration {
  CollectableRegistration() {
    CMClassFactory::add(CMCollectable::kClassId, "CMCollectable", [] { return new CMCollectable; });
  }
  ~CollectableRegistration() { CMClassFactory::remove(CMCollectable::kClassId); }
};
const CollectableRegistration registration;

}  // namespace

void CMClassFactory::add(CMCollectable::ClassID id, const char* stringId, Creator creator) {
  Factory& f = factory();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.byId[id] = FactoryEntry{stringId ? stringId : "", creator};
}

void CMClassFactory::remove(CMCollectable::ClassID id) {
  Factory& f = factory();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.byId.erase(id);
}

CMCollectable* CMClassFactory::create(CMCollectable::ClassID id) {
  Creator creator = nullptr;
  {
    Factory& f = factory();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.byId.find(id);
    if (it != f.byId.end()) creator = it->second.creator;
  }
  // Called with the mutex released: it is not recursive, so a creator that used the factory itself
  // would otherwise deadlock.
  return creator ? creator() : nullptr;
}

CMCollectable* CMClassFactory::create(std::string_view stringId) {
  Creator creator = nullptr;
  {
    Factory& f = factory();
    std::lock_guard<std::mutex> lock(f.mutex);
    // The map is walked in rising class identifier order, so among entries sharing a string
    // identifier the lowest class identifier wins.
    for (const auto& [id, entry] : f.byId) {
      if (entry.stringId == stringId) {
        creator = entry.creator;
        break;
      }
    }
  }
  return creator ? creator() : nullptr;
}
