#pragma once
// CMAttributeSet: the attributes that describe one thing (an item's defined or
// resolved attributes, an agent's actual attributes, request parameters). It owns its
// attributes. Its text form, each attribute's text between '<' and '>', is the
// attribute string of every stored record, agent exchange and export, so its order is
// fixed: attributes lie in bucket (full key as unsigned) mod 53 and are taken bucket by
// bucket, within a bucket in insertion order.
// Parsing makes the attributes and the values in one block of the set's (one allocation
// for the whole text); while the set holds the block's attributes in the block's order,
// the block is its element list too, and the first change of that order makes a list.
// An attribute taken out of the set leaves as a copy with storage of its own.
// Every reader brackets its access with okToUse/doneWith. A plain set grants
// everything and has no lock: callers serialise access themselves. The item attribute
// set overrides the hooks to take its lock and to reload released attributes.
//
// CMAttributeSetHold: the okToUse/doneWith bracket as an object.
// CMAttributeSetIterator: walks a set in its order and holds its hook for its life.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/lock_types.h"
#include "objectmodel/attribute.h"

class CMAttributeSet : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32728;
  static constexpr std::uint32_t kBuckets = 53;

  static std::uint32_t bucketOf(const CMAttributeKey& key) {
    return static_cast<std::uint32_t>(key.getFullAttrKey()) % kBuckets;
  }

  CMAttributeSet() = default;
  // Parses `text` as operator=(text) does; undouble is kept for every later parse.
  CMAttributeSet(const char* text, int undouble);
  CMAttributeSet(const CMAttributeSet& other);
  ~CMAttributeSet() override;

  // Deletes every attribute.
  virtual void clearAndDestroy();
  // Adds without a key check; the set owns the attribute. Answers it; a derived set
  // that refuses answers null and the caller keeps the attribute.
  virtual CMAttribute* insert(CMAttribute* attribute);
  // Takes the first attribute with the key out of the set and hands it to the caller;
  // null when there is none.
  virtual CMAttribute* remove(const CMAttributeKey& key);
  virtual void removeAndDestroy(const CMAttributeKey& key);
  // Gives the first attribute of `value`'s key the values of `value` where it stands,
  // when taking it out and inserting `value` would put the new one at the same place
  // (it is the last of its bucket): the set's text then reads the same, and no
  // attribute is made. False, and nothing changed, otherwise.
  bool assignInPlace(const CMAttribute& value);
  std::size_t entries() const { return size_; }
  bool isEmpty() const { return size_ == 0; }

  // The first attribute inserted with that key, or null.
  virtual CMAttribute* findAttrKey(short number, short applType);
  virtual const CMAttribute* findAttrKey(short number, short applType) const;
  virtual CMAttribute* findAttrKey(const CMAttributeKey& key);
  virtual const CMAttribute* findAttrKey(const CMAttributeKey& key) const;
  // Exact size of the text form including its NUL.
  virtual int getCharAttributeSize() const;
  // The text form, cut to len - 1 characters and terminated; all len bytes are
  // cleared first.
  virtual void getCharAttribute(char* buf, int len) const;
  // 1 when inserted (the set owns it); 0 when the key is present (the caller keeps it).
  virtual int insertIfUnique(CMAttribute* attribute);
  // Deletes all attributes and parses the text form. Reading ends at the first place
  // that does not begin an attribute, or at an attribute without its closing '>'.
  virtual CMAttributeSet& operator=(const char* text);
  // Deletes all attributes and copies other's (keys kept unique).
  virtual CMAttributeSet& operator=(const CMAttributeSet& other);
  // Same number of attributes and, for each of this set's, an equal one in other.
  virtual int operator==(const CMAttributeSet& other) const;
  // Adds a copy of each attribute of other whose key this set does not hold.
  virtual void copyInto(const CMAttributeSet& other);
  virtual const CMAttribute* getFirst() const;
  virtual CMAttribute* getFirst();
  // The hooks every reader brackets its access with; a plain set grants everything.
  virtual _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) const;
  virtual _LockResult okToUse(_LockRequestType request, _WaitRequestType wait);
  virtual void doneWith(_LockRequestType request) const;
  virtual void doneWith(_LockRequestType request);
  // Value 0 of the attribute; empty when absent or without values.
  virtual std::string getAttributeValue(const CMAttributeKey& key) const;
  // Value 0 read as an integer; 0 when absent, without values or no integer.
  virtual int getNumericAttributeValue(const CMAttributeKey& key) const;

  // Writes the set and each attribute to the host trace.
  void print() const;

  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

 protected:
  // Keeps a copy of `length` bytes of `text` (a NUL added) as the set's block without
  // reading it, in place of every attribute: until parseKeptText the set is empty to
  // every reader, and the caller sees to it that none reads it meanwhile. The text takes
  // its bytes and no attribute objects: the form of a set nobody has read yet.
  void keepText(const char* text, std::size_t length);
  // A parse's block always holds attributes: a block without any is a kept text.
  bool holdsKeptText() const { return block_ != nullptr && blockSlots_ == 0; }
  // Reads the kept text as a plain set parses (no insert of a derived set is asked);
  // nothing when no text is kept. The values mostly stay in the text's storage, which
  // the read leaves in place of the text (only the attributes take a new block): a
  // configuration read item by item then frees nothing, and leaves no gaps between the
  // items' other storage that no later block would fit. A parse that throws keeps the
  // text.
  void parseKeptText();
  // Parses `text` as a plain set does, in place of every attribute.
  void parseAsPlain(const char* text);

 private:
  friend class CMAttributeSetIterator;

  // Where the block lies: alone, carved from a load's arena, or (kBlockBesideText)
  // holding the attributes only, their values in the storage of the text they were read
  // from.
  enum BlockKind : std::uint8_t { kBlockAlone = 0, kBlockInArena = 1, kBlockBesideText = 2 };
  // A block of `size` bytes, from the load's arena when the thread has one open.
  static char* newBlock(std::size_t size, BlockKind& kind);
  // Frees the block and, beside a text, the text's storage.
  void freeBlock();
  // Reads the attribute text [text, end) into a new block: `plain`, the block becomes the
  // list; otherwise each attribute is handed to insert. The set is empty before. With
  // `storage` (the `storageSize` bytes the text lies in, which the set then owns), a
  // plain parse may keep the values there instead of in the block: it answers whether
  // it did (else the caller still owns the storage). Nothing of the storage is written
  // before the parse can no longer fail.
  bool parse(const char* text, const char* end, bool plain, char* storage = nullptr, std::size_t storageSize = 0);
  // The bytes in front of a block beside a text: the text storage's address.
  static constexpr std::size_t kTextLink = sizeof(char*);
  // The element list holds the attributes sorted by bucket, in insertion order within
  // a bucket: the iteration order. A bucket is read from the attribute's key.
  std::size_t findElement(const CMAttributeKey& key) const;  // size_ when absent
  // The first element whose bucket is above `bucket`.
  std::size_t firstAfterBucket(std::uint32_t bucket) const;
  void insertElement(std::size_t at, CMAttribute* attribute);
  void eraseElement(std::size_t at);
  // Element i: from the list, or the block's attribute i while the block is the list.
  CMAttribute* element(std::size_t i) const { return elements_ != nullptr ? elements_[i] : slot(i); }
  CMAttribute* slot(std::size_t i) const { return reinterpret_cast<CMAttribute*>(block_ + i * sizeof(CMAttribute)); }
  // The block stops being the list: a list of `capacity` elements takes its place.
  void makeList(std::size_t capacity);
  // The attribute at `at` leaves the set, with storage of its own.
  CMAttribute* handOut(std::size_t at);
  // Made by the last parse, in the block.
  bool inBlock(const CMAttribute* attribute) const;
  // Ends an attribute of the set: in place when it lives in the block, else deleted.
  void destroy(CMAttribute* attribute);
  // Destroys every attribute and frees the list and the block.
  void destroyAll();

  // Null while the block is the list (or the set is empty and has no list).
  CMAttribute** elements_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // of elements_
  // The block of the last parse: blockSlots_ attributes, then their values, or a kept
  // text (no attributes). Beside a text, the block holds the attributes alone and
  // blockSize_ is the text storage's size. Freed after the attributes in it are
  // destroyed.
  char* block_ = nullptr;
  std::size_t blockSize_ = 0;
  std::uint32_t blockSlots_ = 0;
  BlockKind blockKind_ = kBlockAlone;
  // Last and a byte: the item's set keeps a field of its own in the bytes after it.
  bool undoubleOnParse_ = true;
};

