#pragma once
// CMConfigHandle: the 8-byte identity of a configuration item, session, request set or
// background transaction: identifier (bytes 0-3), secondary field (4-5), type byte (6)
// and flag byte (7), multi-byte fields least significant byte first. The bytes in this
// order are what is compared, hashed, stored and written as 16 upper-case hexadecimal
// digits; export files and the database log use the decimal export form "<n;n;...;>".
// Prototype-inherited handles (old format) pack the 16-bit identifiers of the managed
// system, group reference and resource reference they were expanded from.
// A plain value: copies are independent and need no lock.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "foundation/collectable.h"
#include "objectmodel/object_type.h"

class CMConfigHandle : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32745;
  static constexpr int kSize = 8;
  // Room for the hexadecimal text and its NUL.
  static constexpr int kExternCharSize = 17;
  // Room for the longest export form and its NUL; also the prefix of an attribute value
  // that is read as a handle.
  static constexpr int kExportCharSize = 48;

  enum _TypeOfModelInherited {
    kNotModelInherited = 0,
    kModelInheritedGroup = 1,              // resource group of a prototype, below a system
    kModelInheritedResourceInGroup = 2,    // resource below a prototype-inherited group
    kModelInheritedResourceInDefined = 3,  // resource below a defined resource group
  };

  CMConfigHandle() = default;
  // The eight bytes at `raw`; the null handle for a null pointer. Explicit: a text is
  // not a handle, it is read with setFromExternChar or importChr.
  explicit CMConfigHandle(const char* raw) { set(raw); }
  CMConfigHandle(const CMConfigHandle& other) = default;
  CMConfigHandle& operator=(const CMConfigHandle& other) = default;
  ~CMConfigHandle() override = default;

  // Inline: every record read and every item made copies handles this way.
  void set(const char* raw) {
    if (raw == nullptr) {
      std::memset(bytes_, 0, kSize);
    } else {
      std::memcpy(bytes_, raw, kSize);
    }
  }

  // The address of the eight bytes. Explicit, so that a handle is never tested as a
  // pointer or a number by accident.
  explicit operator const char*() const { return reinterpret_cast<const char*>(bytes_); }
  explicit operator const unsigned char*() const { return bytes_; }
  const unsigned char* getChar() const { return bytes_; }
  const unsigned char* getHandleOffset(int n) const { return bytes_ + n; }
  explicit operator int() const { return static_cast<int>(getId()); }

  std::uint32_t getId() const;
  std::uint16_t getSecondaryId() const;
  std::uint8_t getTypeByte() const { return bytes_[6]; }
  std::uint8_t getFlags() const { return bytes_[7]; }

  bool operator==(const CMConfigHandle& other) const { return std::memcmp(bytes_, other.bytes_, kSize) == 0; }
  bool operator!=(const CMConfigHandle& other) const { return !(*this == other); }
  // Against the eight bytes at `raw`; a null pointer stands for the null handle.
  bool operator==(const char* raw) const;
  bool operator!=(const char* raw) const { return !(*this == raw); }
  // Byte order, as compareTo; lets handles key ordered containers.
  bool operator<(const CMConfigHandle& other) const;

  CMObjectType getType() const;
  int isModelInherited() const;
  int isTemporary() const;
  int isNull() const {
    static constexpr unsigned char kNull[kSize] = {};
    return std::memcmp(bytes_, kNull, kSize) == 0;
  }
  _TypeOfModelInherited getTypeOfModelInherited() const;

  static CMConfigHandle createPermanentHandle(const CMObjectType& type, unsigned long id);
  static CMConfigHandle createTemporaryHandle(const CMObjectType& type, unsigned long id);
  static CMConfigHandle createPrototypeInheritedGroupHandle(const CMConfigHandle& managedSystem,
                                                            const CMConfigHandle& groupReference);
  static CMConfigHandle createPrototypeInheritedResourceHandle(const CMConfigHandle& managedSystem,
                                                               const CMConfigHandle& group,
                                                               const CMConfigHandle& resourceReference);

  // The handles packed into a prototype-inherited handle; the null handle otherwise.
  CMConfigHandle getManagedSystemHandle() const;
  CMConfigHandle getGroupRefId() const;
  CMConfigHandle getResourceRefId() const;

  // 16 upper-case hexadecimal digits when len is at least 17, else the empty text
  // (nothing at all when len is 0 or less). Answers buf.
  char* getExternChar(char* buf, int len) const;
  // The same 16 digits held by value, for trace lines, messages and texts made of
  // handles: no heap allocation, as a load formats one for every item it reads.
  struct ExternText {
    char text[kExternCharSize] = "";
    const char* c_str() const { return text; }
  };
  ExternText externText() const {
    ExternText out;
    getExternChar(out.text, kExternCharSize);
    return out;
  }
  // Reads up to 16 digits; a character that is no upper-case hexadecimal digit reads
  // as 0, and positions past the end of the text as 0.
  void setFromExternChar(const char* text);
  // The export form, cut to len - 1 characters and terminated (nothing when len < 1).
  void exportChr(char* buf, int len) const;
  // The export form written whole, without a NUL, into `out` (room for kExportCharSize
  // characters); answers its end. Every logged record writes three handles so.
  char* writeExport(char* out) const;
  // Reads the export form; 1 on success. Prototype-inherited kinds come back in the
  // packed old format, so every exported handle reads back to its own eight bytes.
  int importChr(const char* text);
  static int isExportedFormat(const char* text) { return text != nullptr && text[0] == '<'; }

  // Writes the handle's fields to the host trace; nothing for the null handle.
  void dump(const char* label) const;

  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  int compareTo(const CMCollectable* other) const override;
  unsigned hash() const override;
  bool isEqual(const CMCollectable* other) const override;

 protected:
  // The handle made from a type and an identifier (see createPermanentHandle).
  CMConfigHandle(const CMObjectType& type, std::uint32_t id);
  int isNewFormat() const { return bytes_[7] & kFlagNewFormat; }
  // The third extra bit (the inherited-resource-in-inherited-group mark): type byte bit 7
  // in the old format, flags bit 3 in the new one, so that a prototype-inherited handle
  // is classed and unpacked the same in either format.
  bool hasBit7() const { return isNewFormat() ? (bytes_[7] & 0x08) != 0 : (bytes_[6] & kOldBit7) != 0; }

 private:
  static constexpr std::uint8_t kFlagNewFormat = 0x01;
  static constexpr std::uint8_t kFlagModelInherited = 0x02;
  static constexpr std::uint8_t kFlagTemporary = 0x10;
  static constexpr std::uint8_t kOldTypeMask = 0x1F;
  static constexpr std::uint8_t kOldModelInherited = 0x20;
  static constexpr std::uint8_t kOldBit6 = 0x40;
  static constexpr std::uint8_t kOldBit7 = 0x80;

  void setId(std::uint32_t id);
  void setHalf(int offset, std::uint16_t value);
  std::uint16_t getHalf(int offset) const;
  int exportKind() const;

  unsigned char bytes_[kSize] = {};
};

template <>
struct std::hash<CMConfigHandle> {
  std::size_t operator()(const CMConfigHandle& handle) const noexcept { return handle.hash(); }
};
