/*
 * Decides whether an LMDB file can be mapped by parsing its pages from plain reads. The header
 * with the higher transaction id supplies the page size, last page and tree roots, and the trees
 * are then walked depth first. A named tree is an entry in a leaf of the main tree, so its walk
 * nests inside that leaf's loop. All walks share one map of pages already met, and the records
 * walk depends on what the layout tree, which sorts ahead of it, said about checksums. A nonzero
 * reason is handed straight up, so the first finding ends the check.
 */
#include "host/keyed_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/keyed_record_checksum.h"

namespace zebhost {

namespace {

// load() copies fields in the machine's own byte order, and LMDB sizes its page numbers and counts
// by the machine's word, so elsewhere the offsets below would pick out other fields.
static_assert(std::endian::native == std::endian::little && sizeof(void*) == 8,
              "the page layout read here is LMDB's on a 64-bit little-endian machine");

// LMDB 0.9, data version 1: page header, meta page and node layouts.
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
constexpr std::size_t kPageHeader = 16;  // page number 8, pad 2, flags 2, lower 2, upper 2
constexpr std::size_t kMetaOffset = kPageHeader;
constexpr std::size_t kMetaSize = 136;   // magic, version, address, map size, 2 trees, last page, txn id
constexpr std::size_t kTreeSize = 48;    // pad, flags, depth, branch, leaf, overflow pages, entries, root
constexpr std::size_t kNodeHeader = 8;   // data size (or child page) lo, hi, flags, key size
constexpr std::uint16_t kBranchPage = 0x01;
constexpr std::uint16_t kLeafPage = 0x02;
constexpr std::uint16_t kOverflowPage = 0x04;
constexpr std::uint16_t kMetaPage = 0x08;
constexpr std::uint16_t kBigData = 0x01;
constexpr std::uint16_t kSubTree = 0x02;
constexpr std::uint16_t kDuplicates = 0x04;
// All ones is the root of a tree that has no pages.
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
constexpr std::uint64_t kFirstDataPage = 2;  // pages 0 and 1 are the headers
constexpr int kMaxDepth = 32;                // LMDB's cursor stack

// Copies rather than casts the pointer, because a node or value may start at an offset not aligned
// for T. It checks no bounds: the caller must already know that sizeof(T) bytes lie at p.
template <typename T>
T load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

struct Tree {
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;
  std::uint64_t branchPages = 0, leafPages = 0, overflowPages = 0, entries = 0, root = kNoPage;

  // Needs kTreeSize readable bytes at p. The first four are passed over, since they matter only in
  // the free tree's copy, where readMetas takes the page size from them.
  static Tree at(const unsigned char* p) {
    Tree t;
    t.flags = load<std::uint16_t>(p + 4);
    t.depth = load<std::uint16_t>(p + 6);
    t.branchPages = load<std::uint64_t>(p + 8);
    t.leafPages = load<std::uint64_t>(p + 16);
    t.overflowPages = load<std::uint64_t>(p + 24);
    t.entries = load<std::uint64_t>(p + 32);
    t.root = load<std::uint64_t>(p + 40);
    return t;
  }
};

struct Meta {
  std::uint32_t pageSize = 0;
  std::uint64_t mapSize = 0;
  Tree freeTree, mainTree;
  std::uint64_t lastPage = 0;
  std::uint64_t txnId = 0;
};

// What a walk of one tree counted, to hold against the counts its header keeps.
struct Counts {
  std::uint64_t branchPages = 0, leafPages = 0, overflowPages = 0, entries = 0;
};

// Picks what a leaf entry is checked for beyond its bounds: free lists, named trees, the layout
// entry, or a record's length, order and checksum. kOther gets the structural checks alone.
enum class TreeKind { kFree, kMain, kLayout, kRecords, kOther };

// Good for one run, as nothing resets the key order state afterwards. It borrows the descriptor
// and the problem string: both must outlive it, and the caller closes the descriptor.
class FileCheck {
 public:
  FileCheck(int fd, std::uint64_t fileSize, const KeyedFileLayout& layout, std::string* problem)
      : fd_(fd), fileSize_(fileSize), layout_(layout), problem_(problem) {}

