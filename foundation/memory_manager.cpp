#include "foundation/memory_manager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "foundation/mutex.h"
#include "foundation/text_utils.h"
#include "host/host_info.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/trace.h"

struct CMMemoryManager::_AllocPrefix {
  _AllocPrefix* pPrev;
  _AllocPrefix* pNext;
  std::uint32_t size;  // requested size plus the prefix
  int displayed;       // 255 once a short walk has listed the block
  char fileName[32];
  char functionName[120];
};

const std::size_t CMMemoryManager::kPrefixSize = sizeof(CMMemoryManager::_AllocPrefix);
static_assert(sizeof(CMMemoryManager::_AllocPrefix) % alignof(std::max_align_t) == 0,
              "the prefix must keep user blocks aligned like the run-time allocator's");

namespace {

constexpr const char* kUnit = "ZEBCCMMM";

// Class-level state. Counters and thresholds are statistics read and written without a
// lock; the list and the reserve have their own mutexes.
// The global count, written at each thread's counting step: kept on a cache line of its
// own so that the read-mostly flags and thresholds below are not invalidated by it.
alignas(64) std::atomic<std::size_t> gCurrentAllocation{0};
std::atomic<std::size_t> gPriorAllocation{0};
std::atomic<std::size_t> gHighWaterMark{0};
alignas(64) std::atomic<int> gHeapTrace{CMMemoryManager::kHeapTraceUndecided};
// Set while every allocation and free must reach the global count at once (see the header).
std::atomic<bool> gCountExactly{false};
std::atomic<std::size_t> gSlowdownLimit{0};  // 0 = not yet determined
std::atomic<std::size_t> gBackToNormalValue{0};
std::atomic<std::uint32_t> gQuiesceCount{0};
std::atomic<int> gQuiesceMode{0};
std::atomic<int> gForcedFailures{0};
std::once_flag firstAllocation;
void* gReserveStorage = nullptr;  // guarded by reserveMutex()

// The mutexes and the sentinel are made on first use and never destroyed: blocks are
// still freed while static objects of other libraries are destroyed at exit.
CMMutex& reserveMutex() {
  alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
  static CMMutex* mutex = ::new (storage) CMMutex;
  return *mutex;
}

CMMutex& heapTraceMutex() {
  alignas(CMMutex) static unsigned char storage[sizeof(CMMutex)];
  static CMMutex* mutex = ::new (storage) CMMutex;
  return *mutex;
}

CMMemoryManager::_AllocPrefix sentinel;  // guarded by heapTraceMutex()

// Each thread's counter of allocations and frees not yet moved to the global count. Only
// its thread writes it; currentAllocation reads every listed counter under tallyMutex().
struct ThreadTally {
  std::atomic<std::ptrdiff_t> pending{0};
  bool listed = false;  // on the list; only then may the thread count in steps
  bool ended = false;   // the thread's end was seen: it counts at once from then on
  ThreadTally* next = nullptr;      // under tallyMutex()
  ThreadTally* previous = nullptr;  // under tallyMutex()
};

constinit thread_local ThreadTally tTally;
ThreadTally* gTallies = nullptr;  // under tallyMutex()
std::atomic<std::size_t> gTallyCount{0};

std::mutex& tallyMutex() {
  static std::mutex* const made = new std::mutex;  // used until the last thread ends
  return *made;
}

// The runtime environment, when there is one: the allocator tells it about quiesce
// mode, writes its messages to its log and names blocks after its traced calls.
bool environmentExists() { return CMConfigEnvironment::getConfigEnvironment() != nullptr; }

void setMemoryShortage(int on) {
  if (CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment()) env->noteMemoryShortage(on);
}

// Whether the quiesce limit applies now: an environment that takes memory notices (the
// configuration does once its start-up is over).
bool environmentTakesNotices() {
  const CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  return env != nullptr && env->takesMemoryNotices();
}

void logMessage(int n) {
  if (CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment()) env->getLog().LogMessage(n);
}

bool sourceFileAndFunctionName(std::string& unit, std::string& function) {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  return env != nullptr && env->getSourceFileAndFunctionName(unit, function, 0) != 0;
}

// 6158 through the calling thread's current frame; returns when there is none.
void throwOutOfStorage() {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  if (CMThreadRecoveryEnvironmentElement* frame = env->getCurrentRecoveryElement()) {
    frame->throwException(CMException(CMReturnCode::kOutOfStorage, 1));
  }
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A decimal setting; `fallback` when it is missing, not a number, negative or beyond
// the range of a size (then said on standard error, never wrapped).
std::size_t decimalSetting(const char* name, std::size_t fallback) {
  std::string text = zebhost::getSetting(name, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || text[0] == '+' ||
      value > std::numeric_limits<std::size_t>::max()) {
    zebhost::reportSettingNotUnderstood(name, text, std::to_string(fallback));
    return fallback;
  }
  return static_cast<std::size_t>(value);
}

// The emergency reserve. A size the machine cannot hold is said on standard error and
// the default reserve is kept instead, so the manager never runs without one unnoticed.
void* allocateReserve() {
  std::size_t size = decimalSetting("ZEB_HEAP_RESERVE_SIZE", CMMemoryManager::kDefaultReserveSize);
  if (size > CMMemoryManager::kDefaultReserveSize && size > zebhost::physicalMemoryBytes()) {
    zebhost::reportSettingNotUnderstood("ZEB_HEAP_RESERVE_SIZE", std::to_string(size),
                                        std::to_string(CMMemoryManager::kDefaultReserveSize) +
                                            " (more than the machine's memory)");
    size = CMMemoryManager::kDefaultReserveSize;
  }
  void* reserve = std::malloc(size);
  if (reserve == nullptr && size > CMMemoryManager::kDefaultReserveSize) {
    zebhost::reportSettingNotUnderstood("ZEB_HEAP_RESERVE_SIZE", std::to_string(size),
                                        std::to_string(CMMemoryManager::kDefaultReserveSize) +
                                            " (the reserve could not be allocated)");
    reserve = std::malloc(CMMemoryManager::kDefaultReserveSize);
  }
  return reserve;
}

void firstAllocationSetUp() {
  if (equalsIgnoringCase(zebhost::getSetting("ZEB_HEAP_DEBUG", "NO"), "YES")) {
    CMMutexLock lock(heapTraceMutex());
    sentinel.pPrev = &sentinel;
    sentinel.pNext = &sentinel;
    gHeapTrace.store(CMMemoryManager::kHeapTraceOn, std::memory_order_release);
  } else {
    gHeapTrace.store(CMMemoryManager::kHeapTraceOff, std::memory_order_release);
  }
  CMMutexLock lock(reserveMutex());
  if (gReserveStorage == nullptr) {
    gReserveStorage = allocateReserve();
  }
}

void* runtimeAllocate(std::size_t size) {
  int pending = gForcedFailures.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (gForcedFailures.compare_exchange_weak(pending, pending - 1)) return nullptr;
  }
  // The C allocator directly: the nothrow operator new would only wrap it in two more
  // calls (no new-handler is ever installed).
  return std::malloc(size);
}

std::size_t percent80(std::size_t value) { return value / 5 * 4 + value % 5 * 4 / 5; }

void decideCounting();

void enterQuiesce() {
  int expected = 0;
  if (!gQuiesceMode.compare_exchange_strong(expected, 1)) return;
  gQuiesceCount.fetch_add(1);
  decideCounting();
  setMemoryShortage(1);
}

// A failed allocation gives up the reserve once, so that the retry and the operations
// that relieve storage have room; the limit drops so quiesce mode is left only well
// below the level at which storage ran out.
void releaseReserve() {
  CMMutexLock lock(reserveMutex());
  if (gReserveStorage != nullptr) {
    std::size_t limit = percent80(CMMemoryManager::currentAllocation());
    gSlowdownLimit.store(limit);
    gBackToNormalValue.store(percent80(limit));
    std::free(gReserveStorage);
    gReserveStorage = nullptr;
  }
  if (environmentExists()) enterQuiesce();
}

// Whether the threads may count in steps: not near the quiesce limit (all their lags
// together could cross it), not in quiesce mode. Called after each step.
void decideCounting() {
  const std::size_t limit = gSlowdownLimit.load(std::memory_order_relaxed);
  const std::size_t lag = CMMemoryManager::kCountStep * gTallyCount.load(std::memory_order_relaxed);
  const std::size_t now = gCurrentAllocation.load(std::memory_order_relaxed);
  const bool nearLimit = limit != 0 && limit != CMMemoryManager::kNoLimit && (now >= limit || limit - now <= lag);
  gCountExactly.store(nearLimit || gQuiesceMode.load(std::memory_order_relaxed) != 0 ||
                          gHeapTrace.load(std::memory_order_relaxed) == CMMemoryManager::kHeapTraceOn,
                      std::memory_order_relaxed);
}

// Moves `change` (the thread's pending bytes and this call's) to the global count,
// never below 0; answers the count after it.
std::size_t moveToGlobal(std::ptrdiff_t change) {
  std::size_t now = gCurrentAllocation.load(std::memory_order_relaxed);
  std::size_t next = 0;
  do {
    next = change >= 0 ? now + static_cast<std::size_t>(change)
                       : (static_cast<std::size_t>(-change) < now ? now - static_cast<std::size_t>(-change) : 0);
  } while (!gCurrentAllocation.compare_exchange_weak(now, next, std::memory_order_relaxed));
  std::size_t high = gHighWaterMark.load(std::memory_order_relaxed);
  while (next > high && !gHighWaterMark.compare_exchange_weak(high, next, std::memory_order_relaxed)) {
  }
  return next;
}

// Counts in the thread's own counter from now on; undone when the thread ends.
struct TallyEnd {
  ~TallyEnd() {
    const std::ptrdiff_t pending = tTally.pending.exchange(0, std::memory_order_relaxed);
    tTally.ended = true;
    moveToGlobal(pending);
    {
      std::lock_guard<std::mutex> guard(tallyMutex());
      if (tTally.previous != nullptr) tTally.previous->next = tTally.next;
      if (tTally.next != nullptr) tTally.next->previous = tTally.previous;
      if (gTallies == &tTally) gTallies = tTally.next;
      tTally.listed = false;
      gTallyCount.fetch_sub(1, std::memory_order_relaxed);
    }
    decideCounting();
  }
};

void listThreadTally() {
  {
    std::lock_guard<std::mutex> guard(tallyMutex());
    tTally.next = gTallies;
    if (gTallies != nullptr) gTallies->previous = &tTally;
    gTallies = &tTally;
    gTallyCount.fetch_add(1, std::memory_order_relaxed);
  }
  tTally.listed = true;
  static thread_local TallyEnd end;
  decideCounting();
}

// The thread may keep a change in its own counter: counting in steps, the limit read
// (or no environment to quiesce), and the step not reached.
bool mayCountInSteps() {
  if (!tTally.listed || gCountExactly.load(std::memory_order_relaxed)) return false;
  return gSlowdownLimit.load(std::memory_order_relaxed) != 0 || !environmentExists();
}

// The step: the thread's pending bytes and `change` go to the global count.
std::size_t countStep(std::ptrdiff_t change) {
  if (!tTally.listed && !tTally.ended) listThreadTally();
  const std::ptrdiff_t pending = tTally.pending.load(std::memory_order_relaxed);
  tTally.pending.store(0, std::memory_order_relaxed);
  return moveToGlobal(pending + change);
}

void checkSlowdownLimit(std::size_t now) {
  if (gQuiesceMode.load(std::memory_order_relaxed) != 0) return;
  std::size_t limit = gSlowdownLimit.load(std::memory_order_relaxed);
  if (limit != 0 && now < limit) return;  // the common case, decided without the environment
  if (!environmentTakesNotices()) return;
  if (limit == 0) {
    std::size_t kilobytes = decimalSetting("ZEB_HEAP_QUIESCE_VALUE", 0);
    // The limit is read first after start-up: one at or below what start-up itself took
    // would hold the manager in quiesce mode for good (and one beyond a size would wrap).
    if (kilobytes != 0 && (kilobytes > CMMemoryManager::kNoLimit / 1024 || kilobytes * 1024 <= now)) {
      zebhost::reportSettingNotUnderstood("ZEB_HEAP_QUIESCE_VALUE", std::to_string(kilobytes),
                                          "0 (no limit: start-up alone uses " + std::to_string(now / 1024) +
                                              " KiB)");
      kilobytes = 0;
    }
    if (kilobytes == 0) {
      gSlowdownLimit.store(CMMemoryManager::kNoLimit);
    } else {
      std::size_t limit = kilobytes * 1024;
      std::size_t unset = 0;
      if (gSlowdownLimit.compare_exchange_strong(unset, limit)) gBackToNormalValue.store(percent80(limit));
    }
  }
  if (now >= gSlowdownLimit.load()) {
    int expected = 0;
    if (!gQuiesceMode.compare_exchange_strong(expected, 1)) return;
    logMessage(79);
    gQuiesceCount.fetch_add(1);
    setMemoryShortage(1);
  }
}

// The step of an allocation, with the limit checked. Kept out of line, like every rare
// path here, so that the common allocation and free stay small enough to need no stack
// frame of their own.
[[gnu::noinline]] void countAllocationStep(std::size_t size) {
  checkSlowdownLimit(countStep(static_cast<std::ptrdiff_t>(size)));
  decideCounting();
}

// Counts an allocation: in the thread's counter, or as a step with the limit checked.
inline void countAllocation(std::size_t size) {
  if (mayCountInSteps()) {
    const std::ptrdiff_t pending = tTally.pending.load(std::memory_order_relaxed) + static_cast<std::ptrdiff_t>(size);
    if (pending < static_cast<std::ptrdiff_t>(CMMemoryManager::kCountStep)) {
      tTally.pending.store(pending, std::memory_order_relaxed);
      return;
    }
  }
  countAllocationStep(size);
}

[[gnu::noinline]] void countFreeStep(std::size_t size);

// Counts a free: in the thread's counter while the thread's view stays at or above 0
// (a free of more than was counted stops the count at 0, as a step), or as a step with
// the way out of quiesce mode checked.
inline void countFree(std::size_t size) {
  if (mayCountInSteps()) {
    const std::ptrdiff_t pending = tTally.pending.load(std::memory_order_relaxed) - static_cast<std::ptrdiff_t>(size);
    if (pending > -static_cast<std::ptrdiff_t>(CMMemoryManager::kCountStep) &&
        static_cast<std::ptrdiff_t>(gCurrentAllocation.load(std::memory_order_relaxed)) + pending >= 0) {
      tTally.pending.store(pending, std::memory_order_relaxed);
      return;
    }
  }
  countFreeStep(size);
}

void countFreeStep(std::size_t size) {
  const std::size_t now = countStep(-static_cast<std::ptrdiff_t>(size));
  if (gQuiesceMode.load(std::memory_order_relaxed) != 0) {
    std::size_t normal = gBackToNormalValue.load();
    if (normal == 0 || now < normal) {
      int expected = 1;
      if (gQuiesceMode.compare_exchange_strong(expected, 0) && environmentExists()) {
        setMemoryShortage(0);
        logMessage(80);
      }
    }
  }
  decideCounting();
}

// Each thread keeps the small blocks it frees, by size class, for its next allocations
// of the same class: objects are mostly made and freed in bursts, and a block taken
// from the thread's own lists needs no lock and no call into the run-time allocator.
// Every block of a class is allocated at the class's full size, so any block of the
// class fits any request of it. The lists are short and given back to the run-time
// allocator when the thread ends; blocks freed after that go straight back. Under the
// address and thread sanitizers the lists stay empty and requests keep their own sizes:
// each sanitizer then sees every block's allocation and free, so that a use after free
// is still reported and a reused block starts without the accesses of its last life.
constexpr std::size_t kClassStep = 16;
constexpr std::size_t kCachedClasses = 16;  // requests of 1 to 264 bytes
constexpr std::uint8_t kCacheDepth = 32;    // blocks kept per class

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadCache {
  FreeBlock* head[kCachedClasses] = {};
  std::uint8_t count[kCachedClasses] = {};
  bool registered = false;  // the end of the thread gives the blocks back
  bool ended = false;
};

constinit thread_local ThreadCache tCache;

// Under a sanitizer every free goes to the run-time allocator: a block kept for reuse
// would hide a use after free from it and read as a leak. GCC names the sanitizers by
// macros, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCacheBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif
#else
constexpr bool kCacheBlocks = true;
#endif

// The class of a request, or kCachedClasses for one that is not cached (0 included).
// The classes end where the run-time allocator's own block sizes end (sixteen-byte
// steps less its eight-byte header, 24 at least), so a class's full size takes no more
// of the heap than the request alone would.
inline std::size_t sizeClass(std::size_t size) {
  if (size == 0) return kCachedClasses;
  const std::size_t index = size <= 24 ? 0 : (size + 7) / kClassStep - 1;
  return index < kCachedClasses ? index : kCachedClasses;
}

// What the run-time allocator is asked for: a cached class's full size.
inline std::size_t blockSize(std::size_t size) {
  const std::size_t index = kCacheBlocks ? sizeClass(size) : kCachedClasses;
  return index < kCachedClasses ? (index + 1) * kClassStep + 8 : size;
}

inline void* takeCached(std::size_t size) {
  const std::size_t index = sizeClass(size);
  if (!kCacheBlocks || index == kCachedClasses) return nullptr;
  FreeBlock* block = tCache.head[index];
  if (block != nullptr) {
    tCache.head[index] = block->next;
    --tCache.count[index];
  }
  return block;
}

struct CacheEnd {
  ~CacheEnd() {
    tCache.ended = true;
    for (std::size_t index = 0; index < kCachedClasses; ++index) {
      while (FreeBlock* block = tCache.head[index]) {
        tCache.head[index] = block->next;
        std::free(block);
      }
      tCache.count[index] = 0;
    }
  }
};

[[gnu::noinline]] void registerCacheEnd() {
  tCache.registered = true;
  static thread_local CacheEnd end;
  (void)end;
}

// Keeps a freed block in the thread's list of its class; false when the list is full,
// the class is not cached or the thread has ended.
inline bool keepCached(void* block, std::size_t size) {
  const std::size_t index = sizeClass(size);
  if (!kCacheBlocks || index == kCachedClasses || tCache.count[index] >= kCacheDepth || tCache.ended) return false;
  if (!tCache.registered) registerCacheEnd();
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = tCache.head[index];
  tCache.head[index] = freed;
  ++tCache.count[index];
  return true;
}

// The unit name is kept upper-case in the prefix, as the heap dump shows it.
void copyUpperName(char* target, std::size_t capacity, const std::string& text) {
  CMCopyText(target, static_cast<int>(capacity), text);
  for (char* at = target; *at != '\0'; ++at) *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
}

// The general allocation: the first one, heap debugging, forced failures and a
// run-time allocator that has run out (`failedOnce`: the caller's own try failed).
[[gnu::noinline]] void* allocateGeneral(std::size_t size, bool failedOnce);

}  // namespace

