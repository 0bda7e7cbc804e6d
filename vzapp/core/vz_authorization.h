#pragma once
// The authorization attribute AUTH of the queue-manager application's objects: the
// principals that hold authorities on an object in the middleware, each with its
// authority bits. Text form: elements joined by ";", an element being principal, ",",
// "U" (user) or "G" (group), ",", the bits in decimal ("ops,G,1015;joe,U,32"); a part of
// the principal in parentheses ("joe(domain)") is cut off when read.
//
// CMVZAuthorizationAttributeElement: one principal with its group flag, bits and the
// platform type (the framework's numbering) of the agent that owns it; on types 1 and 10
// account names ignore case, so principals compare without it there. A value; no lock.
//
// CMVZAuthorizationAttribute: a list of elements kept sorted by the elements' compareTo,
// so that two values compare without regard to the order their texts list principals
// in. It owns its elements. A value; no lock, one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/memory_manager.h"
#include "objectmodel/resource_type.h"

class CMAttribute;

namespace vz_authorization {

// The next run of characters up to `delimiter`, skipping delimiters before it, as the
// framework's tokenizer splits; null at the end. AUTH texts are split this way wherever
// they are read, here and in the queue manager's normalisation.
std::optional<std::string_view> nextField(std::string_view& rest, char delimiter);

}  // namespace vz_authorization

class CMVZAuthorizationAttributeElement : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 0x6fff;
  // Platform types whose account names ignore case.
  static constexpr int kWindowsNTPlatform = 1;
  static constexpr int kTandemPlatform = 10;
  static bool namesIgnoreCase(int platformType) {
    return platformType == kWindowsNTPlatform || platformType == kTandemPlatform;
  }

  // The authorities an object of the resource type can grant; a type of another
  // application, or one not listed, gets the widest mask.
  static std::uint32_t authorityMask(const CMResourceType& type);

  // An empty principal, a user, no bits, platform type 0.
  CMVZAuthorizationAttributeElement() = default;
  // The bits are masked by those the resource type can grant.
  CMVZAuthorizationAttributeElement(std::string_view principal, int groupFlag, std::uint32_t bits,
                                    const CMResourceType& type, int platformType);
  // One element text; the bits are kept as written, without a mask.
  CMVZAuthorizationAttributeElement(std::string_view text, int platformType);
  CMVZAuthorizationAttributeElement(const CMVZAuthorizationAttributeElement&) = default;
  CMVZAuthorizationAttributeElement& operator=(const CMVZAuthorizationAttributeElement&) = default;
  ~CMVZAuthorizationAttributeElement() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // -1 for anything that is no element; else by principal, then a user before a group.
  int compareTo(const CMCollectable* other) const override;
  // The same principal and group flag; the bits do not count.
  bool isEqual(const CMCollectable* other) const override;
  // The same principal, group flag and bits.
  bool operator==(const CMVZAuthorizationAttributeElement& other) const;

  void asString(std::string& text) const;
  // 1 when the element holds any of `bits`.
  int isAuthorizedFor(std::uint32_t bits) const { return (bits_ & bits) != 0 ? 1 : 0; }
  void modifyAuthString(const CMResourceType& type, std::uint32_t bits) { bits_ = bits & authorityMask(type); }
  void addAuthString(const CMResourceType& type, std::uint32_t bits) { modifyAuthString(type, bits_ | bits); }

  const std::string& principal() const { return principal_; }
  void setPrincipal(std::string_view principal) { principal_ = principal; }
  int groupFlag() const { return groupFlag_; }
  std::uint32_t bits() const { return bits_; }
  int platformType() const { return platformType_; }

 private:
  // Principals by this element's case rule: -1, 0, 1.
  int comparePrincipal(const std::string& other) const;

  std::string principal_;
  int groupFlag_ = 0;
  std::uint32_t bits_ = 0;
  int platformType_ = 0;
};

class CMVZAuthorizationAttribute : public CMMemoryManager {
 public:
  explicit CMVZAuthorizationAttribute(int platformType = 0) : platformType_(platformType) {}
  CMVZAuthorizationAttribute(std::string_view text, int platformType);
  // The first value of an AUTH attribute; any other attribute gives an empty list.
  CMVZAuthorizationAttribute(const CMAttribute& attribute, int platformType);
  CMVZAuthorizationAttribute(const CMVZAuthorizationAttribute& other);
  // Assignments replace the whole list; the text and attribute forms keep this value's
  // platform type, the copy takes the other's.
  CMVZAuthorizationAttribute& operator=(const CMVZAuthorizationAttribute& other);
  CMVZAuthorizationAttribute& operator=(std::string_view text);
  CMVZAuthorizationAttribute& operator=(const CMAttribute& attribute);
  ~CMVZAuthorizationAttribute() override;

  // The elements' texts in list order joined by ";"; empty for an empty list.
  void asString(std::string& text) const;
  // Pairwise element equality in list order, elements without any bit counting as absent.
  bool operator==(const CMVZAuthorizationAttribute& other) const;
  // On platforms whose names ignore case, takes over the spelling of each principal from
  // `other` (the value the real system reports). The list is not resorted: its order
  // already ignores case there.
  void resolveIDs(const CMVZAuthorizationAttribute& other);

  int platformType() const { return platformType_; }
  std::size_t entries() const { return elements_.size(); }
  bool isEmpty() const { return elements_.empty(); }
  const CMVZAuthorizationAttributeElement& at(std::size_t index) const { return *elements_[index]; }
  // Takes the element and places it after every element that does not sort after it.
  void insert(std::unique_ptr<CMVZAuthorizationAttributeElement> element);
  // Hands back the element at `index` (null past the end).
  std::unique_ptr<CMVZAuthorizationAttributeElement> removeAt(std::size_t index);
  void clearAndDestroy() { elements_.clear(); }

 private:
  void parse(std::string_view text);

  std::vector<std::unique_ptr<CMVZAuthorizationAttributeElement>> elements_;
  int platformType_ = 0;
};