  int run(bool walkTrees) {
    if (int rc = readMetas(); rc != 0) return rc;
    // LMDB writes its two headers in turn, so the higher transaction id belongs to the later
    // commit. On a tie the first header is taken.
    const Meta& m = metas_[0].txnId >= metas_[1].txnId ? metas_[0] : metas_[1];
    pageSize_ = m.pageSize;
    lastPage_ = m.lastPage;
    // Page numbers start at 0, hence the + 1: last page 9 with 4096-byte pages needs 10 * 4096 =
    // 40960 bytes. A longer file passes. readMetas has bounded both factors, so the product fits
    // in 64 bits.
    const std::uint64_t needed = (m.lastPage + 1) * m.pageSize;
    if (fileSize_ < needed) {
      return fail(kKeyedFileCutShort, std::to_string(fileSize_) + " bytes where its header records " +
                                          std::to_string(needed) + " (" + std::to_string(m.lastPage + 1) + " pages)");
    }
    if (!walkTrees) return 0;
    // One flag for each page up to the last, shared by both walks below, so a page used by the
    // free tree and again by the main tree is found too.
    seen_.assign(m.lastPage + 1, false);
    if (int rc = walkTree(m.freeTree, TreeKind::kFree, "free-page tree"); rc != 0) return rc;
    return walkTree(m.mainTree, TreeKind::kMain, "main tree");
  }

 private:
  // Returns the reason it is given, so a caller stores the text and leaves in one statement.
  int fail(int reason, std::string text) {
    *problem_ = std::move(text);
    return reason;
  }
  int badPage(std::uint64_t page, const std::string& what) {
    return fail(kKeyedFileBadPage, "page " + std::to_string(page) + ": " + what);
  }

  // Reads `length` bytes at `offset`: 0 (with `shortRead` when the file ends first), or
  // the system error of a failed read.
  int readAt(void* buffer, std::size_t length, std::uint64_t offset, bool* shortRead) {
    std::size_t done = 0;
    *shortRead = false;
    // pread may deliver fewer bytes than asked without being at the end, so it is repeated from
    // where it stopped. An interrupted call has delivered nothing and is simply made again.
    while (done < length) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because building the text may change errno.
        const int error = errno;
        return fail(error, std::string("read failed: ") + std::strerror(error));
      }
      if (n == 0) {
        *shortRead = true;
        return 0;
      }
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Fills metas_ from both headers. The order is fixed: the second header lies one page into the
  // file, and the page size is known only once the first has been read and checked.
  int readMetas() {
    unsigned char bytes[kMetaOffset + kMetaSize];
    std::uint64_t offset = 0;
    for (int i = 0; i < 2; ++i) {
      bool shortRead = false;
      if (int rc = readAt(bytes, sizeof bytes, offset, &shortRead); rc != 0) return rc;
      const std::string which = i == 0 ? "first header page" : "second header page";
      if (shortRead) {
        // The first header cut off is no keyed file at all; the second one cut off is a
        // file cut short.
        if (i == 0) return fail(kKeyedFileBadHeader, "too short for a header: " + std::to_string(fileSize_) + " bytes");
        return fail(kKeyedFileCutShort, std::to_string(fileSize_) + " bytes end inside the second header page");
      }
      Meta& m = metas_[i];
      const unsigned char* p = bytes + kMetaOffset;
      // The flags follow the 8-byte page number and the 2-byte pad. Header i must also carry page
      // number i.
      const std::uint16_t flags = load<std::uint16_t>(bytes + 10);
      if (load<std::uint64_t>(bytes) != static_cast<std::uint64_t>(i) || (flags & kMetaPage) == 0 ||
          load<std::uint32_t>(p) != kMagic) {
        return fail(kKeyedFileBadHeader, which + " is no keyed-file header");
      }
      if (load<std::uint32_t>(p + 4) != kDataVersion) {
        return fail(kKeyedFileBadHeader, which + " has format version " + std::to_string(load<std::uint32_t>(p + 4)));
      }
      m.mapSize = load<std::uint64_t>(p + 16);
      m.freeTree = Tree::at(p + 24);
      m.mainTree = Tree::at(p + 24 + kTreeSize);
      m.pageSize = load<std::uint32_t>(p + 24);  // kept in the free tree's pad
      m.lastPage = load<std::uint64_t>(p + 24 + 2 * kTreeSize);
      m.txnId = load<std::uint64_t>(p + 24 + 2 * kTreeSize + 8);
      // The size must be a power of two from 512 to 65536. The second header must agree with the
      // first, whose size was used to find it.
      if (m.pageSize < 512 || m.pageSize > 65536 || !std::has_single_bit(m.pageSize) ||
          (i == 1 && m.pageSize != metas_[0].pageSize)) {
        return fail(kKeyedFileBadHeader, which + " records a page size of " + std::to_string(m.pageSize));
      }
      // Pages 0 and 1 always exist, so the last page is at least 1. The limit of 2^40 is tested
      // before the multiplication: with pages of at most 2^16 bytes the product stays near 2^56
      // and cannot wrap.
      if (m.lastPage < 1 || m.lastPage > (std::uint64_t{1} << 40) || m.mapSize < (m.lastPage + 1) * m.pageSize) {
        return fail(kKeyedFileBadHeader, which + " records last page " + std::to_string(m.lastPage) +
                                             " in a map of " + std::to_string(m.mapSize) + " bytes");
      }
      offset = m.pageSize;
    }
    return 0;
  }

