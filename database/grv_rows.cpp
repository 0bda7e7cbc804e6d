/*
 * Converts handles and attribute texts to the column values of the store and back. Long values are
 * cut into pieces of kPieceLength, and a leading '+' marks a piece that continues the row before
 * it. TextBuilder reverses the cut, so both sides must keep the same marking rule, and it needs
 * the rows of an attribute together and in ascending row number.
 */
#include "database/grv_rows.h"

#include <charconv>
#include <cstdio>

#include "objectmodel/attribute_set.h"

namespace {

int hexDigit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

std::string CMGRVRows::handleText(const CMConfigHandle& handle) {
  const unsigned char* bytes = handle.getChar();
  unsigned char type = bytes[6];
  unsigned char flags = bytes[7];
  // A type byte with no flags is split in two: type 0x42 becomes flags 0x41 and type 0x02, written
  // "0241". The flags are then never zero, so a handle read back from this text is written again
  // unchanged.
  if (flags == 0 && type != 0) {
    flags = static_cast<unsigned char>((type & 0xE1) | 1);
    type = static_cast<unsigned char>(type & 0x1F);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%08d%02X%02X%02X%02X", static_cast<int>(handle.getId()), bytes[4], bytes[5], type,
                flags);
  return text;
}

// What cannot be read stays zero, and a text shorter than kHandleTextLength gives only the number.
// The number is stored low byte first: 258 becomes 02 01 00 00.
CMConfigHandle CMGRVRows::handleFromText(std::string_view text) {
  unsigned char bytes[CMConfigHandle::kSize] = {};
  std::string_view idText = text.substr(0, 8);
  std::uint32_t id = 0;
  std::from_chars(idText.data(), idText.data() + idText.size(), id);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(id >> (8 * i));
  if (text.size() >= kHandleTextLength) {
    std::string_view pairs = text.substr(text.size() - 8, 8);
    for (int i = 0; i < 4; ++i) {
      bytes[4 + i] = static_cast<unsigned char>(hexDigit(pairs[2 * i]) * 16 + hexDigit(pairs[2 * i + 1]));
    }
  }
  return CMConfigHandle(reinterpret_cast<const char*>(bytes));
}

CMReturnCode CMGRVRows::attributeRows(const char* attributeText, std::vector<CMGRVAttributeRow>& rows) {
  rows.clear();
  // Kept doubled: the rows hold each value in its text form, so the text read back is
  // the text written.
  CMAttributeSet set(attributeText, 0);
  CMAttributeSetIterator it(set, kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    CMGRVAttributeRow row;
    row.number = attribute->getApplAttrKey();
    row.application = attribute->getAttrApplType();
    row.count = attribute->getCount();
    if (row.count == 0) {
      // One empty row keeps an attribute without values.
      rows.push_back(row);
      continue;
    }
    std::size_t previousLength = 0;
    CMAttributeIterator values(*attribute);
    for (int i = 0; !values.done(); ++i, values.next()) {
      std::string_view value = values.value();
      // The text form writes an empty value after the first as one blank: an empty one
      // would close the value before it with a doubled ';'.
      if (i > 0 && value.empty()) value = " ";
      // After a value that fills its last row, a value starting with '+' would be read back as its
      // continuation, so it is refused. The rows gathered so far stay in `rows`.
      if (i > 0 && !value.empty() && value.front() == '+' && previousLength > 0 &&
          previousLength % kPieceLength == 0) {
        return CMReturnCode::_ReturnCode(kValueNotStorable);
      }
      std::size_t at = 0;
      // Runs once even for an empty first value. A value of two pieces and 5 characters gives
      // three rows, the last two marked; one of exactly kPieceLength gives a single row.
      do {
        row.value.clear();
        if (at > 0) row.value.push_back('+');
        row.value.append(value.substr(at, kPieceLength));
        rows.push_back(row);
        ++row.row;
        at += kPieceLength;
      } while (at < value.size());
      previousLength = value.size();
    }
  }
  return CMReturnCode();
}

void CMGRVRows::TextBuilder::add(const CMGRVAttributeRow& row) {
  if (row.row == 0 || text_.empty()) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "<%d;%d;%d;", row.number, row.application, row.count);
    text_.append(header, static_cast<std::size_t>(length));
    if (row.count != 0) text_.append(row.value).append(";");
    text_.append(">");
    lastRowFull_ = row.count != 0 && row.value.size() == kPieceLength;
    return;
  }
  // Both conditions are needed: after a row that is not full, a leading '+' belongs to a new
  // value.
  if (lastRowFull_ && !row.value.empty() && row.value.front() == '+') {
    text_.resize(text_.size() - 2);  // ";>"
    text_.append(row.value, 1).append(";>");
    // A full continuation row is one longer because of its mark.
    lastRowFull_ = row.value.size() == kPieceLength + 1;
    return;
  }
  text_.resize(text_.size() - 1);  // ">"
  text_.append(row.value.empty() ? std::string(" ") : row.value).append(";>");
  lastRowFull_ = row.value.size() == kPieceLength;
}
