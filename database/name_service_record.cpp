/*
 * Keeps one name-service record as a flat byte array and converts its fields on each access. The
 * default constructor lays down blanks and zero numbers, and the keyed constructors build on that,
 * since they copy in only the text's own characters. Reading a text strips the padding again, so
 * blanks that ended the stored text are lost with it.
 */
#include "database/name_service_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void putText(unsigned char* field, int width, std::string_view text) {
  // Without a NUL, find gives npos, the largest size, and the field width decides. The rest of the
  // field is not cleared here, so it must hold blanks already.
  text = text.substr(0, std::min(text.find('\0'), static_cast<std::size_t>(width)));
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
}

std::string_view textOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

}  // namespace

CMNameServiceRecord::CMNameServiceRecord() {
  bytes_.fill(' ');
  // Left as blanks, the number would read back as 0x20202020.
  writeInt(kTypeOffset, 0);
  writeInt(kResourceTypeOffset, 0);
  setTime(0);
}

CMNameServiceRecord::CMNameServiceRecord(const char* name, const char* qualifier, std::int32_t objectType,
                                         std::int32_t resourceType)
    : CMNameServiceRecord(textOf(name), textOf(qualifier), objectType, resourceType) {}

CMNameServiceRecord::CMNameServiceRecord(std::string_view name, std::string_view qualifier, std::int32_t objectType,
                                         std::int32_t resourceType)
    : CMNameServiceRecord() {
  putText(bytes_.data(), kNameLength, name);
  putText(bytes_.data() + kQualifierOffset, kQualifierLength, qualifier);
  writeInt(kTypeOffset, objectType);
  writeInt(kResourceTypeOffset, resourceType);
}

std::string CMNameServiceRecord::name() const { return text(0, kNameLength); }

std::string CMNameServiceRecord::qualifier() const { return text(kQualifierOffset, kQualifierLength); }

std::string CMNameServiceRecord::signature() const { return text(kSignatureOffset, kSignatureLength); }

bool CMNameServiceRecord::setSignature(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(kSignatureLength)) return false;
  // Blanking the whole field first keeps the tail of a longer earlier signature from showing
  // behind a shorter one.
  std::memset(bytes_.data() + kSignatureOffset, ' ', kSignatureLength);
  std::memcpy(bytes_.data() + kSignatureOffset, text.data(), text.size());
  return true;
}

bool CMNameServiceRecord::sameKey(const CMNameServiceRecord& other, int length) const {
  // Good for equality only: little-endian integers do not sort by value when compared bytewise.
  return std::memcmp(bytes_.data(), other.bytes_.data(), static_cast<std::size_t>(length)) == 0;
}

bool CMNameServiceRecord::isMarker() const {
  return std::all_of(bytes_.begin(), bytes_.begin() + kKeyLength, [](unsigned char b) { return b == 0xFF; });
}

std::int32_t CMNameServiceRecord::readInt(int offset) const {
  const unsigned char* p = bytes_.data() + offset;
  // Each byte is widened to unsigned before its shift, because a promoted int could overflow at 24
  // bits. Bytes 2C 01 00 00 give 300 on any host.
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

void CMNameServiceRecord::writeInt(int offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(offset + i)] = static_cast<unsigned char>(v >> (8 * i));
}

std::string CMNameServiceRecord::text(int offset, int length) const {
  const char* begin = reinterpret_cast<const char*>(bytes_.data() + offset);
  std::size_t size = static_cast<std::size_t>(length);
  // The fields are mostly blank padding (a qualifier of 100 characters holds a host name):
  // the blanks are dropped eight at a time, which counts when every name the service
  // stores is keyed by its name and qualifier.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  // For a 10-character qualifier, eleven steps cut 100 down to 12; the next word holds text, and
  // the byte loop drops the last two blanks.
  while (size >= sizeof kBlanks) {
    std::uint64_t word;
    std::memcpy(&word, begin + size - sizeof word, sizeof word);
    if (word != kBlanks) break;
    size -= sizeof word;
  }
  while (size > 0 && begin[size - 1] == ' ') --size;
  return std::string(begin, size);
}