  // Reads `count` pages from page `number` into `into`; the first must name itself.
  int readPage(std::uint64_t number, std::size_t count, std::vector<unsigned char>& into) {
    // Resizing keeps the vector's capacity, so a buffer used again for the same count allocates
    // nothing.
    into.resize(count * pageSize_);
    bool shortRead = false;
    if (int rc = readAt(into.data(), into.size(), number * pageSize_, &shortRead); rc != 0) return rc;
    // Callers claim a page before reading it, so its number is within lastPage_ and within the
    // size run() compared. A short read here means the file has shrunk since then.
    if (shortRead) return badPage(number, "past the end of the file");
    if (load<std::uint64_t>(into.data()) != number) return badPage(number, "does not carry its own page number");
    return 0;
  }

  // A page number a tree may refer to, not met before in any tree.
  int claim(std::uint64_t number, std::uint64_t count, const char* what) {
    // The order of the tests matters: once number is known to be at most lastPage_, the
    // subtraction cannot wrap, and number + count is never formed from unchecked values. With last
    // page 9, a run from page 8 may have 2 pages but not 3.
    if (number < kFirstDataPage || number > lastPage_ || count == 0 || count > lastPage_ - number + 1) {
      return fail(kKeyedFileBadPage, std::string(what) + " refers to page " + std::to_string(number) +
                                         " outside the file's " + std::to_string(lastPage_ + 1) + " pages");
    }
    // Marking pages as they are met also stops loops: a branch page that points back to one of its
    // ancestors is refused here instead of being walked again.
    for (std::uint64_t p = number; p < number + count; ++p) {
      if (seen_[p]) return badPage(p, "belongs to two places");
      seen_[p] = true;
    }
    return 0;
  }

  // Walks one tree from its root and then compares what was counted with the tree's own header. An
  // empty tree has no root page and must have depth 0 and no entries.
  int walkTree(const Tree& tree, TreeKind kind, const std::string& name) {
    if (tree.root == kNoPage) {
      if (tree.depth != 0 || tree.entries != 0) return fail(kKeyedFileBadPage, name + " is empty but counts entries");
      return 0;
    }
    // The depth bounds the recursion in walkPage and, with it, the number of page buffers needed.
    if (tree.depth < 1 || tree.depth > kMaxDepth) {
      return fail(kKeyedFileBadPage, name + " has depth " + std::to_string(tree.depth));
    }
    if ((tree.flags & kDuplicates) != 0) return fail(kKeyedFileNotKeyed, name + " keeps duplicate keys");
    Counts counts;
    if (int rc = walkPage(tree.root, 1, tree.depth, kind, name, counts); rc != 0) return rc;
    if (counts.branchPages != tree.branchPages || counts.leafPages != tree.leafPages ||
        counts.overflowPages != tree.overflowPages || counts.entries != tree.entries) {
      return fail(kKeyedFileBadPage, name + " does not hold the pages and entries its header counts");
    }
    return 0;
  }