void* CMMemoryManager::operator new(std::size_t size) {
  // The common case: heap debugging decided off, no failure forced, storage to be had.
  if (gHeapTrace.load(std::memory_order_acquire) == kHeapTraceOff &&
      gForcedFailures.load(std::memory_order_relaxed) <= 0) {
    void* block = takeCached(size);
    if (block == nullptr) block = std::malloc(blockSize(size));
    if (block != nullptr) {
      countAllocation(size);
      return block;
    }
    return allocateGeneral(size, true);
  }
  return allocateGeneral(size, false);
}

namespace {

void* allocateGeneral(std::size_t size, bool failedOnce) {
  const std::size_t kPrefixSize = CMMemoryManager::kPrefixSize;
  if (gHeapTrace.load(std::memory_order_acquire) == CMMemoryManager::kHeapTraceUndecided) {
    std::call_once(firstAllocation, firstAllocationSetUp);
  }
  const bool debug = gHeapTrace.load(std::memory_order_relaxed) == CMMemoryManager::kHeapTraceOn;
  if (debug) size += kPrefixSize;
  // Listed blocks are never cached; others may be, so they get their class's full size.
  const std::size_t asked = debug ? size : blockSize(size);

  void* block = failedOnce ? nullptr : runtimeAllocate(asked);
  if (block == nullptr) {
    releaseReserve();
    block = runtimeAllocate(asked);
  }

  if (block != nullptr && debug) {
    auto* prefix = static_cast<CMMemoryManager::_AllocPrefix*>(block);
    prefix->size = static_cast<std::uint32_t>(size);
    prefix->displayed = 0;
    prefix->fileName[0] = '\0';
    prefix->functionName[0] = '\0';
    std::string unit;
    std::string function;
    if (sourceFileAndFunctionName(unit, function)) {
      copyUpperName(prefix->fileName, sizeof prefix->fileName, unit);
      CMCopyText(prefix->functionName, sizeof prefix->functionName, function);
    }
    CMMutexLock lock(heapTraceMutex());
    prefix->pNext = &sentinel;
    prefix->pPrev = sentinel.pPrev;
    sentinel.pPrev->pNext = prefix;
    sentinel.pPrev = prefix;
    block = static_cast<char*>(block) + kPrefixSize;
  }

  if (block == nullptr) {
    // Throws 6158 through the caller's frame when there is one. Without a frame a
    // new-expression cannot take a null block, so the caller gets the standard
    // exhaustion; nothing is counted for a block that does not exist.
    throwOutOfStorage();
    throw std::bad_alloc();
  }

  countAllocation(size);
  return block;
}

// A free with heap debugging on: the block leaves the list of live blocks first.
[[gnu::noinline]] void freeListedBlock(void* block, std::size_t size) {
  auto* prefix = reinterpret_cast<CMMemoryManager::_AllocPrefix*>(static_cast<char*>(block) -
                                                                   CMMemoryManager::kPrefixSize);
  {
    CMMutexLock lock(heapTraceMutex());
    prefix->pPrev->pNext = prefix->pNext;
    prefix->pNext->pPrev = prefix->pPrev;
  }
  std::free(prefix);
  countFree(size + CMMemoryManager::kPrefixSize);
}

}  // namespace

