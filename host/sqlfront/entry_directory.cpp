/*
 * Checks the component block that a registering library hands over and keeps either its address or
 * the reason for refusing it in the innermost scope open on the calling thread. The scope has to
 * exist before the library's registration entry runs, because wnlcnmnt finds it only through a
 * thread-local pointer. Nothing of the block is copied, so its memory must outlive whoever reads
 * it through the scope.
 */
#include "host/sqlfront/entry_directory.h"

#include <cstring>
#include <set>

namespace zebhost::sqlfront::directory {
namespace {

// The scope of the registration under way on this thread, if any.
thread_local RegistrationScope* open = nullptr;

// A name that fills its field has no NUL, so the length is bounded by the field's size.
std::string_view fieldText(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// Why the block cannot be taken; empty when it can.
std::string malformation(const ComponentBlock& block) {
  if (fieldText(block.name, kComponentNameLength).empty()) return "the component block has no name";
  if (block.entries == nullptr || block.entryCount == 0)
    return "the component block names no entries";
  if (block.one != 1) return "the component block's last word is not 1";
  std::set<std::string_view> names;
  for (std::uint32_t i = 0; i < block.entryCount; ++i) {
    const Entry& entry = block.entries[i];
    const std::string_view name = entryName(entry);
    if (name.empty()) return "entry " + std::to_string(i + 1) + " of the directory has no name";
    if (entry.target == nullptr)
      return "the directory's entry " + std::string(name) + " points nowhere";
    // The views in the set point into the entries themselves, which stay put during the check.
    if (!names.insert(name).second) return "the directory names " + std::string(name) + " twice";
  }
  return {};
}

}  // namespace

std::string_view entryName(const Entry& entry) {
  return fieldText(entry.name, kEntryNameLength);
}

RegistrationScope::RegistrationScope() : outer_(open) {
  open = this;
}

// Scopes on a thread must end in the reverse order of their opening, or this would bring back one
// that is already gone.
RegistrationScope::~RegistrationScope() {
  open = outer_;
}

int wnlcnmnt(const ComponentBlock* block, int reserved) {
  if (open == nullptr) return kRegistrationRefused;
  if (block == nullptr) {
    open->refusal_ = "no component block was handed over";
  } else if (reserved != 0) {
    open->refusal_ =
        "the registration's second argument is " + std::to_string(reserved) + ", not 0";
  } else {
    // An accepted block gives an empty text here, which also clears the reason left by an earlier
    // refusal.
    open->refusal_ = malformation(*block);
  }
  // A refused block also drops one taken before: the library's last word counts.
  open->block_ = open->refusal_.empty() ? block : nullptr;
  if (open->block_ == nullptr) return kRegistrationRefused;
  return kRegistered;
}

}  // namespace zebhost::sqlfront::directory