  // Checks one page and, for a branch, everything below it. The root has depth 1 and leaves must
  // stand exactly at treeDepth, which ends the recursion. Children are visited in key order, and
  // the records' key checks depend on that.
  int walkPage(std::uint64_t number, int depth, int treeDepth, TreeKind kind, const std::string& name,
               Counts& counts) {
    if (int rc = claim(number, 1, name.c_str()); rc != 0) return rc;
    // One buffer per level of nesting (a named tree is walked from a leaf of the main
    // tree), so a large file costs no allocation per page.
    if (level_ >= buffers_.size()) return badPage(number, "lies deeper than any tree may");
    // This reference must hold while child pages are read, since the loop below goes on with this
    // page afterwards. It does, because children use higher levels and buffers_ never changes its
    // size.
    std::vector<unsigned char>& page = buffers_[level_];
    // Gives the level back on every way out, the early returns on a failure included.
    struct Nesting {
      std::size_t& level;
      explicit Nesting(std::size_t& l) : level(l) { ++level; }
      ~Nesting() { --level; }
    } nesting(level_);
    if (int rc = readPage(number, 1, page); rc != 0) return rc;
    const std::uint16_t flags = load<std::uint16_t>(page.data() + 10);
    const std::uint16_t lower = load<std::uint16_t>(page.data() + 12);
    const std::uint16_t upper = load<std::uint16_t>(page.data() + 14);
    // An exact comparison, so a page with any further flag set is refused as neither kind.
    const bool leaf = flags == kLeafPage;
    if (flags != kBranchPage && !leaf) return badPage(number, "is neither a branch nor a leaf page");
    // A leaf above the bottom or a branch at the bottom is refused. Without this a chain of branch
    // pages could go deeper than the header says.
    if (leaf != (depth == treeDepth)) return badPage(number, "stands at the wrong depth of the " + name);
    // lower ends the array of 2-byte entry offsets that follows the header, and upper is where the
    // nodes start. A lower of 24 gives (24 - 16) / 2 = 4 entries.
    if (lower < kPageHeader || lower > upper || upper > pageSize_ || (lower - kPageHeader) % 2 != 0) {
      return badPage(number, "has bad bounds");
    }
    const std::size_t keys = (lower - kPageHeader) / 2;
    if (keys == 0) return badPage(number, "holds no entries");
    ++(leaf ? counts.leafPages : counts.branchPages);
    for (std::size_t i = 0; i < keys; ++i) {
      const std::uint16_t at = load<std::uint16_t>(page.data() + kPageHeader + 2 * i);
      // The node header must fit in the page before its sizes are read; only then can the key's
      // extent be tested below.
      if (at < upper || at + kNodeHeader > pageSize_) return badPage(number, "has an entry outside its bounds");
      const unsigned char* node = page.data() + at;
      // On a leaf these two halves are the data size. On a branch they are the low 32 bits of the
      // child's page number.
      const std::uint64_t low = load<std::uint16_t>(node), high = load<std::uint16_t>(node + 2);
      const std::uint16_t nodeFlags = load<std::uint16_t>(node + 4);
      const std::uint16_t keySize = load<std::uint16_t>(node + 6);
      if (at + kNodeHeader + keySize > pageSize_) return badPage(number, "has a key outside its bounds");
      if (!leaf) {
        // A branch node has no flags, and the field holds bits 32 to 47 of the page number
        // instead. Low 5, high 1 and flags 0 give 1 * 65536 + 5 = page 65541.
        const std::uint64_t child = low | high << 16 | std::uint64_t{nodeFlags} << 32;
        // A separator must lie above every key before it and at or below every key after
        // it, or a search by key goes to the wrong page.
        if (kind == TreeKind::kRecords && i > 0) {
          if (int rc = checkSeparator(number, node + kNodeHeader, keySize); rc != 0) return rc;
        }
        if (int rc = walkPage(child, depth + 1, treeDepth, kind, name, counts); rc != 0) return rc;
        continue;
      }
      ++counts.entries;
      if (int rc = checkLeafEntry(number, page, at, low | high << 16, nodeFlags, keySize, kind, counts); rc != 0) {
        return rc;
      }
    }
    return 0;
  }

