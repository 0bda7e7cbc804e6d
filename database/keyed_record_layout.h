#pragma once
// The bytes of the keyed data file and its alternate index, and the conversions
// between a logical record (one stored item, any length) and its fixed-size physical
// records. Pure encoding and planning: the keyed store runs the planned writes through
// the keyed-file service.
//
// Data-file record (296 bytes, every 32-bit number little-endian, handles as their 8
// data bytes): parent handle 0-7, handle 8-15, sequence 16-19 (the key is bytes 0-19),
// object type 20-23, based-on handle 24-31, resource type 32-35, 256 text bytes 36-291
// (zero padded, no NUL when full), deleted flag 292-295. An item's text of length L
// takes L / 256 + 1 records, each repeating the header; a text whose length is a
// multiple of 256 ends in an all-zero chunk. A record whose first 8 bytes are 0xFF (in
// the index: whose key is) is a sentinel that no reader may hand on.
//
// BigData: the in-memory image of one logical record. CMDataFileRecord and
// CMAlternateIndexRecord: one physical record of either file; CMDataFileRecordView: the
// read side of a data-file record over bytes it does not copy. CMKeyedRecordLayout: the
// conversions and the chunk writes of a rewrite. CMLogicalRecordAssembler: gathers the
// physical records of a key-ordered walk into logical records. All are values used by
// one thread at a time.

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/data_base_record.h"

struct BigData {
  CMConfigHandle parentHandle;
  CMConfigHandle handle;
  // Kept with the header only; each physical record carries its own.
  std::int32_t sequence = 0;
  std::int32_t objectType = 0;
  CMConfigHandle basedOnHandle;
  std::int32_t resourceType = 0;
  // The whole text; read back from chunks it holds 256 bytes per chunk, zeros included.
  std::string text;
  std::int32_t deletedFlag = 0;

  void clear() { *this = BigData(); }
};

class CMDataFileRecordView;

class CMDataFileRecord {
 public:
  static constexpr int kSize = 296;
  static constexpr int kKeySize = 20;
  // The key of the files of the older layout: parent and handle, no sequence.
  static constexpr int kOldKeySize = 16;
  static constexpr int kChunkSize = 256;
  static constexpr int kParentOffset = 0;
  static constexpr int kHandleOffset = 8;
  static constexpr int kSequenceOffset = 16;
  static constexpr int kTypeOffset = 20;
  static constexpr int kBasedOnOffset = 24;
  static constexpr int kResourceTypeOffset = 32;
  static constexpr int kTextOffset = 36;
  static constexpr int kDeletedOffset = 292;

  // All 296 bytes zero.
  CMDataFileRecord() = default;
  // The first kSize bytes at `bytes`.
  explicit CMDataFileRecord(const unsigned char* bytes);

  const std::array<unsigned char, kSize>& bytes() const { return bytes_; }
  void clear() { bytes_.fill(0); }
  // Takes the first `length` bytes (at most kSize) of a record read; the rest stay.
  void assign(const unsigned char* bytes, int length) {
    std::memcpy(bytes_.data(), bytes, static_cast<std::size_t>(length < kSize ? length : kSize));
  }

  // The read side (defined with CMDataFileRecordView below).
  CMDataFileRecordView view() const;
  CMConfigHandle getParentHandle() const;
  CMConfigHandle getHandle() const;
  std::int32_t getSequence() const;
  std::int32_t getObjectType() const;
  CMConfigHandle getBasedOnHandle() const;
  std::int32_t getResourceType() const;
  std::int32_t getDeletedFlag() const;
  const unsigned char* getText() const { return bytes_.data() + kTextOffset; }

  void setParentHandle(const CMConfigHandle& handle) { putHandle(kParentOffset, handle); }
  void setHandle(const CMConfigHandle& handle) { putHandle(kHandleOffset, handle); }
  void setSequence(std::int32_t sequence) { putWord(kSequenceOffset, sequence); }
  void setObjectType(std::int32_t type) { putWord(kTypeOffset, type); }
  void setBasedOnHandle(const CMConfigHandle& handle) { putHandle(kBasedOnOffset, handle); }
  void setResourceType(std::int32_t type) { putWord(kResourceTypeOffset, type); }
  void setDeletedFlag(std::int32_t flag) { putWord(kDeletedOffset, flag); }
  // Up to 256 bytes of text; the rest of the chunk becomes zero.
  void setText(const char* text, std::size_t length);

  bool hasParent(const CMConfigHandle& handle) const;
  bool hasHandle(const CMConfigHandle& handle) const;
  bool isSentinel() const;
  // Same parent and handle (the item), sequence aside.
  bool sameItem(const CMDataFileRecord& other) const;

 private:
  void putHandle(int offset, const CMConfigHandle& handle);
  void putWord(int offset, std::int32_t value);

  std::array<unsigned char, kSize> bytes_{};
};

