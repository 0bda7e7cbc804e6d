#pragma once
// CMVZClusterSet: the cluster names one object of the queue-manager application belongs
// to or serves, held once each in ascending byte order (case-sensitive). Filled from an
// object's cluster attributes and namelists, compared between objects and tested for
// inclusion. The set owns its names: insert takes a name and hands it back when it
// refuses it, so a refused name stays its caller's and a taken one is never freed twice.
// A value; no lock: one thread uses a set at a time.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/memory_manager.h"

class CMVZClusterSet : public CMMemoryManager {
  using Names = std::vector<std::unique_ptr<CMCollectableString>>;

 public:
  // Ordered iteration over the names.
  class const_iterator {
   public:
    using value_type = CMCollectableString;
    using difference_type = std::ptrdiff_t;
    using reference = const CMCollectableString&;
    using pointer = const CMCollectableString*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class CMVZClusterSet;
    explicit const_iterator(Names::const_iterator at) : at_(at) {}
    Names::const_iterator at_;
  };

  CMVZClusterSet() = default;
  // A set of new copies of `other`'s names.
  CMVZClusterSet(const CMVZClusterSet& other);
  CMVZClusterSet& operator=(const CMVZClusterSet& other);
  CMVZClusterSet(CMVZClusterSet&&) noexcept = default;
  CMVZClusterSet& operator=(CMVZClusterSet&&) noexcept = default;
  ~CMVZClusterSet() override;

  // Takes `name` into its sorted place and answers null; a null name or one the set
  // already holds is refused and handed back unchanged.
  std::unique_ptr<CMCollectableString> insert(std::unique_ptr<CMCollectableString> name);

  // The same names, byte for byte; two empty sets are equal.
  bool operator==(const CMVZClusterSet& other) const;
  // Every name of this set is in `other`; an empty set is included in any set.
  bool areAllIncludedIn(const CMVZClusterSet& other) const;

  std::size_t entries() const { return names_.size(); }
  // The held name equal to `name`, or null.
  const CMCollectableString* find(std::string_view name) const;
  // The name at `index` in order; std::out_of_range past the last.
  const CMCollectableString& at(std::size_t index) const { return *names_.at(index); }
  // Frees every name.
  void clear() { names_.clear(); }

  const_iterator begin() const { return const_iterator(names_.begin()); }
  const_iterator end() const { return const_iterator(names_.end()); }

 private:
  // The first place whose name is not below `name`.
  Names::const_iterator lowerBound(std::string_view name) const;

  Names names_;
};