  // One entry of a leaf page, the node at `at`; its size is `dataSize`.
  int checkLeafEntry(std::uint64_t number, const std::vector<unsigned char>& page, std::size_t at,
                     std::uint64_t dataSize, std::uint16_t flags, std::uint16_t keySize, TreeKind kind,
                     Counts& counts) {
    // The duplicates flag counts as unknown here, since walkTree has already refused trees that
    // keep duplicate keys.
    if ((flags & ~(kBigData | kSubTree)) != 0) return badPage(number, "has an entry of an unknown kind");
    const unsigned char* node = page.data() + at;
    const unsigned char* data = node + kNodeHeader + keySize;
    // A large value leaves only an 8-byte page number in the node, so only those bytes must fit in
    // the page.
    const std::uint64_t inPage = (flags & kBigData) != 0 ? 8 : dataSize;
    if (at + kNodeHeader + keySize + inPage > pageSize_) return badPage(number, "has an entry larger than the page");
    // Relies on the layout entry having set checksums_. "layout" sorts before "records" in the
    // main tree, so that tree is walked first.
    const std::uint64_t storedLength =
        static_cast<std::uint64_t>(layout_.recordLength) + (checksums_ ? kKeyedChecksumSize : 0);
    if (kind == TreeKind::kRecords && (keySize != layout_.keyLength || dataSize != storedLength)) {
      return badPage(number, "has a record of another length than the file's");
    }
    if (kind == TreeKind::kRecords) {
      if (int rc = checkKeyOrder(number, node + kNodeHeader, keySize); rc != 0) return rc;
    }
    // The value in place, or read from its run of overflow pages into overflow_ (which
    // no nested walk uses: a named tree's value is in place).
    const unsigned char* value = data;
    std::vector<unsigned char>& overflow = overflow_;
    if ((flags & kBigData) != 0) {
      const std::uint64_t first = load<std::uint64_t>(data);
      // Rounds up, with one page header for the whole run: 5000 bytes in 4096-byte pages give
      // (5000 + 16 + 4095) / 4096 = 2 pages.
      const std::uint64_t needed = (dataSize + kPageHeader + pageSize_ - 1) / pageSize_;
      // Only the first page can be claimed yet, as the length of the run stands in that page's
      // header.
      if (int rc = claim(first, 1, "a large entry"); rc != 0) return rc;
      if (int rc = readPage(first, 1, overflow); rc != 0) return rc;
      // A run of overflow pages may be longer than its value needs: LMDB keeps the run
      // when a value shrinks in place (its lists of free pages do).
      const std::uint32_t pages = load<std::uint32_t>(overflow.data() + 12);
      if (load<std::uint16_t>(overflow.data() + 10) != kOverflowPage || pages < needed) {
        return badPage(first, "is no overflow page of the length its entry needs");
      }
      if (pages > 1) {
        // The whole run is claimed, the spare pages at its end included, but only the pages that
        // hold the value are read. The second read may move the buffer, so value is set after it.
        if (int rc = claim(first + 1, pages - 1, "a large entry"); rc != 0) return rc;
        if (int rc = readPage(first, static_cast<std::size_t>(needed), overflow); rc != 0) return rc;
      }
      // Counts the run's full length, which is what the tree's header counts.
      counts.overflowPages += pages;
      value = overflow.data() + kPageHeader;
    }
    const std::uint64_t valueSize = dataSize;
    if ((flags & kSubTree) != 0) {
      // Named trees may stand only in the main tree, so walks nest at most once and the buffers
      // suffice. The value must be exactly one tree header, held in the page itself.
      if (kind != TreeKind::kMain || (flags & kBigData) != 0 || valueSize != kTreeSize) {
        return badPage(number, "has a misplaced named tree");
      }
      const std::string name(reinterpret_cast<const char*>(node + kNodeHeader), keySize);
      const TreeKind sub = name == "records" ? TreeKind::kRecords
                           : name == "layout" ? TreeKind::kLayout
                                              : TreeKind::kOther;
      return walkTree(Tree::at(value), sub, "tree \"" + name + "\"");
    }
    // The checksum covers key and record and is stored right behind the record. The length check
    // above has made sure that those bytes are there.
    if (kind == TreeKind::kRecords && checksums_ &&
        !keyedRecordChecksumMatches(node + kNodeHeader, keySize, value, static_cast<std::size_t>(layout_.recordLength),
                                    value + layout_.recordLength)) {
      return fail(kKeyedFileBadRecord, "the record of key " + hex(node + kNodeHeader, keySize) + " (page " +
                                           std::to_string(number) + ") fails its checksum");
    }
    // The entry holds the key length in bytes 0 to 3, the record length in bytes 4 to 7, the key
    // order in byte 8 and, when there are ten bytes, the checksum version in byte 9.
    if (kind == TreeKind::kLayout && keySize == 6 && std::memcmp(node + kNodeHeader, "layout", 6) == 0 &&
        (valueSize == 9 || valueSize == 10)) {
      // Ten bytes: every record carries its checksum (version 1, the only one).
      checksums_ = valueSize == 10;
      if (checksums_ && value[9] != 1) {
        return fail(kKeyedFileOtherLayout, "file has another layout (record checksums of version " +
                                               std::to_string(value[9]) + ")");
      }
      // The layout the file was made with; it is walked before the records (keys in order).
      const std::uint32_t keyLength = load<std::uint32_t>(value);
      const std::uint32_t recordLength = load<std::uint32_t>(value + 4);
      // A mismatch ends the walk here, before any record is measured against lengths the file was
      // not made with.
      if (keyLength != static_cast<std::uint32_t>(layout_.keyLength) ||
          recordLength != static_cast<std::uint32_t>(layout_.recordLength) ||
          value[8] != static_cast<unsigned char>(layout_.order)) {
        return fail(kKeyedFileOtherLayout, "file has another layout (made for " + std::to_string(keyLength) +
                                               "-byte keys, " + std::to_string(recordLength) +
                                               "-byte records, key order " + std::to_string(value[8]) + ")");
      }
    }
    if (kind == TreeKind::kFree) {
      // A list of free pages: its count, then the page numbers.
      if (keySize != 8 || valueSize < 8 || valueSize % 8 != 0 || load<std::uint64_t>(value) != valueSize / 8 - 1) {
        return badPage(number, "has a damaged list of free pages");
      }
      for (std::uint64_t at = 8; at < valueSize; at += 8) {
        const std::uint64_t freePage = load<std::uint64_t>(value + at);
        if (freePage < kFirstDataPage || freePage > lastPage_) {
          return badPage(number, "lists free page " + std::to_string(freePage) + " outside the file");
        }
      }
    }
    return 0;
  }

