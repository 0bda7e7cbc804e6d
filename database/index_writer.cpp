#include "database/index_writer.h"

bool CMIndexWriter::start() {
  if (!running_) running_ = thread_.start(&CMIndexWriter::run, this) == 0;
  return running_;
}

void CMIndexWriter::stop() {
  if (!running_) return;
  ask(Request::kStop);
  thread_.joinOrDetach();
  running_ = false;
}

bool CMIndexWriter::post(const Change& change) {
  if (!begun_) {
    // The batch begins with its first change: a pass that changes no key wakes no one.
    begun_ = true;
    askBegin();
  }
  if (failed_.load(std::memory_order_relaxed)) return false;
  filling_.push_back(change);
  const std::size_t filled = filling_.size();
  if (filled >= kChangesPerWake || (filled >= kChangesPerHandover && !sleeping_.load(std::memory_order_relaxed))) {
    handOver();
  }
  return true;
}

void CMIndexWriter::handOver() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handed_.empty()) {
      handed_.swap(filling_);
    } else {
      handed_.insert(handed_.end(), filling_.begin(), filling_.end());
      filling_.clear();
    }
    // Read under the mutex: a thread not waiting yet looks at handed_ before it does.
    wake = sleeping_.load(std::memory_order_relaxed);
  }
  if (wake) wake_.notify_one();
}

bool CMIndexWriter::ask(Request request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A commit makes every change posted; an abort drops those not yet made.
    if (request == Request::kCommit) {
      handed_.insert(handed_.end(), filling_.begin(), filling_.end());
    } else {
      handed_.clear();
      beginAsked_ = false;  // nothing is begun for an abort or a stop
    }
    filling_.clear();
    request_ = request;
    answerReady_ = false;
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answerReady_; });
  return answer_;
}

void CMIndexWriter::askBegin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The last batch has ended (its commit or abort was answered): its failure goes with it.
    failed_.store(false, std::memory_order_relaxed);
    beginAsked_ = true;
  }
  wake_.notify_one();
}

void CMIndexWriter::run(void* self) { static_cast<CMIndexWriter*>(self)->serve(); }

void CMIndexWriter::serve() {
  std::optional<CMKeyedFileBatch> batch;
  std::vector<Change> working;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!beginAsked_ && handed_.empty() && request_ == Request::kNone) {
      sleeping_.store(true, std::memory_order_relaxed);
      wake_.wait(lock);
      sleeping_.store(false, std::memory_order_relaxed);
    }
    // The begin before the changes posted after it, which the caller may hand over
    // before this thread wakes.
    if (beginAsked_) {
      beginAsked_ = false;
      lock.unlock();
      batch.emplace(file_);
      if (batch->isOpen() == 0) batch.reset();
      lock.lock();
      continue;
    }
    // Changes next: a request comes after every change posted before it.
    if (!handed_.empty()) {
      working.swap(handed_);
      lock.unlock();
      for (const Change& change : working) {
        // Without a batch (its begin failed) no change is made: alone, each would commit.
        if (!batch || failed_.load(std::memory_order_relaxed)) break;
        bool made = false;
        try {
          made = apply_(change).OK();
        } catch (...) {
          // A change that cannot be made (no storage left) fails the batch; the caller
          // learns of it at the commit, as of any other failure.
        }
        if (!made) failed_.store(true, std::memory_order_relaxed);
      }
      working.clear();
      lock.lock();
      continue;
    }
    const Request request = request_;
    request_ = Request::kNone;
    lock.unlock();
    bool answer = true;
    switch (request) {
      case Request::kCommit:
        answer = batch && !failed_.load(std::memory_order_relaxed) && batch->Commit() != 0;
        batch.reset();
        break;
      case Request::kAbort:
      case Request::kStop:
      case Request::kNone:
        batch.reset();
        break;
    }
    lock.lock();
    answer_ = answer;
    answerReady_ = true;
    answered_.notify_one();
    if (request == Request::kStop) return;
  }
}

CMIndexWriter::Batch::Batch(CMIndexWriter& writer) : writer_(writer) {
  if (writer_.running_) {
    writer_.begun_ = false;
    open_ = true;
    writer_.deferring_ = true;
  } else {
    inline_.emplace(writer_.file_);
    open_ = inline_->isOpen() != 0;
  }
}

CMIndexWriter::Batch::~Batch() {
  if (!open_ || inline_) return;  // an inline batch aborts itself
  writer_.deferring_ = false;
  if (writer_.begun_) writer_.ask(Request::kAbort);
}

int CMIndexWriter::Batch::Commit() {
  if (!open_) return 0;
  open_ = false;
  if (inline_) return inline_->Commit();
  writer_.deferring_ = false;
  // Nothing posted, nothing begun: there is nothing to commit.
  if (!writer_.begun_) return 1;
  return writer_.ask(Request::kCommit) ? 1 : 0;
}
