#include "host/os_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zebhost {
namespace {

std::atomic<int> failuresLeft{0};
std::atomic<int> failureError{0};

struct Launch {
  OsThread::Procedure procedure;
  void* argument;
};

void* trampoline(void* raw) {
  Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  launch.procedure(launch.argument);
  return nullptr;
}

// The process's normal nice value, read once: after the first call some thread may run
// below it, and it must not become the new normal.
int normalNice() {
  static const int normal = [] {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? nice : 0;
  }();
  return normal;
}

int currentNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : normalNice();
}

}  // namespace

int setCurrentThreadBelowNormal() {
  // The nice value is per thread on Linux (PRIO_PROCESS with a thread id).
  const int target = normalNice() + 1;
  if (currentNice() >= target) return 0;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), target) == 0 ? 0 : errno;
}

bool isCurrentThreadBelowNormal() { return currentNice() > normalNice(); }

void failNextThreadStarts(int count, int error) {
  failureError.store(error);
  failuresLeft.store(count);
}

OsThread::~OsThread() {
  if (joinable_) pthread_detach(handle_);
}

int OsThread::start(Procedure procedure, void* argument) {
  int left = failuresLeft.load();
  while (left > 0) {
    if (failuresLeft.compare_exchange_weak(left, left - 1)) return failureError.load();
  }
  auto* launch = new Launch{procedure, argument};
  int rc = pthread_create(&handle_, nullptr, trampoline, launch);
  if (rc != 0) {
    delete launch;
    return rc;
  }
  joinable_ = true;
  return 0;
}

bool OsThread::isCurrent() const { return joinable_ && pthread_equal(handle_, pthread_self()); }

void OsThread::joinOrDetach() {
  if (!joinable_) return;
  joinable_ = false;
  if (pthread_equal(handle_, pthread_self())) {
    pthread_detach(handle_);
  } else {
    pthread_join(handle_, nullptr);
  }
}

}  // namespace zebhost
