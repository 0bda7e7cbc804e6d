#pragma once
// CMOpened<T>: the owner of a part that start-up opens and the shutdown closes (the
// database, the name service, the SQL path, the security profiles, ...). The roles hold
// a reference to the owner, made before the part exists, and ask it each time: get()
// answers the part while it is open and null before open and after close. The owner
// keeps the part; a caller that got the pointer may use it only while the part cannot
// be closed (the shutdown closes parts after the threads that use them have ended).
// The pointer is published with release and read with acquire, so a thread that sees
// the part also sees it fully made; open and close are called by one thread at a time
// (start-up, the shutdown).

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

template <typename T>
class CMOpened {
 public:
  CMOpened() = default;
  // Open from the start; a null part leaves it closed.
  explicit CMOpened(std::unique_ptr<T> part) { open(std::move(part)); }
  ~CMOpened() { close(); }
  CMOpened(const CMOpened&) = delete;
  CMOpened& operator=(const CMOpened&) = delete;

  // Takes the part; a part open before is closed first. A null part leaves it closed.
  void open(std::unique_ptr<T> part) {
    close();
    owned_ = std::move(part);
    view_.store(owned_.get(), std::memory_order_release);
  }
  // Destroys the part. Readers see null before its destructor runs.
  void close() {
    view_.store(nullptr, std::memory_order_release);
    owned_.reset();
  }

  T* get() const { return view_.load(std::memory_order_acquire); }
  bool isOpen() const { return get() != nullptr; }
  explicit operator bool() const { return isOpen(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  friend bool operator==(const CMOpened& opened, std::nullptr_t) { return !opened.isOpen(); }

 private:
  std::unique_ptr<T> owned_;  // only open and close touch it
  std::atomic<T*> view_{nullptr};
};
