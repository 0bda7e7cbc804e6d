#pragma once
// CMAttribute: one attribute of a configuration item: a key and an ordered list of
// text values, all kept in one buffer (each value followed by a TAB, then a NUL) that
// lives inside the object while it holds at most 10 bytes. The object is 32 bytes. It writes and parses the
// attribute text form "number;applType;count;value;...;", the element of every stored
// and exchanged attribute set: ';' and '>' inside values are doubled, an empty value
// after the first is written as one blank. Values that this form cannot carry back
// unchanged are refused when added.
// No lock: an attribute in a set is guarded by the set's hooks, a free one belongs to
// one thread at a time. An attribute a set parsed lives, with its values, in storage of
// the set's, which never lets it go: it hands out a copy instead.
//
// CMUnresolvedAttribute: an attribute as an item defines it, before symbolic
// references are resolved, flagged when it was read from the item's prototype.
//
// CMAttributeIterator: walks the values of one attribute; valid while the attribute is
// neither changed (except through the iterator's own remove) nor destroyed.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_scan.h"
#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/config_handle.h"

class CMAttributeIterator;
class CMSymParmSet;

class CMAttribute : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32767;
  static constexpr char kValueEnd = '\t';

  CMAttribute();
  CMAttribute(short number, short applType);
  explicit CMAttribute(const CMAttributeKey& key);
  // Parses the text form; undouble 1 reads ";;" as ';' and ">>" as '>', 0 keeps both
  // pairs. Malformed or cut text gives the attribute read up to the fault.
  CMAttribute(const char* text, int undouble);
  CMAttribute(std::string_view text, int undouble);
  CMAttribute(const CMAttribute& other);
  // Attribute 1 holding the parameters' text (objectmodel/attribute_symbols.cpp).
  explicit CMAttribute(const CMSymParmSet& parms);
  // Owned storage of the source's size is kept, and only the values' bytes and the
  // counts the source already holds are copied: readers that copy into the same
  // attribute again and again then neither free nor allocate.
  CMAttribute& operator=(const CMAttribute& other) {
    if (storage_ == kOwned && this != &other && ownedLength() == other.capacity()) {
      copyContent(other);
      return *this;
    }
    return assignToNewStorage(other);
  }
  ~CMAttribute() override;
  // The assignment from another attribute (not this one) in the two cases a reader that
  // copies into one kept attribute again and again meets: both keep their values in the
  // object, or both in owned storage of one size. Only the content and the counts are
  // copied, without the assignment's tests of the other cases. Answers false, and
  // changes nothing, in every other case, which the assignment handles.
  bool copyFromLike(const CMAttribute& other) {
    if (storage_ == kOwned) {
      if (other.storage_ != kOwned || ownedLength() != other.ownedLength()) return false;
      zebscan::copyBytes(at_.heap.buffer, other.at_.heap.buffer, static_cast<std::size_t>(other.nextAvail_) + 1);
      at_.heap.textSize = other.at_.heap.textSize;
    } else if (storage_ == kLocal && other.storage_ == kLocal) {
      // The whole local buffer: one fixed-size move, where the content's length would
      // need a call.
      at_ = other.at_;
    } else {
      return false;
    }
    copyCounts(other);
    return true;
  }

  // Frees allocated storage and empties the attribute; the key stays.
  void reset();
  // Removes all values but keeps the buffer and its capacity.
  void clearValues();
  // The header numbers change with the key, and with them the text's size.
  void setKey(const CMAttributeKey& key) {
    key_ = key.getFullAttrKey();
    forgetTextSize();
  }

  CMAttributeKey getFullAttrKey() const { return CMAttributeKey(key_); }
  CMAttributeKey getAttrKey() const { return CMAttributeKey(key_); }
  short getAttrApplType() const { return getFullAttrKey().getAttrApplType(); }
  short getApplAttrKey() const { return getFullAttrKey().getApplAttrKey(); }
  int getCount() const { return attrCount_; }
  int containsSymbolicReferences() const { return symbolicRefs_; }
  // Every value in order, each followed by kValueEnd (no value holds one), as one text:
  // a writer that takes all values walks it once instead of an iterator per value.
  // Valid while the attribute is neither changed nor destroyed.
  std::string_view valueTexts() const { return std::string_view(content(), nextAvail_); }

  // Appends one value (null counts as empty); trailing blanks are cut. Refused with
  // kValueNotValid, the attribute unchanged, when the value holds a TAB or a NUL or,
  // other than as the first value, begins with ';' (the text form would read it back
  // altered).
  CMReturnCode setValue(const char* text);
  CMReturnCode setValue(std::string_view text);
  CMReturnCode setValue(long n);
  CMReturnCode setHandleValue(const CMConfigHandle& handle);
  // Removes value i (from 0); nothing when i is not a value's index.
  void removeValue(int i);

  // Length of value i plus 1; 1 when absent.
  int getValueLength(int i) const;
  // Value i cut to len - 1 characters and terminated; the empty text when absent.
  void getValue(char* buf, int len, int i) const;
  void getValue(std::string& s, int i) const;
  // Value i with ';' and '>' doubled, cut to len - 1 characters without splitting a
  // pair, and terminated; the empty text when absent.
  void getCharValue(char* buf, int len, int i) const;
  // Value i read as an integer: ok 1 when it is made only of digits and '-' (the
  // empty value included), else ok 0 and 0.
  long getValue(int& ok, int i) const;
  // Value i read as a handle, in the export form when it begins with '<', else as
  // hexadecimal; the null handle when absent.
  CMConfigHandle getHandleValue(int i) const;

  int isNull() const;
  int doesValueExist(const char* text) const;
  int doesValueExist(int n) const;
  int doesHandleExist(const CMConfigHandle& handle) const;
  int operator==(const CMAttribute& other) const;

  // Exact size of the text form including its NUL; cached until the values change.
  int getCharAttributeSize() const;
  // The text form, cut to len - 1 characters and terminated; all len bytes are
  // cleared first.
  void getCharAttribute(char* buf, int len) const;
  // Writes at most `room` characters of the text form to `out`, without a NUL, and
  // answers how many it wrote; the bytes after them up to `room` may be overwritten. Lets
  // a set write many attributes into one buffer.
  int writeCharAttribute(char* out, int room) const;

  // A new attribute, owned by the caller, with this key and each value's "&" references
  // substituted against `parms` (objectmodel/attribute_symbols.cpp).
  CMAttribute* resolveSymbols(const CMSymParmSet* parms) const;

  // Writes the attribute's fields to the host trace.
  void print() const;

  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  unsigned hash() const override { return static_cast<unsigned>(key_); }
  // The other object is taken to be an attribute; equal when the full keys are.
  bool isEqual(const CMCollectable* other) const override;

 protected:
  // The empty state without freeing storage; the key stays.
  void Init();

 private:
  friend class CMAttributeIterator;
  friend class CMAttributeSet;
  friend struct CMAttributeText;
  static constexpr int kLocalCapacity = 10;

  // What reading one attribute text found: the key (0 unless the header held two
  // numbers), `count` values of `length` bytes in the buffer form followed by their NUL,
  // what writing them adds (textExtras) and whether one holds a '&'. `offset` places the
  // values in the area a set reads its text into. `header`: the length of the header text
  // when writing gives it back byte for byte, else 0.
  struct Reading {
    std::size_t offset;
    std::int64_t extras;
    std::int32_t key;
    std::int32_t count;
    std::int32_t length;
    bool symbolic;
    std::uint8_t header;
  };
  // Reads the text of one attribute alone, from `at` to `end`, in one pass, writing its
  // values to `out`, which has room for end - at + kReadSlack bytes.
  static void read(const char* at, const char* end, int undouble, char* out, Reading& reading);
  // Reads the attributes of a set's text as read() reads one, every '<' from `at` on
  // opening the next, which ends at its first '>' that is not doubled; their values go one
  // after another into `out` (each reading's offset counts from `out`): the first `kept`
  // readings into `first`, the others appended to `more`. Answers the number read; an
  // attribute the text ends inside is not counted and ends the reading. One call for the
  // whole text: the reader's dispatch is paid once, not for each attribute.
  static std::size_t readSet(const char* at, const char* end, int undouble, char* out, Reading* first,
                             std::size_t kept, std::vector<Reading>& more);
  static constexpr std::size_t kReadSlack = 32;
  // The attribute `reading` describes, its values copied from `values` into the local
  // buffer or, when they do not fit it, into `lent` storage of storageToLend(reading)
  // bytes, which stays the lender's: the attribute never frees it. Null `lent`: an
  // allocation of its own.
  CMAttribute(const Reading& reading, const char* values, char* lent);
  // The bytes of lent storage an attribute made from `reading` takes: 0 when its values
  // fit the local buffer.
  static std::size_t storageToLend(const Reading& reading) {
    const std::size_t size = static_cast<std::size_t>(reading.length) + 1;
    return size > static_cast<std::size_t>(kLocalCapacity) ? size : 0;
  }
  // Room for read's `out` for a text of `textLength` bytes: on the stack for the usual
  // lengths, allocated for longer ones.
  class ReadArea {
   public:
    explicit ReadArea(std::size_t textLength);
    ReadArea(const ReadArea&) = delete;
    ReadArea& operator=(const ReadArea&) = delete;
    char* data() { return data_; }

   private:
    std::unique_ptr<char[]> heap_;
    char* data_;
    char local_[4096];
  };

  // Takes the values `reading` describes from `values`, as the constructor above does.
  void take(const Reading& reading, const char* values, char* lent);
  void readAlone(std::string_view text, int undouble);
  // Where the content lies: in the object, in storage of the attribute's own, or in
  // storage lent by a set.
  enum Storage : std::uint32_t { kLocal = 0, kOwned = 1, kLent = 2 };
  bool isLocal() const { return storage_ == kLocal; }
  const char* content() const { return isLocal() ? at_.local : at_.heap.buffer; }
  char* content() { return isLocal() ? at_.local : at_.heap.buffer; }
  // The buffer's length: the local buffer's, the one owned storage records in front of
  // itself, or the content's with its NUL for lent storage (which never takes more).
  int capacity() const {
    if (storage_ == kOwned) return ownedLength();
    return storage_ == kLent ? static_cast<int>(nextAvail_) + 1 : kLocalCapacity;
  }
  // Owned storage keeps its length in the bytes in front of the buffer, where the object
  // has no room for it: allocated and freed only by these two.
  static constexpr std::size_t kLengthRoom = sizeof(std::int32_t);
  static char* allocateBuffer(std::int32_t size);
  static void releaseBuffer(char* buffer, std::int32_t size);
  std::int32_t ownedLength() const {
    std::int32_t length = 0;
    std::memcpy(&length, at_.heap.buffer - kLengthRoom, kLengthRoom);
    return length;
  }
  int storageFree() const { return capacity() - static_cast<int>(nextAvail_); }
  void freeStorage();
  // Owned storage of `capacity` bytes becomes the buffer (the content is not copied).
  void useOwned(std::int32_t capacity);
  void grow(int valueLength);
  // Copies values, key, counts and the text size; the buffer has room for the values.
  void copyContent(const CMAttribute& other) {
    zebscan::copyBytes(content(), other.content(), static_cast<std::size_t>(other.nextAvail_) + 1);
    copyCounts(other);
    if (!isLocal()) at_.heap.textSize = other.cachedTextSize();
  }
  // Key, counts and the symbolic flag; the storage kind stays. Every field is read
  // before any is written, and the kind is written back too, so that the compiler moves
  // the packed words whole instead of merging field by field.
  void copyCounts(const CMAttribute& other) {
    const std::int32_t key = other.key_;
    const std::uint32_t count = other.attrCount_;
    const std::uint32_t kind = storage_;
    const std::uint32_t length = other.nextAvail_;
    const std::uint32_t symbolic = other.symbolicRefs_;
    key_ = key;
    attrCount_ = count;
    storage_ = kind;
    nextAvail_ = length;
    symbolicRefs_ = symbolic;
  }
  // The assignment when this attribute's storage cannot be kept.
  CMAttribute& assignToNewStorage(const CMAttribute& other);
  // Why a value of `length` bytes at `data` cannot be added, or null; `later`: it would
  // not be the first value.
  static const char* refusalOf(const char* data, std::size_t length, bool later);
  // Reports the refusal of value `index` of the attribute with full key `key`.
  static CMReturnCode refuse(std::int32_t key, int index, const char* reason);
  // read's steps, inlined into a reader for each set of instructions the readers are
  // compiled for.
  static const char* readText(const char* at, const char* end, bool inSet, int undouble, char* out, Reading& reading);
  static std::size_t readSetText(const char* at, const char* end, int undouble, char* out, Reading* first,
                                 std::size_t kept, std::vector<Reading>& more);
  // Ends the value of `length` bytes already written at the end of the content.
  void commitValue(std::size_t length, bool symbolic);
  CMReturnCode appendValue(const char* data, std::size_t length);
  void eraseValue(int position, int length);
  // Size of the text form without the cache and the 32-bit check.
  std::int64_t textSize() const;
  // The cached size of the text form, -1 when not known. A local buffer is measured
  // anew each time: it is short, and it lies where the cache would.
  std::int32_t cachedTextSize() const { return isLocal() ? -1 : at_.heap.textSize; }
  void cacheTextSize(std::int64_t size) const {
    if (!isLocal()) at_.heap.textSize = size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
  }
  void forgetTextSize() { cacheTextSize(-1); }
  int headerSize() const;
  // Writes the three header numbers, each with its ';', and answers the end.
  char* writeHeader(char* out) const;
  // Writes the text forms of `count` attributes, each between '<' and '>', at most `room`
  // characters in all and no NUL, as writeCharAttribute does one; answers how many it
  // wrote. The attributes are list[i], or block[i] where list is null.
  static int writeBracketed(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* out,
                            int room);
  void traceDump() const;

  // A loaded configuration holds millions of attributes, so the object is kept to 32
  // bytes: the local buffer shares its bytes with the pointer to storage and the cached
  // text size, which only storage outside the object needs; the storage kind and the
  // symbolic flag take the top bits of the two counts (a count never needs them: the
  // content is at most INT32_MAX bytes and a value takes at least one). Owned storage
  // keeps its length in front of the buffer; lent storage is exactly the content's.
  struct [[gnu::packed]] Heap {
    char* buffer;
    std::int32_t textSize;
  };
  union Place {
    Heap heap;
    char local[sizeof(Heap)];
  };
  static constexpr std::uint32_t kMaxCount = (1u << 30) - 1;
  mutable Place at_{.local = {}};
  std::int32_t key_ = 0;  // the full key (CMAttributeKey)
  std::uint32_t attrCount_ : 30 = 0;
  std::uint32_t storage_ : 2 = kLocal;
  std::uint32_t nextAvail_ : 31 = 0;  // the content's length without its NUL
  std::uint32_t symbolicRefs_ : 1 = 0;
};

