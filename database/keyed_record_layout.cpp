/*
 * Turns a logical item into a run of fixed-size records and back. For a write, the header fields
 * are copied from the caller's record into an image, and each chunk is then built from that
 * header, the whole text and a sequence number. For a read, chunks in key order are appended to
 * one image, which becomes a finished record once the next item starts or the walk is ended.
 * Padding is kept while chunks are gathered and cut off only in that last conversion.
 */
#include "database/keyed_record_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr unsigned char kSentinelByte = 0xFF;

bool allSentinel(const unsigned char* bytes) {
  return std::all_of(bytes, bytes + CMConfigHandle::kSize, [](unsigned char b) { return b == kSentinelByte; });
}

}  // namespace

// Reads a full kSize bytes, so a shorter record has to come in through assign() instead.
CMDataFileRecord::CMDataFileRecord(const unsigned char* bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

void CMDataFileRecord::putHandle(int offset, const CMConfigHandle& handle) {
  std::memcpy(bytes_.data() + offset, handle.getChar(), CMConfigHandle::kSize);
}

void CMDataFileRecord::putWord(int offset, std::int32_t value) {
  // Shifting the unsigned form keeps the bit pattern of negative values, which readWord reverses:
  // 258 is stored as 02 01 00 00, and -2 as FE FF FF FF.
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(offset + i)] = static_cast<unsigned char>(v >> (8 * i));
}

void CMDataFileRecord::setText(const char* text, std::size_t length) {
  unsigned char* chunk = bytes_.data() + kTextOffset;
  const std::size_t copied = std::min<std::size_t>(length, kChunkSize);
  if (copied > 0 && text != nullptr) std::memcpy(chunk, text, copied);
  // A writer reuses one record for successive chunks, so without this fill a short chunk would
  // keep the tail of the one before. With 300 bytes of text, chunk 1 copies 44 bytes and zeroes
  // 212.
  std::memset(chunk + copied, 0, kChunkSize - copied);
}

bool CMDataFileRecord::sameItem(const CMDataFileRecord& other) const {
  return std::memcmp(bytes_.data(), other.bytes_.data(), kOldKeySize) == 0;
}

CMAlternateIndexRecord::CMAlternateIndexRecord(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) {
  // The handle comes first here, the reverse of the data file, because the index key is the first
  // 8 bytes.
  std::memcpy(bytes_.data(), handle.getChar(), CMConfigHandle::kSize);
  std::memcpy(bytes_.data() + CMConfigHandle::kSize, parentHandle.getChar(), CMConfigHandle::kSize);
}

CMAlternateIndexRecord::CMAlternateIndexRecord(const unsigned char* bytes) {
  std::memcpy(bytes_.data(), bytes, kSize);
}

bool CMAlternateIndexRecord::isSentinel() const { return allSentinel(bytes_.data()); }

std::string_view CMKeyedRecordLayout::textOf(const CMRecordData& data) {
  const char* text = data.getAttributeString();
  // A string_view must not be built from a null pointer. The view borrows the data's text and is
  // valid only while that text stays unchanged.
  return text == nullptr ? std::string_view() : std::string_view(text);
}

void CMKeyedRecordLayout::InitBigDataHeaderFromReturnedDataRecord(const CMReturnedDataRecord& record,
                                                                  BigData& image) {
  const CMRecordData& data = record.getData();
  image.handle = record.getKey().getHandle();
  image.parentHandle = record.getKey().getParentHandle();
  image.objectType = data.getObjectType().getType();
  image.basedOnHandle = data.getBasedOnHandle();
  image.resourceType = data.getResourceType().getType();
  image.deletedFlag = data.getDeletedFlag();
}

void CMKeyedRecordLayout::InitBigDataFromReturnedDataRecord(const CMReturnedDataRecord& record, BigData& image) {
  InitBigDataHeaderFromReturnedDataRecord(record, image);
  if (const char* text = record.getData().getAttributeString()) image.text = text;
}

void CMKeyedRecordLayout::InitDataFromBigData(CMDataFileRecord& record, const BigData& image, std::string_view text,
                                              int sequence) {
  record.setParentHandle(image.parentHandle);
  record.setHandle(image.handle);
  record.setSequence(sequence);
  record.setObjectType(image.objectType);
  record.setBasedOnHandle(image.basedOnHandle);
  record.setResourceType(image.resourceType);
  record.setDeletedFlag(image.deletedFlag);
  const std::size_t start = static_cast<std::size_t>(sequence) * CMDataFileRecord::kChunkSize;
  // A start equal to the size is allowed: a 512-byte text takes three records, and chunk 2 starts
  // at 512 with nothing left to copy. Beyond that, the subtraction below would wrap around, so
  // surplus chunks get an empty text.
  if (sequence < 0 || start > text.size()) {
    record.setText(nullptr, 0);
  } else {
    record.setText(text.data() + start, text.size() - start);
  }
}