class CMAlternateIndexRecord {
 public:
  static constexpr int kSize = 16;
  static constexpr int kKeySize = 8;

  CMAlternateIndexRecord() = default;
  CMAlternateIndexRecord(const CMConfigHandle& handle, const CMConfigHandle& parentHandle);
  explicit CMAlternateIndexRecord(const unsigned char* bytes);
  // The index record of the item a data-file record belongs to.
  static CMAlternateIndexRecord of(const CMDataFileRecord& record) {
    return CMAlternateIndexRecord(record.getHandle(), record.getParentHandle());
  }

  const std::array<unsigned char, kSize>& bytes() const { return bytes_; }
  CMConfigHandle getHandle() const { return CMConfigHandle(reinterpret_cast<const char*>(bytes_.data())); }
  CMConfigHandle getParentHandle() const { return CMConfigHandle(reinterpret_cast<const char*>(bytes_.data() + 8)); }
  // The key is eight 0xFF bytes.
  bool isSentinel() const;

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// One keyed-file call of a rewrite: the record to update in place, add, or delete by
// its key.
struct CMChunkWrite {
  enum _Kind { kUpdate, kAdd, kDelete };
  _Kind kind;
  CMDataFileRecord record;
};

class CMKeyedRecordLayout {
 public:
  // The little-endian 32-bit number at `bytes`, as every file of the store keeps them.
  static std::uint32_t readWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  // The data's text as the chunks keep it: up to its first zero byte; empty without text.
  static std::string_view textOf(const CMRecordData& data);
  // Physical records the data's text needs: 1 without text, else L / 256 + 1.
  static int numRecordsRequired(const CMRecordData& data) { return numRecordsRequired(textOf(data).size()); }
  static int numRecordsRequired(std::size_t textLength) { return static_cast<int>(textLength / 256) + 1; }

  // Key and data of the record into the image; the image's text stays as it was when
  // the record has none (callers clear the image first).
  static void InitBigDataFromReturnedDataRecord(const CMReturnedDataRecord& record, BigData& image);
  // The same without the text, which a writer takes from the record itself (textOf)
  // rather than copy it: the image's text stays as it was.
  static void InitBigDataHeaderFromReturnedDataRecord(const CMReturnedDataRecord& record, BigData& image);
  // Physical record `sequence` of the image; past the last chunk its text is all zero,
  // which still addresses a surplus chunk by its key.
  static void InitDataFromBigData(CMDataFileRecord& record, const BigData& image, int sequence) {
    InitDataFromBigData(record, image, image.text, sequence);
  }
  // The same with `text` as the whole text; the image's own text is not read.
  static void InitDataFromBigData(CMDataFileRecord& record, const BigData& image, std::string_view text,
                                  int sequence);
  // Sequence 0 starts the image over (header copied, text emptied); every record
  // appends its 256 text bytes, zeros included.
  static void InitBigDataFromData(const CMDataFileRecordView& record, BigData& image);
  static void InitBigDataFromData(const CMDataFileRecord& record, BigData& image);
  // The image as a record (text up to its first zero byte, no name), assigned to
  // `record`, which keeps its own name. The record takes the image's text rather than a
  // copy of it; the image is left with an empty text and room for one as long.
  static void InitDataRecordFromBigData(CMReturnedDataRecord& record, BigData& image);

  // The keyed-file calls that replace a logical record of `oldCount` physical records
  // by the image in `newCount`: chunks both have are updated in place, the longer
  // version's extra chunks added or the surplus old ones deleted, in that order. An
  // insert is (0, n).
  static std::vector<CMChunkWrite> planReplaceLogicalRecord(const BigData& image, int oldCount, int newCount);
  // The same calls one at a time, for a writer that makes each as it goes: `record` is
  // set to the chunk and step(kind) called, in the plan's order, until a step answers
  // false (then false). No chunk is copied or kept beside the writer's own buffer.
  // The image's header goes with `text` as the whole text.
  template <typename Step>
  static bool replaceLogicalRecord(const BigData& image, std::string_view text, int oldCount, int newCount,
                                   CMDataFileRecord& record, Step step) {
    const int common = oldCount < newCount ? oldCount : newCount;
    const int last = oldCount < newCount ? newCount : oldCount;
    for (int i = 0; i < last; ++i) {
      const CMChunkWrite::_Kind kind =
          i < common ? CMChunkWrite::kUpdate : (i < newCount ? CMChunkWrite::kAdd : CMChunkWrite::kDelete);
      InitDataFromBigData(record, image, text, i);
      if (!step(kind)) return false;
    }
    return true;
  }

