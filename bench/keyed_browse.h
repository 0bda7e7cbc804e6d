#pragma once
// One browse of a whole data file through the keyed-file service, from the all-zero
// key: the raw read that the benchmarks of loading measure their side against.

#include "host/keyed_file.h"

namespace zebbench {

// Answers the records read.
inline int browseWholeDataFile(zebhost::KeyedHandle file) {
  constexpr int kKeyLength = 20;
  constexpr int kRecordLength = 296;
  zebhost::KeyedFileService& service = zebhost::keyedFileService();
  const unsigned char from[kKeyLength] = {};
  unsigned char buffer[kRecordLength];
  zebhost::KeyedHandle cursor;
  service.startBrowse(file, from, kKeyLength, &cursor);
  int length = 0;
  int reason = 0;
  int count = 0;
  while (service.readNext(cursor, buffer, kRecordLength, &length) == zebhost::kKeyedOk) ++count;
  service.endBrowse(cursor, &reason);
  return count;
}

}  // namespace zebbench
