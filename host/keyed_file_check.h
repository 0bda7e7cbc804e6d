#pragma once
// The check the LMDB keyed-file service makes of an existing file before it maps it.
// LMDB maps the whole file and follows the page numbers it finds without checks of its
// own: a file cut short faults with SIGBUS at the first read past its end, and a page of
// garbage sends it through wild pointers. So the file is first read with pread, through
// a descriptor opened read-only: both header (meta) pages, the size they record, and
// every page of the trees the newer header names (page numbers inside the file, page
// kinds, node bounds, depths and the counts the header keeps). Knows the on-disk layout
// of LMDB 0.9 (data version 1) on a 64-bit little-endian machine, and nothing else of it.
// A plain function of the path; safe from any thread.

#include <string>

#include "host/keyed_file.h"

namespace zebhost {

// 0 when the file is a whole keyed file; else one of the kKeyedFile* reasons of
// keyed_file.h, or the system error of a failed read, with the finding in `problem`.
// With `walkTrees` false only the headers and the size are checked.
int checkKeyedFileBeforeMapping(const std::string& path, const KeyedFileLayout& layout, bool walkTrees,
                                std::string* problem);

}  // namespace zebhost