void CMMemoryManager::operator delete(void* block, std::size_t size) {
  if (block == nullptr) return;
  if (gHeapTrace.load(std::memory_order_relaxed) == kHeapTraceOn) {
    freeListedBlock(block, size);
    return;
  }
  if (!keepCached(block, size)) std::free(block);
  countFree(size);
}

void CMMemoryManager::heapWalk(const char* filter, _HeapPrintOption option) {
  if (gHeapTrace.load(std::memory_order_acquire) != kHeapTraceOn) return;
  if (option == kHeapPrintFull) zebhost::traceText(kUnit, "Contents of configuration heap follows:");

  const std::size_t filterLength = filter ? std::strlen(filter) : 0;
  int matches = 0;
  {
    CMMutexLock lock(heapTraceMutex());
    for (_AllocPrefix* p = sentinel.pNext; p != &sentinel; p = p->pNext) {
      if (filterLength != 0 && std::strncmp(p->fileName, filter, filterLength) != 0) continue;
      if (option == kHeapPrintFull) {
        heapWalkFull(p);
      } else {
        heapWalkShort(p, matches, option);
      }
      ++matches;
    }
  }

  if (matches == 0) {
    zebhost::tracePrintf(kUnit, " No Storage found allocated by filter '%s'", filter ? filter : "");
  } else if (option == kHeapPrintFull) {
    zebhost::traceText(kUnit, "End contents of configuration heap");
  } else {
    heapWalkShort(nullptr, matches, option);
  }
}