class CMAttributeSetHold {
 public:
  // okToUse(request, wait) now, doneWith(request) at the end of the scope, whatever
  // okToUse answered, as every reader of the set does. Waiting requests only.
  CMAttributeSetHold(CMAttributeSet& set, _LockRequestType request);
  // The same through the const hooks.
  CMAttributeSetHold(const CMAttributeSet& set, _LockRequestType request);
  ~CMAttributeSetHold();
  CMAttributeSetHold(const CMAttributeSetHold&) = delete;
  CMAttributeSetHold& operator=(const CMAttributeSetHold&) = delete;

  _LockResult result() const { return result_; }

 private:
  CMAttributeSet* set_ = nullptr;
  const CMAttributeSet* constSet_ = nullptr;
  _LockRequestType request_;
  _LockResult result_;
};

class CMAttributeSetIterator : public CMMemoryManager {
 public:
  // Starts before the first attribute, holding the set's hook with `request`.
  CMAttributeSetIterator(CMAttributeSet& set, _LockRequestType request);
  ~CMAttributeSetIterator() override = default;
  // A copy would release the set's hook a second time.
  CMAttributeSetIterator(const CMAttributeSetIterator&) = delete;
  CMAttributeSetIterator& operator=(const CMAttributeSetIterator&) = delete;

  // The next attribute in the set's order; null at the end. Inline: writers that walk
  // every attribute of many sets call it once an attribute.
  CMAttribute* getNext() {
    if (next_ >= walkedSet_.size_) return nullptr;
    return walkedSet_.element(next_++);
  }
  // Takes the attribute getNext answered last out of the set and hands it to the
  // caller; the walk goes on with the one after it. Null before the first getNext.
  CMAttribute* remove();
  // Asks the processor for every attribute the walk has yet to answer, and changes
  // nothing: a walker that reads them all and has other work first (a command's head)
  // then waits for memory once, not once an attribute.
  void prefetchRest() const;

 private:
  CMAttributeSet& walkedSet_;
  CMAttributeSetHold hold_;
  std::size_t next_ = 0;
};