void CMKeyedRecordLayout::InitBigDataFromData(const CMDataFileRecordView& record, BigData& image) {
  if (record.getSequence() == 0) {
    image.parentHandle = record.getParentHandle();
    image.handle = record.getHandle();
    image.objectType = record.getObjectType();
    image.basedOnHandle = record.getBasedOnHandle();
    image.resourceType = record.getResourceType();
    image.deletedFlag = record.getDeletedFlag();
    image.text.clear();
  }
  // A chunk carries no text length, so its padding is appended too: a 300-byte text stands here as
  // 512 bytes until InitDataRecordFromBigData cuts it at the first zero.
  image.text.append(reinterpret_cast<const char*>(record.getText()), CMDataFileRecord::kChunkSize);
}

void CMKeyedRecordLayout::InitDataRecordFromBigData(CMReturnedDataRecord& record, BigData& image) {
  // Field by field, so that the record keeps its own name; the text is handed over, not
  // copied, since a start-up reads every record through here.
  record.getKey().setParentHandle(image.parentHandle);
  record.getKey().setHandle(image.handle);
  CMRecordData& data = record.getData();
  data.setType(CMObjectType(image.objectType));
  data.setBasedOnHandle(image.basedOnHandle);
  data.setResourceType(CMResourceType(image.resourceType));
  data.setDeletedFlag(image.deletedFlag);
  // The chunks hold the text zero-padded; the record keeps it as a zero-terminated text.
  const std::size_t room = image.text.capacity();
  const void* zero = std::memchr(image.text.data(), 0, image.text.size());
  if (zero != nullptr) image.text.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - image.text.data()));
  data.adoptAttributeString(std::move(image.text));
  // The next record read is most likely about as long: one allocation now spares the
  // text's growth chunk by chunk.
  image.text = std::string();
  image.text.reserve(room);
}

std::vector<CMChunkWrite> CMKeyedRecordLayout::planReplaceLogicalRecord(const BigData& image, int oldCount,
                                                                         int newCount) {
  std::vector<CMChunkWrite> writes;
  CMDataFileRecord record;
  replaceLogicalRecord(image, image.text, oldCount, newCount, record, [&](CMChunkWrite::_Kind kind) {
    // The same record is overwritten for each chunk, so the plan stores a copy. Going from 3
    // chunks to 1 gives an update of chunk 0, then deletes of chunks 1 and 2.
    writes.push_back(CMChunkWrite{kind, record});
    return true;
  });
  return writes;
}

int CMKeyedRecordLayout::compareDataFileKeys(const unsigned char* left, const unsigned char* right) {
  const int items = std::memcmp(left, right, CMDataFileRecord::kOldKeySize);
  if (items != 0) return items;
  const auto a = static_cast<std::int32_t>(CMKeyedRecordLayout::readWord(left + CMDataFileRecord::kSequenceOffset));
  const auto b = static_cast<std::int32_t>(CMKeyedRecordLayout::readWord(right + CMDataFileRecord::kSequenceOffset));
  // Compared rather than subtracted, since the difference of two 32-bit numbers can overflow.
  return a < b ? -1 : (a > b ? 1 : 0);
}

CMLogicalRecordAssembler::_Status CMLogicalRecordAssembler::add(const CMDataFileRecord& record) {
  if (record.isSentinel()) return kSentinel;
  const bool continues = gathering_ && record.sameItem(last_);
  const int expected = continues ? count_ : 0;
  // A refused record returns before any member changes, so the item gathered so far stays intact.
  // After chunks 0 and 1 the same item must bring 2: a 3 is reported as skipped, a 1 as repeated.
  if (record.getSequence() != expected) {
    return record.getSequence() > expected ? kSequenceSkipped : kSequenceRepeated;
  }
  if (!continues) {
    // The previous item must leave the image before chunk 0 of the new one overwrites it. The flag
    // and the count are set afterwards because complete() resets both.
    complete();
    gathering_ = true;
    count_ = 0;
  }
  CMKeyedRecordLayout::InitBigDataFromData(record, image_);
  ++count_;
  last_ = record;
  return kAccepted;
}

void CMLogicalRecordAssembler::finish() { complete(); }

void CMLogicalRecordAssembler::complete() {
  // Makes finish() harmless when nothing was gathered or when it is called twice.
  if (!gathering_) return;
  Completed done{CMReturnedDataRecord(), count_};
  CMKeyedRecordLayout::InitDataRecordFromBigData(done.record, image_);
  completed_.push_back(done);
  gathering_ = false;
  count_ = 0;
}

std::optional<CMLogicalRecordAssembler::Completed> CMLogicalRecordAssembler::take() {
  if (completed_.empty()) return std::nullopt;
  Completed next = completed_.front();
  completed_.pop_front();
  return next;
}
