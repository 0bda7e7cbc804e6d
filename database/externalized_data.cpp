#include "database/externalized_data.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr char kSeparator = '?';
constexpr int kNumberedFields = 6;
// The numbered fields take at most this much: three exported handles and three numbers,
// each with its separator.
constexpr std::size_t kNumberedRoom = 3 * CMConfigHandle::kExportCharSize + 3 * 12;

void appendHandle(std::string& text, const CMConfigHandle& handle) {
  char exported[CMConfigHandle::kExportCharSize + 1];
  char* end = handle.writeExport(exported);
  *end++ = kSeparator;
  text.append(exported, static_cast<std::size_t>(end - exported));
}

void appendNumber(std::string& text, int value) {
  // Written in place: every export image and every logged record carries three.
  char digits[12];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  *end++ = kSeparator;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

// Signed decimal as the C library reads it, but defined for every text: white space
// and a sign are skipped, reading ends at the first non-digit, no digits is 0, and a
// number too large keeps its low 32 bits.
int readNumber(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  std::uint32_t value = 0;
  for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
    value = value * 10u + static_cast<std::uint32_t>(field[i] - '0');
  }
  return static_cast<int>(negative ? 0u - value : value);
}

// Reads a handle field as importChr reads a text of its own: a field the length of any
// handle's text ends in room on the stack, not in a string made for each field.
bool importHandle(CMConfigHandle& handle, std::string_view field) {
  char text[CMConfigHandle::kExportCharSize + 1];
  if (field.size() >= sizeof text) return handle.importChr(std::string(field).c_str()) != 0;
  std::memcpy(text, field.data(), field.size());
  text[field.size()] = '\0';
  return handle.importChr(text) != 0;
}

}  // namespace

CMExternalizedData& CMExternalizedData::operator=(const CMReturnedDataRecord& record) {
  // Sized once and moved in: a unit's records are written out by the thousand.
  std::string text;
  appendText(text, record);
  static_cast<std::string&>(*this) = std::move(text);
  parsed_ = 0;
  return *this;
}

void CMExternalizedData::appendText(std::string& text, const CMReturnedDataRecord& record) {
  const char* attributes = record.getData().getAttributeString();
  const std::size_t attributesLength = attributes != nullptr ? std::strlen(attributes) : 0;
  text.reserve(text.size() + kNumberedRoom + attributesLength);
  appendFields(text, record);
  text.append(attributes != nullptr ? attributes : "", attributesLength);
}

void CMExternalizedData::appendFields(std::string& text, const CMReturnedDataRecord& record) {
  appendHandle(text, record.getKey().getHandle());
  appendHandle(text, record.getKey().getParentHandle());
  appendHandle(text, record.getData().getBasedOnHandle());
  appendNumber(text, record.getData().getObjectType().getType());
  appendNumber(text, record.getData().getResourceType().getType());
  appendNumber(text, record.getData().getDeletedFlag());
}

void CMExternalizedData::swapText(std::string& text) {
  static_cast<std::string&>(*this).swap(text);
  parsed_ = 0;
  attributeText_.reset();
}

CMReturnCode CMExternalizedData::parse() {
  // The text ends at its first NUL, as every writer of it ends there. Read where it
  // lies: parsing sets the fields only, never the text.
  const std::string_view text(c_str());
  std::string_view fields[kNumberedFields + 1];
  std::size_t start = 0;
  for (int i = 0; i < kNumberedFields; ++i) {
    const std::size_t end = text.find(kSeparator, start);
    if (end == std::string::npos) return CMReturnCode(kNotParsable);
    fields[i] = text.substr(start, end - start);
    start = end + 1;
  }
  fields[kNumberedFields] = text.substr(start);

  CMConfigHandle* handles[] = {&handle_, &parentHandle_, &basedOnHandle_};
  for (int i = 0; i < 3; ++i) {
    if (!importHandle(*handles[i], fields[i])) return CMReturnCode(kNotParsable);
  }
  type_ = readNumber(fields[3]);
  resourceType_ = readNumber(fields[4]);
  deletedFlag_ = readNumber(fields[5]);
  attributeText_ = std::string(fields[kNumberedFields]);
  parsed_ = 1;
  return CMReturnCode();
}

bool CMExternalizedData::ensureParsed() {
  if (!parsed_) parse();
  return parsed_ != 0;
}

CMConfigHandle CMExternalizedData::getHandle() { return ensureParsed() ? handle_ : CMConfigHandle(); }

CMConfigHandle CMExternalizedData::getParentHandle() { return ensureParsed() ? parentHandle_ : CMConfigHandle(); }

CMConfigHandle CMExternalizedData::getBasedOnHandle() { return ensureParsed() ? basedOnHandle_ : CMConfigHandle(); }

CMObjectType CMExternalizedData::getType() { return ensureParsed() ? CMObjectType(type_) : CMObjectType(); }

CMResourceType CMExternalizedData::getResourceType() {
  return ensureParsed() ? CMResourceType(resourceType_) : CMResourceType();
}

int CMExternalizedData::getDeletedFlag() { return ensureParsed() ? deletedFlag_ : 0; }

const char* CMExternalizedData::getAttributeString() {
  return ensureParsed() && attributeText_ ? attributeText_->c_str() : nullptr;
}

CMReturnedDataRecord CMExternalizedData::getReturnedDataRecord() {
  if (!ensureParsed()) return CMReturnedDataRecord();
  return CMReturnedDataRecord(CMDataBaseKey(parentHandle_, handle_),
                              CMRecordData(CMObjectType(type_), basedOnHandle_, CMResourceType(resourceType_),
                                           attributeText_->c_str(), deletedFlag_, nullptr));
}

CMReturnedDataRecord CMExternalizedData::takeReturnedDataRecord() {
  if (!ensureParsed()) return CMReturnedDataRecord();
  CMRecordData data(CMObjectType(type_), basedOnHandle_, CMResourceType(resourceType_), nullptr, deletedFlag_, nullptr);
  data.adoptAttributeString(std::move(*attributeText_));
  parsed_ = 0;
  attributeText_.reset();
  return CMReturnedDataRecord(CMDataBaseKey(parentHandle_, handle_), std::move(data));
}