void CMMemoryManager::heapWalkFull(_AllocPrefix* prefix) {
  zebhost::tracePrintf(kUnit, "%i bytes of storage allocated by %s : %s", static_cast<int>(prefix->size),
                       prefix->fileName, prefix->functionName);
  int shown = static_cast<int>(std::min<std::size_t>(prefix->size - kPrefixSize, 64));
  char title[64];
  std::snprintf(title, sizeof title, "%i bytes displayed from this allocation", shown);
  SnapHex(reinterpret_cast<const unsigned char*>(prefix) + kPrefixSize, shown, title, kUnit,
          "CMMemoryManager::heapWalkFull", __LINE__);
}

// The short list goes to the host trace like every other dump, not to standard output.
void CMMemoryManager::heapWalkShort(_AllocPrefix* prefix, int count, _HeapPrintOption option) {
  if (count == 0) {
    zebhost::traceText(kUnit, "--Bytes- :  Address : --File--            : --------Function--------");
  }
  if (prefix == nullptr) {
    zebhost::tracePrintf(kUnit, "Allocation Count=%i Current=%zu", count, currentAllocation());
    return;
  }
  if (option == kHeapPrintShort || prefix->displayed == 0) {
    zebhost::tracePrintf(kUnit, "%8u : %08lX : %19s : %s", prefix->size,
                         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(prefix) + kPrefixSize),
                         prefix->fileName, prefix->functionName);
    prefix->displayed = 255;
  }
}

