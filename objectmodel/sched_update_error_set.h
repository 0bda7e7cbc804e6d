#pragma once
// CMSchedUpdateErrorSet: the definition errors of one target's part of a scheduled run,
// with the signature of that target. The target's part fills it; the scheduled update
// keeps its text form as one value of its per-target error list and turns that text back
// into a set for the clients. Text form: the signature's attribute form, "#", then the
// errors' texts as a "#"-packed list ("<count>#" and each text followed by "#"; a "#"
// inside a text is doubled, an empty text is written " ", a text beginning with " " gets
// one more in front). Owns its errors like every CMDefErrorSet. Filled by one thread,
// then read by one.

#include <string>

#include "objectmodel/config_item_signature.h"
#include "objectmodel/def_error.h"

class CMConfigItem;

class CMSchedUpdateErrorSet : public CMDefErrorSet {
 public:
  static constexpr char kDelimiter = '#';
  static constexpr char kFiller = ' ';

  CMSchedUpdateErrorSet() = default;
  explicit CMSchedUpdateErrorSet(const CMConfigItem& target);
  // The target's signature and copies of the given set's errors.
  CMSchedUpdateErrorSet(const CMConfigItem& target, const CMDefErrorSet& errors);
  // Parses the text form; a text without "#" gives an empty set with an empty signature.
  explicit CMSchedUpdateErrorSet(const char* text);
  CMSchedUpdateErrorSet(const CMSchedUpdateErrorSet& other);
  ~CMSchedUpdateErrorSet() override = default;

  // The signature, then copies of the other's errors in place of the ones held.
  CMSchedUpdateErrorSet& operator=(const CMSchedUpdateErrorSet& other);
  // Copies of the other's errors in place of the ones held; the signature stays.
  CMSchedUpdateErrorSet& operator=(const CMDefErrorSet& other);

  const CMConfigItemSignature& getTargetSignature() const { return signature_; }
  // Replaces `text` with the text form.
  void getCharValue(std::string& text) const;

 private:
  CMConfigItemSignature signature_;
};