  // Order of data-file keys: parent and handle bytes as unsigned bytes, then the
  // sequence as a number, so that the chunks of a text of any length follow one
  // another (comparing the little-endian sequence bytes would put chunk 256 before
  // chunk 1). Negative, 0 or positive.
  static int compareDataFileKeys(const unsigned char* left, const unsigned char* right);
};

// Takes the physical records of a walk in key order and hands back each logical record
// with the number of physical records it occupies. Sentinels are passed over; a chunk
// out of sequence stops the walk with the code the reader reports.
class CMLogicalRecordAssembler {
 public:
  enum _Status {
    kAccepted = 0,
    kSentinel = 1,
    // The record's sequence is above the one expected: a chunk is missing.
    kSequenceSkipped = 87,
    // Below the one expected (a chunk stored twice, or an item that does not start at 0).
    kSequenceRepeated = 74,
  };
  struct Completed {
    CMReturnedDataRecord record;
    int count;
  };

  _Status add(const CMDataFileRecord& record);
  // Ends the item being gathered, if any (the end of the walk).
  void finish();
  // The next completed logical record, in walk order.
  std::optional<Completed> take();

 private:
  void complete();

  BigData image_;
  bool gathering_ = false;
  int count_ = 0;
  CMDataFileRecord last_;
  std::deque<Completed> completed_;
};

// The fields of a data-file record read where its bytes lie: a walk of the file reads
// each record where the keyed-file service shows it, and copies none of them whole. A
// value; the bytes (kSize of them) must outlive it.
class CMDataFileRecordView {
 public:
  explicit CMDataFileRecordView(const unsigned char* bytes) : bytes_(bytes) {}

  const unsigned char* bytes() const { return bytes_; }
  CMConfigHandle getParentHandle() const { return handleAt(CMDataFileRecord::kParentOffset); }
  CMConfigHandle getHandle() const { return handleAt(CMDataFileRecord::kHandleOffset); }
  std::int32_t getSequence() const { return wordAt(CMDataFileRecord::kSequenceOffset); }
  std::int32_t getObjectType() const { return wordAt(CMDataFileRecord::kTypeOffset); }
  CMConfigHandle getBasedOnHandle() const { return handleAt(CMDataFileRecord::kBasedOnOffset); }
  std::int32_t getResourceType() const { return wordAt(CMDataFileRecord::kResourceTypeOffset); }
  std::int32_t getDeletedFlag() const { return wordAt(CMDataFileRecord::kDeletedOffset); }
  const unsigned char* getText() const { return bytes_ + CMDataFileRecord::kTextOffset; }
  // Whether the parent (the own handle) bytes are those of `handle`: a walk of the file
  // asks this of every record it reads, without making a handle of the bytes.
  bool hasParent(const CMConfigHandle& handle) const { return sameHandleAt(CMDataFileRecord::kParentOffset, handle); }
  bool hasHandle(const CMConfigHandle& handle) const { return sameHandleAt(CMDataFileRecord::kHandleOffset, handle); }
  // Bytes 0-7 are all 0xFF.
  bool isSentinel() const {
    std::uint64_t parent;
    std::memcpy(&parent, bytes_ + CMDataFileRecord::kParentOffset, sizeof parent);
    return parent == ~std::uint64_t{0};
  }

 private:
  CMConfigHandle handleAt(int offset) const { return CMConfigHandle(reinterpret_cast<const char*>(bytes_ + offset)); }
  bool sameHandleAt(int offset, const CMConfigHandle& handle) const {
    return std::memcmp(bytes_ + offset, handle.getChar(), CMConfigHandle::kSize) == 0;
  }
  std::int32_t wordAt(int offset) const {
    return static_cast<std::int32_t>(CMKeyedRecordLayout::readWord(bytes_ + offset));
  }

  const unsigned char* bytes_;
};

inline CMDataFileRecordView CMDataFileRecord::view() const { return CMDataFileRecordView(bytes_.data()); }
inline CMConfigHandle CMDataFileRecord::getParentHandle() const { return view().getParentHandle(); }
inline CMConfigHandle CMDataFileRecord::getHandle() const { return view().getHandle(); }
inline std::int32_t CMDataFileRecord::getSequence() const { return view().getSequence(); }
inline std::int32_t CMDataFileRecord::getObjectType() const { return view().getObjectType(); }
inline CMConfigHandle CMDataFileRecord::getBasedOnHandle() const { return view().getBasedOnHandle(); }
inline std::int32_t CMDataFileRecord::getResourceType() const { return view().getResourceType(); }
inline std::int32_t CMDataFileRecord::getDeletedFlag() const { return view().getDeletedFlag(); }
inline bool CMDataFileRecord::hasParent(const CMConfigHandle& handle) const { return view().hasParent(handle); }
inline bool CMDataFileRecord::hasHandle(const CMConfigHandle& handle) const { return view().hasHandle(handle); }
inline bool CMDataFileRecord::isSentinel() const { return view().isSentinel(); }

inline void CMKeyedRecordLayout::InitBigDataFromData(const CMDataFileRecord& record, BigData& image) {
  InitBigDataFromData(record.view(), image);
}