void CMMemoryManager::displayMemoryUse(int force) {
  static zebhost::TraceUnit trace(kUnit);
  std::size_t now = currentAllocation();
  if (force == 0 && now == gPriorAllocation.load()) return;
  gPriorAllocation.store(now);
  zebhost::tracePrintf(kUnit, "The current amount of memory in use is  %9zu", now);
  zebhost::tracePrintf(kUnit, "The high water amount of memory used is %9zu", highWaterMark());
  if (gQuiesceMode.load() != 0) zebhost::traceText(kUnit, "Currently in memory quiesce mode");
  if (trace.on(zebhost::kTraceDump)) heapWalk(nullptr, kHeapPrintFull);
}

std::size_t CMMemoryManager::currentAllocation() {
  std::ptrdiff_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(tallyMutex());
    for (const ThreadTally* tally = gTallies; tally != nullptr; tally = tally->next) {
      pending += tally->pending.load(std::memory_order_relaxed);
    }
  }
  const std::size_t global = gCurrentAllocation.load();
  if (pending >= 0) return global + static_cast<std::size_t>(pending);
  return static_cast<std::size_t>(-pending) < global ? global - static_cast<std::size_t>(-pending) : 0;
}

std::size_t CMMemoryManager::highWaterMark() {
  // A peak between two steps is not seen; the use now may be above the last step's.
  std::size_t now = currentAllocation();
  std::size_t high = gHighWaterMark.load();
  while (now > high && !gHighWaterMark.compare_exchange_weak(high, now)) {
  }
  return std::max(high, now);
}
std::size_t CMMemoryManager::slowdownLimit() { return gSlowdownLimit.load(); }
std::size_t CMMemoryManager::backToNormalValue() { return gBackToNormalValue.load(); }
std::uint32_t CMMemoryManager::quiesceCount() { return gQuiesceCount.load(); }
int CMMemoryManager::quiesceMode() { return gQuiesceMode.load(); }

CMMemoryManager::_HeapTraceOption CMMemoryManager::heapTrace() {
  return static_cast<_HeapTraceOption>(gHeapTrace.load());
}

bool CMMemoryManager::hasReserve() {
  CMMutexLock lock(reserveMutex());
  return gReserveStorage != nullptr;
}

void CMMemoryManager::failNextAllocations(int count) { gForcedFailures.store(count); }
