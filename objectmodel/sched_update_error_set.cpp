/*
 * Converts a target's signature and its definition errors to one text and back. Two callbacks link
 * the set to the generic packer: one hands out error texts by index, the other inserts an error
 * for each text unpacked.
 */
#include "objectmodel/sched_update_error_set.h"

#include <cstring>

#include "foundation/text_utils.h"
#include "objectmodel/config_item.h"

namespace {

// Hands the packer the text of error `index`; 0 past the last one.
int GetDefErrorChar(void* context, int index, std::string& item) {
  const auto* set = static_cast<const CMDefErrorSet*>(context);
  if (index < 0 || static_cast<std::size_t>(index) >= set->entries()) return 0;
  item.clear();
  // A set may hold plain result records too; they have no text of their own.
  if (const auto* error = dynamic_cast<const CMDefError*>(set->at(static_cast<std::size_t>(index)))) {
    error->getCharValue(item);
  }
  // A record without text still answers 1 with an empty item, since 0 would end the list early.
  return 1;
}

void InsertDefError(void* context, int, const char* item) {
  static_cast<CMDefErrorSet*>(context)->insert(new CMDefError(item));
}

}  // namespace

CMSchedUpdateErrorSet::CMSchedUpdateErrorSet(const CMConfigItem& target) : signature_(target) {}

CMSchedUpdateErrorSet::CMSchedUpdateErrorSet(const CMConfigItem& target, const CMDefErrorSet& errors)
    : signature_(target) {
  CMDefErrorSet::operator=(errors);
}

// The first "#" ends the signature, so its text form must not contain one. "S#1#abc#" gives the
// signature "S" and unpacks "1#abc#" into one error.
CMSchedUpdateErrorSet::CMSchedUpdateErrorSet(const char* text) {
  if (text == nullptr) return;
  const char* separator = std::strchr(text, kDelimiter);
  if (separator == nullptr) return;
  signature_.setFromAttributeValue(std::string(text, separator).c_str());
  UnpackWithDelimeters(&InsertDefError, this, separator + 1, kDelimiter, kFiller);
}

CMSchedUpdateErrorSet::CMSchedUpdateErrorSet(const CMSchedUpdateErrorSet& other) : CMDefErrorSet() {
  *this = other;
}

CMSchedUpdateErrorSet& CMSchedUpdateErrorSet::operator=(const CMSchedUpdateErrorSet& other) {
  if (this == &other) return *this;
  signature_ = other.signature_;
  CMDefErrorSet::operator=(other);
  return *this;
}

CMSchedUpdateErrorSet& CMSchedUpdateErrorSet::operator=(const CMDefErrorSet& other) {
  if (this != &other) CMDefErrorSet::operator=(other);
  return *this;
}

// With signature form "S" and one error "a#b", the packed part is "1#a##b#" and the result
// "S#1#a##b#".
void CMSchedUpdateErrorSet::getCharValue(std::string& text) const {
  text = signature_.convertToAttributeValue();
  text.push_back(kDelimiter);
  std::string packed;
  PackWithDelimeters(&GetDefErrorChar, const_cast<CMSchedUpdateErrorSet*>(this), packed, kDelimiter, kFiller);
  text += packed;
}
