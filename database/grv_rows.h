#pragma once
// CMGRVRows: the text forms of the relational store, without any database: the
// 16-character handle text of the object rows, and the mapping between a record's
// attribute-set text and its attribute rows (one row per value, values longer than
// kPieceLength cut into pieces, every piece after the first led by '+').
// Pure functions; safe from any thread.
//
// Rows come back in the order of attribute number, application and row number. A row
// led by '+' continues the value before it only when that value's last row is a full
// piece, so a value that merely begins with '+' reads back as a value of its own; the
// one case the rows cannot tell apart (such a value right after a value whose length
// is a whole number of pieces) is refused when written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/config_handle.h"

struct CMGRVAttributeRow {
  std::int32_t number = 0;       // ATTR_KEY: the attribute number within its application
  std::int32_t application = 0;  // ATTR_APP
  std::int32_t count = 0;        // ATTR_COUNT: the attribute's number of values
  std::int32_t row = 0;          // ATTR_NUM: running row number within the attribute
  std::string value;             // ATTR_VALUE: a value or a piece of one

  bool operator==(const CMGRVAttributeRow&) const = default;
};

class CMGRVRows {
 public:
  static constexpr std::size_t kHandleTextLength = 16;
  // Handle ids are written in eight decimal places.
  static constexpr std::uint32_t kHandleIdLimit = 100000000;
  static constexpr std::size_t kPieceLength = 3580;
  static constexpr std::size_t kMaxObjectName = 64;

  // Refusal codes of the store (framework package).
  static constexpr std::uint32_t kHandleNotStorable = 6740;   // id of 100,000,000 or more
  static constexpr std::uint32_t kNameTooLong = 6741;         // name longer than kMaxObjectName
  static constexpr std::uint32_t kValueNotStorable = 6742;    // the rows could not give it back

  // The handle's id with "%08d", then its other four bytes in "%02X" pairs; a handle of
  // the older format (flag byte 0, non-zero type byte) is written in the new format.
  // The caller checks handleFits first: a larger id would not fit eight places.
  static std::string handleText(const CMConfigHandle& handle);
  static bool handleFits(const CMConfigHandle& handle) { return handle.getId() < kHandleIdLimit; }
  // The handle of a handle text: eight decimal digits, then four hexadecimal pairs
  // ('1'-'9' and 'A'-'F' count, any other character as 0).
  static CMConfigHandle handleFromText(std::string_view text);

  // The rows of an attribute-set text, values kept in their text form (';' and '>'
  // doubled). 0, or kValueNotStorable (widened) with `rows` unusable.
  static CMReturnCode attributeRows(const char* attributeText, std::vector<CMGRVAttributeRow>& rows);

  // Builds the attribute-set text back from rows given in stored order.
  class TextBuilder {
   public:
    void add(const CMGRVAttributeRow& row);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

   private:
    std::string text_;
    bool lastRowFull_ = false;
  };
};