  static std::string hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += digits[p[i] >> 4];
      text += digits[p[i] & 15];
    }
    return text;
  }

  // The file's key order, as the service compares its keys.
  int compareKeys(const unsigned char* a, std::size_t aSize, const unsigned char* b, std::size_t bSize) const {
    // Such a key is 16 bytes compared as they stand, then a sequence number stored low byte first
    // and compared as a number. Sequence 1 is 01 00 00 00 and 256 is 00 01 00 00, so comparing
    // bytes alone would put 256 first.
    if (layout_.order == KeyOrder::kDataKey && aSize == 20 && bSize == 20) {
      if (const int c = std::memcmp(a, b, 16); c != 0) return c;
      auto sequence = [](const unsigned char* p) {
        return std::uint32_t{p[16]} | std::uint32_t{p[17]} << 8 | std::uint32_t{p[18]} << 16 |
               std::uint32_t{p[19]} << 24;
      };
      const std::uint32_t s = sequence(a), t = sequence(b);
      // Compared rather than subtracted, because an unsigned difference wraps.
      return s < t ? -1 : (s > t ? 1 : 0);
    }
    if (const int c = std::memcmp(a, b, std::min(aSize, bSize)); c != 0) return c;
    // When one key begins with the whole of the other, the shorter comes first.
    return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
  }

