#pragma once
// CMCollectable: base of every collectable framework object. It keeps the collection
// kit's contract (a 16-bit class identifier from isA, newSpecies, copy, and hash /
// isEqual / compareTo, which default to identity and address) on the framework
// allocator. Framework class identifiers count down from 32767; CMCollectable answers 0.
// No data, no lock; an object is used by one thread at a time unless its class says so.
//
// CMCollectableString: a collectable text (signatures, substitution texts, record
// images). Hash, equality and ordering go by the text. A value; no lock.
//
// CMClassFactory: makes collectables by class identifier or string identifier; the
// registry is guarded by its own mutex and safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/memory_manager.h"

class CMCollectable : public CMMemoryManager {
 public:
  using ClassID = std::uint16_t;
  static constexpr ClassID kClassId = 0;

  CMCollectable() = default;
  CMCollectable(const CMCollectable&) = default;
  CMCollectable& operator=(const CMCollectable&) { return *this; }
  ~CMCollectable() override = default;

  // A new empty object of this class, and a new copy of this one; both come from the
  // framework allocator and belong to the caller.
  virtual CMCollectable* newSpecies() const;
  virtual CMCollectable* copy() const;
  virtual ClassID isA() const { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // The kit's defaults: ordering and hash by address, equality by identity.
  virtual int compareTo(const CMCollectable* other) const;
  virtual unsigned hash() const;
  virtual bool isEqual(const CMCollectable* other) const;
};

class CMCollectableString : public CMCollectable, public std::string {
 public:
  // The kit's collectable strings answer an identifier outside the framework's
  // countdown range; this is ours for the same role.
  static constexpr ClassID kClassId = 0x8001;

  CMCollectableString() = default;
  CMCollectableString(const std::string& text) : std::string(text) {}  // NOLINT: a text is a collectable text
  CMCollectableString(const char* text) : std::string(text ? text : "") {}  // NOLINT
  CMCollectableString(std::string_view text) : std::string(text) {}  // NOLINT: sub-strings
  CMCollectableString(const CMCollectableString&) = default;
  CMCollectableString& operator=(const CMCollectableString& other) {
    std::string::operator=(other);
    return *this;
  }
  CMCollectableString& operator=(const std::string& text) {
    std::string::operator=(text);
    return *this;
  }
  ~CMCollectableString() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // By text; a comparison with another kind of collectable falls back to the base's.
  int compareTo(const CMCollectable* other) const override;
  unsigned hash() const override;
  bool isEqual(const CMCollectable* other) const override;

  // The stable 32-bit hash of a text used by hash(); fixed so that any order derived
  // from it is the same in every run.
  static std::uint32_t hashText(std::string_view text);
};

class CMClassFactory {
 public:
  using Creator = CMCollectable* (*)();

  // Registers a class; a second registration of the same identifiers replaces the first.
  static void add(CMCollectable::ClassID id, const char* stringId, Creator creator);
  static void remove(CMCollectable::ClassID id);
  // A new object of the class, or null when it is not registered.
  static CMCollectable* create(CMCollectable::ClassID id);
  static CMCollectable* create(std::string_view stringId);
};
