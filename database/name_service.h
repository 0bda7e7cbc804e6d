#pragma once
// CMNameService: maps item names, qualified by the name of the owning managed system,
// to item signatures, so that a resource is found by name without walking the tree.
// Updates are queued to the name-service thread and return at once; a search waits
// for the thread's answer, so it sees every update queued before it. While the
// service is not running every call answers 0x421A3D (6717).
// The entries are kept in memory for now; the keyed-file store comes with the database.
// Owned by the configuration. Safe to call from any thread: the queue has its own
// mutex, and only the service thread touches the entries.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/memory_manager.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMThread;

class CMNameService : public CMMemoryManager, public CMNameRegistry {
 public:
  CMNameService();
  // Stops the thread (see stop).
  ~CMNameService() override;
  CMNameService(const CMNameService&) = delete;
  CMNameService& operator=(const CMNameService&) = delete;

  // Starts the service thread; 1 when it runs (also when it already ran).
  int start();
  // Refuses new requests, lets the thread finish those already queued (so no search
  // is left waiting) and waits for it to end. The entries stay for a later start.
  void stop();
  int isRunning() const;

  // Queues the update of the entry (name, qualifier, type, resource type) to name the
  // signature; 0, or kNotRunning.
  unsigned registerName(const char* name, const char* qualifier, const CMObjectType& type,
                        const CMResourceType& resourceType, const CMConfigItemSignature& signature) override;
  // Queues the removal of the entry; 0, or kNotRunning.
  unsigned unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                          const CMResourceType& resourceType) override;
  // Appends to `list` the signatures registered under the name and qualifier for the
  // type and, with `types` and a count above 0, one of those resource types; waits for
  // the answer. 0, or kNotRunning.
  unsigned findSignatures(std::vector<CMConfigItemSignature>& list, const char* name, const char* qualifier,
                          const CMObjectType& type, const CMResourceType* types, int count) override;

 private:
  using Key = std::tuple<std::string, std::string, int, std::int32_t>;
  struct Request;

  static int run(void* self, CMThread* thread);
  unsigned enqueue(std::shared_ptr<Request> request);
  void apply(Request& request);

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::unique_ptr<CMThread> thread_;
  // Touched by the service thread only.
  std::map<Key, CMConfigItemSignature> entries_;
};