  // The records' keys, met in order by the walk, rise strictly and lie at or above the
  // separator the walk passed last.
  int checkKeyOrder(std::uint64_t page, const unsigned char* key, std::size_t size) {
    // Equality fails as well, so a key that occurs twice is refused.
    if (havePrevious_ && compareKeys(previous_.data(), previous_.size(), key, size) >= 0) {
      return badPage(page, "holds key " + hex(key, size) + " out of order");
    }
    if (haveBound_ && compareKeys(key, size, bound_.data(), bound_.size()) < 0) {
      return badPage(page, "holds key " + hex(key, size) + " below the separator that leads to it");
    }
    // The bound needs testing only against the first key after the separator, as the later keys
    // rise above that one.
    haveBound_ = false;
    // A copy, because the page buffer the key lies in is overwritten by the next page read at that
    // level.
    previous_.assign(key, key + size);
    havePrevious_ = true;
    return 0;
  }

  // With 10 and 20 already met, separator 30 passes and 20 fails. It then becomes the bound for
  // the next key, which may be 30 itself but not 25.
  int checkSeparator(std::uint64_t page, const unsigned char* key, std::size_t size) {
    if (havePrevious_ && compareKeys(previous_.data(), previous_.size(), key, size) >= 0) {
      return badPage(page, "has separator " + hex(key, size) + " at or below a key it should lie above");
    }
    bound_.assign(key, key + size);
    haveBound_ = true;
    return 0;
  }

  int fd_;
  std::uint64_t fileSize_;
  KeyedFileLayout layout_;
  std::string* problem_;
  Meta metas_[2];
  std::uint32_t pageSize_ = 0;
  std::uint64_t lastPage_ = 0;
  std::vector<bool> seen_;
  // The main tree and one named tree inside it can each take kMaxDepth levels, so 64 of the 66
  // buffers can be in use at once.
  std::vector<std::vector<unsigned char>> buffers_ = std::vector<std::vector<unsigned char>>(2 * kMaxDepth + 2);
  std::size_t level_ = 0;
  std::vector<unsigned char> overflow_;
  bool checksums_ = false;  // the layout says every record carries its checksum
  std::vector<unsigned char> previous_, bound_;
  bool havePrevious_ = false, haveBound_ = false;
};

}  // namespace

// The problem pointer must not be null: it is cleared first and gets its text only on a failure.
// Once the file is open, both branches below meet at the one close, so the descriptor is not
// leaked.
int checkKeyedFileBeforeMapping(const std::string& path, const KeyedFileLayout& layout, bool walkTrees,
                                std::string* problem) {
  problem->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Taken before the text is built, since that may change errno and the saved value is also the
    // result.
    const int error = errno;
    *problem = std::string("cannot be opened for reading: ") + std::strerror(error);
    return error;
  }
  struct stat info {};
  int rc;
  if (::fstat(fd, &info) != 0) {
    rc = errno;
    *problem = std::string("cannot be examined: ") + std::strerror(rc);
  } else {
    rc = FileCheck(fd, static_cast<std::uint64_t>(info.st_size), layout, problem).run(walkTrees);
  }
  ::close(fd);
  return rc;
}

}  // namespace zebhost
