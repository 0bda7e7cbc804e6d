/*
 * Hands each keyed-file call to one inner service and returns that service's answer, with no state
 * of its own besides the reference. File, cursor and held-record handles are the inner service's
 * own: they come out through the pointer arguments and go back in as given. A derived class's
 * override therefore sees a call first, and can pass it on by calling the base method.
 */
#pragma once
// ForwardingKeyedFileService: a keyed-file service for tests that passes every call to
// another service unchanged. A test derives from it and overrides only the calls it
// watches or holds; install it with setKeyedFileService before the files are opened.
// As safe from several threads as the inner service and what the test adds.

#include <cstdint>

#include "host/keyed_file.h"

namespace zebtest {

// No method here calls another, so overriding one leaves the rest untouched: a test that watches
// reads has to override readRecord, readNext and readNextForUpdate separately.
class ForwardingKeyedFileService : public zebhost::KeyedFileService {
 public:
  // Only a reference is kept, so the inner service must outlive this object.
  explicit ForwardingKeyedFileService(zebhost::KeyedFileService& inner) : inner_(inner) {}

  int openFile(const char* name, int nameLength, const zebhost::KeyedFileLayout& layout, bool create,
               zebhost::KeyedHandle* file, int* reason) override {
    return inner_.openFile(name, nameLength, layout, create, file, reason);
  }
  int closeFile(zebhost::KeyedHandle file, int* reason) override { return inner_.closeFile(file, reason); }
  int startBrowse(zebhost::KeyedHandle file, const void* key, int keyLength, zebhost::KeyedHandle* cursor) override {
    return inner_.startBrowse(file, key, keyLength, cursor);
  }
  int readNext(zebhost::KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) override {
    return inner_.readNext(cursor, buffer, bufferLength, recordLength);
  }
  int endBrowse(zebhost::KeyedHandle cursor, int* reason) override { return inner_.endBrowse(cursor, reason); }
  int addRecord(zebhost::KeyedHandle file, const void* key, int keyLength, const void* record,
                int recordLength) override {
    return inner_.addRecord(file, key, keyLength, record, recordLength);
  }
  int readRecord(zebhost::KeyedHandle file, const void* key, int keyLength, void* buffer, int bufferLength,
                 int* recordLength) override {
    return inner_.readRecord(file, key, keyLength, buffer, bufferLength, recordLength);
  }
  int startUpdate(zebhost::KeyedHandle file, const void* key, int keyLength, zebhost::KeyedHandle* cursor) override {
    return inner_.startUpdate(file, key, keyLength, cursor);
  }
  // An override that follows one record through an update has to note the handle in held after
  // forwarding, because the calls that end the update carry that handle and not the key.
  int readNextForUpdate(zebhost::KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength,
                        zebhost::KeyedHandle* held) override {
    return inner_.readNextForUpdate(cursor, buffer, bufferLength, recordLength, held);
  }
  // Neither file nor key is passed here, so an override that counts changes per file needs its own
  // map from held handles to files.
  int updateHeldRecord(zebhost::KeyedHandle held, const void* record, int recordLength) override {
    return inner_.updateHeldRecord(held, record, recordLength);
  }
  int deleteHeldRecord(zebhost::KeyedHandle held) override { return inner_.deleteHeldRecord(held); }
  int releaseHeldRecord(zebhost::KeyedHandle held) override { return inner_.releaseHeldRecord(held); }
  int endUpdate(zebhost::KeyedHandle cursor, int* reason) override { return inner_.endUpdate(cursor, reason); }
  int beginBatch(zebhost::KeyedHandle file) override { return inner_.beginBatch(file); }
  int commitBatch(zebhost::KeyedHandle file) override { return inner_.commitBatch(file); }
  int abortBatch(zebhost::KeyedHandle file) override { return inner_.abortBatch(file); }
  int syncFile(zebhost::KeyedHandle file) override { return inner_.syncFile(file); }
  int countRecords(zebhost::KeyedHandle file, std::uint64_t* count) override {
    return inner_.countRecords(file, count);
  }

 private:
  zebhost::KeyedFileService& inner_;
};

}  // namespace zebtest
