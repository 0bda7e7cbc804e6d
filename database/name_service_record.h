#pragma once
// CMNameServiceRecord: one 296-byte record of the name-service file "RZEBAPLN": a 156-byte
// key (name cut to 48 characters, qualifier cut to 100, both blank-padded; object type and
// resource type as little-endian 32-bit integers), the signature text blank-padded to 136
// characters and the time of the last write (seconds since 1901, little-endian). Texts
// read back without their trailing blanks. A value; one thread at a time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CMNameServiceRecord {
 public:
  static constexpr int kNameLength = 48;
  static constexpr int kQualifierLength = 100;
  static constexpr int kQualifierOffset = 48;
  static constexpr int kTypeOffset = 148;
  static constexpr int kResourceTypeOffset = 152;
  // A lookup over every resource type matches this much of the key.
  static constexpr int kPrefixLength = 152;
  static constexpr int kKeyLength = 156;
  static constexpr int kSignatureOffset = 156;
  static constexpr int kSignatureLength = 136;
  static constexpr int kTimeOffset = 292;
  static constexpr int kRecordLength = 296;

  // All blanks, types and time 0.
  CMNameServiceRecord();
  // The key of (name, qualifier, types); signature blanks, time 0.
  CMNameServiceRecord(const char* name, const char* qualifier, std::int32_t objectType, std::int32_t resourceType);
  // The same from texts of known length, each cut at its first NUL and to its field.
  CMNameServiceRecord(std::string_view name, std::string_view qualifier, std::int32_t objectType,
                      std::int32_t resourceType);

  unsigned char* bytes() { return bytes_.data(); }
  const unsigned char* bytes() const { return bytes_.data(); }

  std::string name() const;
  std::string qualifier() const;
  std::int32_t objectType() const { return readInt(kTypeOffset); }
  std::int32_t resourceType() const { return readInt(kResourceTypeOffset); }
  std::string signature() const;
  std::uint32_t time() const { return static_cast<std::uint32_t>(readInt(kTimeOffset)); }

  // False, and nothing changed, when the text is longer than the field.
  bool setSignature(std::string_view text);
  void setTime(std::uint32_t seconds) { writeInt(kTimeOffset, static_cast<std::int32_t>(seconds)); }

  // The first `length` bytes of both keys are equal.
  bool sameKey(const CMNameServiceRecord& other, int length = kKeyLength) const;
  // The file's marker record: a key of 156 bytes 0xFF.
  bool isMarker() const;

 private:
  std::int32_t readInt(int offset) const;
  void writeInt(int offset, std::int32_t value);
  std::string text(int offset, int length) const;

  std::array<unsigned char, kRecordLength> bytes_;
};
