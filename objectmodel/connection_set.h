#pragma once
// CMConnection: an unordered pair of configuration items with a direction: the item
// with the lower address is kept first, so (a, b) and (b, a) are the same connection.
// The items are not owned. Applications subclass it to describe the connection as
// text (getCharAttrSize / getCharAttr). A value; one thread at a time.
//
// CMConnectionSet: a hash table of 29 buckets holding connections, found by hash and
// isEqual; it owns them and deletes each once. Iteration goes bucket by bucket, in
// insertion order within a bucket. One thread at a time (the gathering item holds its
// locks while it fills the set).
// CMConnectionSetIterator: walks a set; the set must not change meanwhile.

#include <cstddef>
#include <vector>

#include "foundation/collectable.h"

class CMConfigItem;

class CMConnection : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32746;

  enum _ConnectionType { kNone = 0, kFromFirst = 1, kFromSecond = 2, kBothWays = 3 };

  CMConnection() = default;
  CMConnection(const CMConfigItem* a, const CMConfigItem* b, _ConnectionType type);
  CMConnection(const CMConnection& other) = default;
  CMConnection& operator=(const CMConnection& other) = default;
  ~CMConnection() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMConnection; }
  CMCollectable* copy() const override { return new CMConnection(*this); }
  // The two addresses combined by exclusive or (folded to 32 bits).
  unsigned hash() const override;
  // The other is a connection (class identifier 32746) of the same pair.
  bool isEqual(const CMCollectable* other) const override;
  // The description hooks: no description here.
  virtual int getCharAttrSize() const { return 0; }
  virtual void getCharAttr(char* buffer, int size) const {}

  // Same pair; the type is not compared.
  bool operator==(const CMConnection& other) const { return first_ == other.first_ && second_ == other.second_; }

  // A type on a connection without one, or the same type again, is stored; a
  // different type on a connection that has one makes it both ways.
  void setConnectionType(_ConnectionType type);
  // From the first item (1) or, for any other item, from the second (2).
  void setConnectionType(const CMConfigItem* from);

  const CMConfigItem* getFirst() const { return first_; }
  const CMConfigItem* getSecond() const { return second_; }
  _ConnectionType getConnectionType() const { return type_; }

 private:
  const CMConfigItem* first_ = nullptr;
  const CMConfigItem* second_ = nullptr;
  _ConnectionType type_ = kNone;
};

class CMConnectionSet : public CMMemoryManager {
 public:
  static constexpr std::size_t kBuckets = 29;

  CMConnectionSet() : buckets_(kBuckets) {}
  // Copies hold copies of the connections: a set owns what it holds, so two sets never
  // share one connection.
  CMConnectionSet(const CMConnectionSet& other);
  CMConnectionSet& operator=(const CMConnectionSet& other);
  ~CMConnectionSet() override;

  // Takes ownership; answers the connection.
  CMConnection* insert(CMConnection* connection);
  // The first connection equal to the probe, or null.
  CMConnection* find(const CMConnection& probe) const;
  // Takes the first connection equal to the probe out; the caller owns it. Null when
  // there is none.
  CMConnection* remove(const CMConnection& probe);
  // The connection of the pair in either order, or null.
  CMConnection* findConnection(const CMConfigItem* a, const CMConfigItem* b) const;
  void clearAndDestroy();
  std::size_t entries() const { return entries_; }
  bool isEmpty() const { return entries_ == 0; }

 private:
  friend class CMConnectionSetIterator;
  std::vector<std::vector<CMConnection*>> buckets_;
  std::size_t entries_ = 0;
};

class CMConnectionSetIterator : public CMMemoryManager {
 public:
  explicit CMConnectionSetIterator(CMConnectionSet& set) : set_(set) {}
  // The next connection; null at the end.
  CMConnection* getNext();
  void reset() {
    bucket_ = 0;
    index_ = 0;
  }

 private:
  CMConnectionSet& set_;
  std::size_t bucket_ = 0;
  std::size_t index_ = 0;
};
