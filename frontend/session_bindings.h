#pragma once
// ZebSessionBindings: which client connection a session handle belongs to. The logon
// table binds the handle of the session it made to the connection that asked for it
// (and its user); log-off forgets it; every locator call checks that a client's handle
// is bound to the client's own connection before the session is used, so a handle seen
// on one connection is worthless on another. One object per configuration, made and
// deleted with it by the start entry and reached through the anchor (ZebAnchor).
//
// It also keeps what a session carries from one request to the next (an import in
// progress), keyed by the session and a handle the table names: the server's own map,
// so no address ever travels in a text; what a session keeps goes when its binding is
// forgotten. Thread-safe: its own mutex guards both tables.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"

struct ZebWorkArea;

class ZebRequestState;

class ZebSessionBindings {
 public:
  ZebSessionBindings();
  ~ZebSessionBindings();
  ZebSessionBindings(const ZebSessionBindings&) = delete;
  ZebSessionBindings& operator=(const ZebSessionBindings&) = delete;

  // Binds the handle to the connection and user, replacing an earlier binding.
  void bind(const CMConfigHandle& handle, std::uint64_t connectionId, const std::string& userName);
  // Whether the handle is bound to that connection.
  bool isBoundTo(const CMConfigHandle& handle, std::uint64_t connectionId) const;
  // The user the handle was bound for; empty when it is not bound.
  std::string userOf(const CMConfigHandle& handle) const;
  // Forgets the handle's binding (nothing when there is none) and what the session kept.
  void forget(const CMConfigHandle& handle);
  // Forgets every handle bound to the connection (the connection went), and what those
  // sessions kept; the count.
  int forgetConnection(std::uint64_t connectionId);
  // Forgets them as forgetConnection does and answers their handles, for the caller to end
  // the sessions.
  std::vector<CMConfigHandle> takeConnection(std::uint64_t connectionId);

  // What the session keeps under `key`, or null. The holder shares it, so a session
  // forgotten meanwhile does not free it under a running request.
  std::shared_ptr<ZebRequestState> exchange(const CMConfigHandle& session, const CMConfigHandle& key) const;
  // Keeps `state` for the session under `key`, replacing what was there.
  void keepExchange(const CMConfigHandle& session, const CMConfigHandle& key, std::shared_ptr<ZebRequestState> state);
  // Drops what the session keeps under `key` (nothing when there is none).
  void dropExchange(const CMConfigHandle& session, const CMConfigHandle& key);
  std::size_t size() const;
  // Changes with every binding made or forgotten and with every bindings object made or
  // deleted, in the whole process (so a new configuration's bindings never repeat an old
  // value): a check made while it stays the same still holds.
  static std::uint64_t generation() { return generation_.load(std::memory_order_acquire); }

  // The bindings of the configuration the work area found; null without one.
  static ZebSessionBindings* of(const ZebWorkArea& wa);

 private:
  // A handle's 16 hexadecimal characters, held in place: every request looks its session
  // up, and an import request its exchange as well, where a string of 16 characters
  // would be allocated each time.
  using HandleKey = std::array<char, CMConfigHandle::kExternCharSize>;
  static HandleKey keyOf(const CMConfigHandle& handle);
  struct Binding {
    std::uint64_t connectionId = 0;
    std::string userName;
    CMConfigHandle handle;
  };
  static void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  static inline std::atomic<std::uint64_t> generation_{1};
  mutable std::mutex mutex_;
  // Drops the exchanges of the session (under the mutex) into `dropped`, to be freed
  // after it is released.
  void dropSessionExchanges(const HandleKey& session, std::vector<std::shared_ptr<ZebRequestState>>& dropped);

  // Drops the key from its connection's set (under the mutex).
  void unindex(const HandleKey& key, std::uint64_t connectionId);

  std::map<HandleKey, Binding> bindings_;
  // The keys bound to each connection, so a connection's end costs what it bound.
  std::map<std::uint64_t, std::set<HandleKey>> byConnection_;
  // By the session's and the key's characters.
  std::map<std::pair<HandleKey, HandleKey>, std::shared_ptr<ZebRequestState>> exchanges_;
};
