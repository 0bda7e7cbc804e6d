#include "database/name_service.h"

#include <algorithm>
#include <limits>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/thread.h"

namespace {

constexpr const char* kUnit = "ZEBCDBNS";
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

struct CMNameService::Request {
  enum Kind { kRegister, kUnregister, kFind };
  Kind kind;
  Key key;
  CMConfigItemSignature signature;
  std::vector<CMResourceType> types;  // a search's filter; empty: any resource type
  std::vector<CMConfigItemSignature> answer;
  // A search waits for its answer.
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
};

CMNameService::CMNameService() = default;

CMNameService::~CMNameService() { stop(); }

int CMNameService::start() {
  CMTraceScope trace(kTrace, "CMNameService::start", kTraceLevelPublic);
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return 1;
  thread_ = std::make_unique<CMThread>(&CMNameService::run, this, 0);
  stopping_ = false;
  running_ = true;
  if (!thread_->start(nullptr)) {
    running_ = false;
    thread_.reset();
    return 0;
  }
  return 1;
}

void CMNameService::stop() {
  std::unique_ptr<CMThread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    stopping_ = true;
    thread = std::move(thread_);
  }
  queued_.notify_all();
  thread->waitForThreadToFinish();
}

int CMNameService::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ ? 1 : 0;
}

unsigned CMNameService::enqueue(std::shared_ptr<Request> request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return cmrc::wide(cmrc::kNameServiceNotRunning);
    queue_.push_back(std::move(request));
  }
  queued_.notify_one();
  return 0;
}

unsigned CMNameService::registerName(const char* name, const char* qualifier, const CMObjectType& type,
                                     const CMResourceType& resourceType, const CMConfigItemSignature& signature) {
  CMTraceScope trace(kTrace, "CMNameService::registerName", kTraceLevelPublic);
  auto request = std::make_shared<Request>();
  request->kind = Request::kRegister;
  request->key = Key(name ? name : "", qualifier ? qualifier : "", type.getType(), resourceType.getType());
  request->signature = signature;
  return enqueue(std::move(request));
}

unsigned CMNameService::unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                                       const CMResourceType& resourceType) {
  CMTraceScope trace(kTrace, "CMNameService::unregisterName", kTraceLevelPublic);
  auto request = std::make_shared<Request>();
  request->kind = Request::kUnregister;
  request->key = Key(name ? name : "", qualifier ? qualifier : "", type.getType(), resourceType.getType());
  return enqueue(std::move(request));
}

unsigned CMNameService::findSignatures(std::vector<CMConfigItemSignature>& list, const char* name,
                                       const char* qualifier, const CMObjectType& type, const CMResourceType* types,
                                       int count) {
  CMTraceScope trace(kTrace, "CMNameService::findSignatures", kTraceLevelPublic);
  auto request = std::make_shared<Request>();
  request->kind = Request::kFind;
  request->key = Key(name ? name : "", qualifier ? qualifier : "", type.getType(), 0);
  if (types != nullptr && count > 0) request->types.assign(types, types + count);
  const unsigned rc = enqueue(request);
  if (rc != 0) return rc;
  std::unique_lock<std::mutex> lock(request->doneMutex);
  request->doneSignal.wait(lock, [&] { return request->done; });
  for (CMConfigItemSignature& signature : request->answer) list.push_back(std::move(signature));
  return 0;
}

void CMNameService::apply(Request& request) {
  switch (request.kind) {
    case Request::kRegister:
      entries_[request.key] = request.signature;
      break;
    case Request::kUnregister:
      entries_.erase(request.key);
      break;
    case Request::kFind: {
      const auto& [name, qualifier, type, unused] = request.key;
      // Entries are ordered by name, qualifier, type and resource type, so those of one
      // name, qualifier and type lie together in resource-type order.
      for (auto it = entries_.lower_bound(Key(name, qualifier, type, std::numeric_limits<std::int32_t>::min()));
           it != entries_.end() && std::get<0>(it->first) == name && std::get<1>(it->first) == qualifier &&
           std::get<2>(it->first) == type;
           ++it) {
        const std::int32_t resourceType = std::get<3>(it->first);
        const bool wanted = request.types.empty() ||
                            std::any_of(request.types.begin(), request.types.end(),
                                        [&](const CMResourceType& t) { return t.getType() == resourceType; });
        if (wanted) request.answer.push_back(it->second);
      }
      std::lock_guard<std::mutex> lock(request.doneMutex);
      request.done = true;
      request.doneSignal.notify_one();
      break;
    }
  }
}

int CMNameService::run(void* self, CMThread*) {
  auto* service = static_cast<CMNameService*>(self);
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::unique_lock<std::mutex> lock(service->mutex_);
      service->queued_.wait(lock, [&] { return !service->queue_.empty() || service->stopping_; });
      if (service->queue_.empty()) return 0;
      request = std::move(service->queue_.front());
      service->queue_.pop_front();
    }
    service->apply(*request);
  }
}
