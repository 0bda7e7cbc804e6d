#pragma once
// CMExternalizedData: the text form of one stored record, the line that export files
// and the database log carry: handle, parent handle and based-on handle in their export
// form, object type, resource type and deleted flag in decimal, then the attribute text,
// joined by "?" (only the attribute text may hold "?"; it is never escaped). The object
// is the text; its fields are parsed from it on first access. A text that does not
// parse answers null values and is parsed again at the next access. Subclasses may
// parse their own framing first. A value used by one thread at a time.

#include <optional>
#include <string>
#include <string_view>

#include "objectmodel/data_base_record.h"
#include "foundation/collectable.h"
#include "foundation/return_code.h"

class CMExternalizedData : public CMCollectableString {
 public:
  // parse: fewer than six "?" or a handle field that is not an export form.
  static constexpr unsigned kNotParsable = 6038;

  CMExternalizedData() = default;
  // The text as given, not yet parsed.
  explicit CMExternalizedData(const char* text) : CMCollectableString(text) {}
  // The text form of the record, not yet parsed.
  explicit CMExternalizedData(const CMReturnedDataRecord& record) { *this = record; }
  // Text, parsed state and fields; the attribute text is copied, never shared.
  CMExternalizedData(const CMExternalizedData&) = default;
  CMExternalizedData& operator=(const CMExternalizedData&) = default;
  ~CMExternalizedData() override = default;

  // Replaces the text by the text form of the record. The fields are parsed again from
  // the new text at the next access, so that they never answer for the old one.
  virtual CMExternalizedData& operator=(const CMReturnedDataRecord& record);
  // Exchanges the text with `text`, the new one to be parsed at the next access: a
  // reader that fills its texts in turn gets back the room of the one before instead of
  // copying each text once more.
  void swapText(std::string& text);
  // Appends the text form of the record to `text`.
  static void appendText(std::string& text, const CMReturnedDataRecord& record);
  // Appends the part of the text form before the attribute text: the three handles and
  // three numbers, each with its separator.
  static void appendFields(std::string& text, const CMReturnedDataRecord& record);

  // The parsed fields, or their null values while the text does not parse.
  CMConfigHandle getHandle();
  CMConfigHandle getParentHandle();
  CMConfigHandle getBasedOnHandle();
  CMObjectType getType();
  CMResourceType getResourceType();
  int getDeletedFlag();
  // Points into the object; empty (not null) for a record without attributes.
  const char* getAttributeString();
  // The record the text stands for, with an empty name; the empty record while the
  // text does not parse.
  CMReturnedDataRecord getReturnedDataRecord();
  // The same record with the parsed attribute text moved into it instead of copied; the
  // fields are parsed again from the text at the next access.
  CMReturnedDataRecord takeReturnedDataRecord();

 protected:
  // Parses the text into the fields: 0, or kNotParsable (widened) leaving the object
  // unparsed.
  virtual CMReturnCode parse();
  int isParsed() const { return parsed_; }

 private:
  // Parses on first access; false while the text does not parse.
  bool ensureParsed();

  int parsed_ = 0;
  CMConfigHandle handle_;
  CMConfigHandle parentHandle_;
  CMConfigHandle basedOnHandle_;
  int type_ = 0;
  int resourceType_ = 0;
  int deletedFlag_ = 0;
  std::optional<std::string> attributeText_;
};