class CMUnresolvedAttribute : public CMAttribute {
 public:
  explicit CMUnresolvedAttribute(const CMAttributeKey& key) : CMAttribute(key) {}
  explicit CMUnresolvedAttribute(const CMAttribute& attribute) : CMAttribute(attribute) {}
  CMUnresolvedAttribute(const CMUnresolvedAttribute& other) = default;
  CMUnresolvedAttribute& operator=(const CMUnresolvedAttribute& other) = default;
  ~CMUnresolvedAttribute() override = default;

  int getResolvedInModel() const { return resolvedInModel_; }
  void setResolvedInModel(int resolved) { resolvedInModel_ = resolved ? 1 : 0; }

 private:
  std::int32_t resolvedInModel_ = 0;
};

class CMAttributeIterator : public CMMemoryManager {
 public:
  explicit CMAttributeIterator(const CMAttribute& attribute) : attribute_(&attribute) {}
  // On a changeable attribute, so that remove is possible.
  explicit CMAttributeIterator(CMAttribute& attribute) : attribute_(&attribute), changeable_(&attribute) {}
  CMAttributeIterator(const CMAttributeIterator&) = default;
  CMAttributeIterator& operator=(const CMAttributeIterator&) = default;
  ~CMAttributeIterator() override = default;

  void reset();
  // 1 when it moved to the next value, 0 at the end.
  int next();
  int done() const { return index_ >= attribute_->attrCount_; }
  // Positions on value i; answers the last step's result (1 when no step was needed).
  int set(int i);
  int getIndex() const { return index_; }
  // Removes the current value; the iterator then shows the one that followed. Nothing
  // when the iterator was made on a const attribute or shows no value.
  void remove();

  int getValueLength() const;
  void getValue(char* buf, int len) const;
  void getCharValue(char* buf, int len) const;
  long getValueInt(int& ok) const;
  CMConfigHandle getValueHandle() const;
  // The current value; empty when absent.
  std::string_view value() const;

  bool operator==(const CMAttributeIterator& other) const {
    return attribute_ == other.attribute_ && index_ == other.index_;
  }
  CMAttributeIterator operator+(int n) const;
  CMAttributeIterator operator++();

 private:
  bool present() const;

  const CMAttribute* attribute_;
  CMAttribute* changeable_ = nullptr;
  std::int32_t index_ = 0;
  std::int32_t position_ = 0;  // offset of the current value in the buffer
};
