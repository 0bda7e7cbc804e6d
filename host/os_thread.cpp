#include "host/os_thread.h"

#include <atomic>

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

}  // namespace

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
