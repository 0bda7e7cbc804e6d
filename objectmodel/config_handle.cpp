/*
 * Builds, reads and converts eight-byte configuration handles. The type byte and flag byte decide
 * how the rest is read: a handle is in the new format when flag bit 0 is set, and otherwise the
 * type byte also carries the inheritance marks. Factories pack the bytes, the classification by
 * getTypeOfModelInherited picks the layout, and the unpacking getters and the export follow that
 * choice. The hexadecimal text mirrors the bytes directly, while the export form writes decimal
 * fields that importChr range-checks before packing them again. Any change to a layout therefore
 * has to be made in the factories, the getters, writeExport and importChr together.
 */
#include "objectmodel/config_handle.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMHD";

// The unit is built on the first call, not at program start, so handles used by other static
// initialisers can still trace.
zebhost::TraceUnit& traceUnit() {
  static zebhost::TraceUnit unit(kUnit);
  return unit;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hexadecimal digits only; everything else reads as 0 (stored handles were
// always written in upper case, and the readers never refuse a text).
int hexDigit(char c) {
  // '0' is left out of the range because the final return gives it the same 0. A lower-case 'a'
  // ends there too.
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The C library's atoi over one field of an export form, from `at` on: leading blanks, a
// sign, then digits up to the first other character; `at` is left on the field's end
// (its ';', the closing '>', or the NUL of a text that has none). A value past what any
// field holds reads as kOutOfRange, so that the range checks refuse it instead of a
// wrapped number reading as another handle.
constexpr std::int64_t kOutOfRange = std::int64_t{1} << 40;

// For example, " -12;7>" gives -12 and leaves `at` on the ';'. A field without digits reads as 0,
// and stray characters after the digits are skipped.
std::int64_t readField(const char*& at) {
  const char* p = at;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once the value reaches the limit, further digits are passed over without being added. The
    // largest value multiplied is below 2^40, so the 64-bit arithmetic cannot overflow however
    // long the digit run is.
    if (value < kOutOfRange) value = value * 10 + (*p - '0');
  }
  while (*p != ';' && *p != '>' && *p != '\0') ++p;
  at = p;
  // The sign is dropped on purpose here: the positive limit lies above the upper bound of each
  // range importChr checks, UINT32_MAX being the largest.
  if (value >= kOutOfRange) return kOutOfRange;
  return negative ? -value : value;
}

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

}  // namespace

// A positive type takes the whole of byte 6 and marks the new format. Zero or a negative type
// keeps only its low five bits and leaves the flag byte 0, so type 0 with id 0 is the null handle.
CMConfigHandle::CMConfigHandle(const CMObjectType& type, std::uint32_t id) {
  setId(id);
  if (type.getType() > 0) {
    bytes_[6] = static_cast<std::uint8_t>(type.getType());
    bytes_[7] = kFlagNewFormat;
  } else {
    bytes_[6] = static_cast<std::uint8_t>(type.getType() & kOldTypeMask);
  }
}

// Shifts make the result independent of the host's byte order: the bytes 78 56 34 12 read as
// 0x12345678 everywhere.
std::uint32_t CMConfigHandle::getId() const {
  return static_cast<std::uint32_t>(bytes_[0]) | static_cast<std::uint32_t>(bytes_[1]) << 8 |
         static_cast<std::uint32_t>(bytes_[2]) << 16 | static_cast<std::uint32_t>(bytes_[3]) << 24;
}

std::uint16_t CMConfigHandle::getSecondaryId() const { return getHalf(4); }

void CMConfigHandle::setId(std::uint32_t id) {
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<unsigned char>(id >> (8 * i));
}

// Offsets 0 and 2 lie inside the four identifier bytes and offset 4 is the secondary field. A
// setId after setHalf at 0 or 2 would therefore overwrite the half.
void CMConfigHandle::setHalf(int offset, std::uint16_t value) {
  bytes_[offset] = static_cast<unsigned char>(value);
  bytes_[offset + 1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t CMConfigHandle::getHalf(int offset) const {
  return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

// A non-null `raw` must point to eight readable bytes. It is neither the hexadecimal nor the
// export text, and a NUL among the bytes does not end the comparison.
bool CMConfigHandle::operator==(const char* raw) const {
  if (raw == nullptr) return isNull() != 0;
  return std::memcmp(bytes_, raw, kSize) == 0;
}

// This is not numeric order, since the least significant byte comes first: id 256 (00 01) sorts
// before id 1 (01 00).
bool CMConfigHandle::operator<(const CMConfigHandle& other) const {
  return std::memcmp(bytes_, other.bytes_, kSize) < 0;
}

// The old format has only five bits for the type, so its largest is 31. Type 34 needs the new
// format; masked, it would read as 2.
CMObjectType CMConfigHandle::getType() const {
  return isNewFormat() ? bytes_[6] : (bytes_[6] & kOldTypeMask);
}

int CMConfigHandle::isModelInherited() const {
  return isNewFormat() ? (bytes_[7] & kFlagModelInherited) != 0
                       : (bytes_[6] & kOldModelInherited) != 0;
}

// The old format has no bit for this, so such a handle is never temporary.
int CMConfigHandle::isTemporary() const {
  return isNewFormat() && (bytes_[7] & kFlagTemporary) != 0;
}

// An inherited mark on a type other than group or resource still answers kNotModelInherited,
// although isModelInherited is true. The unpacking getters then give the null handle, and
// exportKind falls back to kind 1.
CMConfigHandle::_TypeOfModelInherited CMConfigHandle::getTypeOfModelInherited() const {
  if (!isModelInherited()) return kNotModelInherited;
  switch (getType().getType()) {
    case CMObjectType::kResourceGroup:
      return kModelInheritedGroup;
    case CMObjectType::kResource:
      return hasBit7() ? kModelInheritedResourceInGroup : kModelInheritedResourceInDefined;
    default:
      return kNotModelInherited;
  }
}

CMConfigHandle CMConfigHandle::createPermanentHandle(const CMObjectType& type, unsigned long id) {
  return CMConfigHandle(type, static_cast<std::uint32_t>(id));
}

// The bytes are set directly because the constructor would choose the old format for a type of 0
// or less, and that format cannot carry the temporary flag.
CMConfigHandle CMConfigHandle::createTemporaryHandle(const CMObjectType& type, unsigned long id) {
  CMConfigHandle handle;
  handle.setId(static_cast<std::uint32_t>(id));
  handle.bytes_[6] = static_cast<std::uint8_t>(type.getType());
  handle.bytes_[7] = kFlagNewFormat | kFlagTemporary;
  return handle;
}

// Packs the system into bytes 4-5 and the group reference into bytes 2-3, leaving 0-1 zero: system
// 5 and reference 9 give 00 00 09 00 05 00. Only 16 bits of each identifier are stored, so larger
// ones do not survive the packing.
CMConfigHandle CMConfigHandle::createPrototypeInheritedGroupHandle(
    const CMConfigHandle& managedSystem, const CMConfigHandle& groupReference) {
  CMConfigHandle handle;
  handle.setHalf(4, static_cast<std::uint16_t>(managedSystem.getId()));
  handle.setHalf(2, static_cast<std::uint16_t>(groupReference.getId()));
  handle.bytes_[6] = CMObjectType::kResourceGroup | kOldModelInherited | kOldBit6;
  return handle;
}

CMConfigHandle CMConfigHandle::createPrototypeInheritedResourceHandle(
    const CMConfigHandle& managedSystem, const CMConfigHandle& group,
    const CMConfigHandle& resourceReference) {
  CMConfigHandle handle;
  // Without a system the parent is a defined group, whose identifier keeps all 32 bits in bytes
  // 0-3, and the resource reference moves to bytes 4-5. Bit 7 stays clear, which is how
  // getTypeOfModelInherited tells this layout from the next.
  if (managedSystem.isNull()) {
    handle.setId(group.getId());
    handle.setHalf(4, static_cast<std::uint16_t>(resourceReference.getId()));
    handle.bytes_[6] = CMObjectType::kResource | kOldModelInherited;
  } else {
    // System 5, group 9 and resource 12 give 0C 00 09 00 05 00. getGroupRefId later returns the
    // middle half as a model group reference, so `group` has to carry that reference's identifier
    // in its low 16 bits.
    handle.setHalf(4, static_cast<std::uint16_t>(managedSystem.getId()));
    handle.setHalf(2, static_cast<std::uint16_t>(group.getId()));
    handle.setHalf(0, static_cast<std::uint16_t>(resourceReference.getId()));
    handle.bytes_[6] = CMObjectType::kResource | kOldModelInherited | kOldBit7;
  }
  return handle;
}

// Bytes 4-5 hold a system in these two layouts only. Below a defined group they hold the resource
// reference, which must not be taken for a system.
CMConfigHandle CMConfigHandle::getManagedSystemHandle() const {
  _TypeOfModelInherited kind = getTypeOfModelInherited();
  if (kind != kModelInheritedGroup && kind != kModelInheritedResourceInGroup) return {};
  return createPermanentHandle(CMObjectType::kManagedSystem, getHalf(4));
}

// The type of the answer depends on the layout: a model group reference for the packed halves, but
// the defined resource group itself, with its full 32-bit identifier, in the third case.
CMConfigHandle CMConfigHandle::getGroupRefId() const {
  switch (getTypeOfModelInherited()) {
    case kModelInheritedGroup:
    case kModelInheritedResourceInGroup:
      return createPermanentHandle(CMObjectType::kModelGroupRef, getHalf(2));
    case kModelInheritedResourceInDefined:
      return createPermanentHandle(CMObjectType::kResourceGroup, getId());
    default:
      return {};
  }
}

CMConfigHandle CMConfigHandle::getResourceRefId() const {
  switch (getTypeOfModelInherited()) {
    case kModelInheritedResourceInGroup:
      return createPermanentHandle(CMObjectType::kModelResourceRef, getHalf(0));
    case kModelInheritedResourceInDefined:
      return createPermanentHandle(CMObjectType::kModelResourceRef, getHalf(4));
    default:
      return {};
  }
}

// Bytes go out in storage order, high digit first, so the identifier does not read as a number: a
// permanent handle of type 34 and id 1 is "0100000000002201".
char* CMConfigHandle::getExternChar(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return buf;
  if (len < kExternCharSize) {
    buf[0] = '\0';
    return buf;
  }
  for (int i = 0; i < kSize; ++i) {
    buf[2 * i] = kHexDigits[bytes_[i] >> 4];
    buf[2 * i + 1] = kHexDigits[bytes_[i] & 0x0F];
  }
  buf[2 * kSize] = '\0';
  return buf;
}

// The digits are gathered in a zeroed array first, so a short text is filled up on the right:
// "ABC" gives the bytes AB C0 and six zeros. A null text gives the null handle.
void CMConfigHandle::setFromExternChar(const char* text) {
  int digits[2 * kSize] = {};
  for (int i = 0; text != nullptr && i < 2 * kSize && text[i] != '\0'; ++i) digits[i] = hexDigit(text[i]);
  for (int i = 0; i < kSize; ++i) bytes_[i] = static_cast<unsigned char>(16 * digits[2 * i] + digits[2 * i + 1]);
}

// These numbers are part of the export text and differ from the enumeration:
// kModelInheritedResourceInGroup is 2 there but 4 here. Returning the enumeration value would make
// importChr unpack the wrong layout.
int CMConfigHandle::exportKind() const {
  if (!isModelInherited()) return 1;
  switch (getTypeOfModelInherited()) {
    case kModelInheritedGroup:
      return 2;
    case kModelInheritedResourceInGroup:
      return 4;
    case kModelInheritedResourceInDefined:
      return 3;
    default:
      // Only groups and resources have a packed layout. Writing the type as the kind
      // would give a text that importChr refuses; as kind 1 the inherited bit still
      // travels in the third number.
      return 1;
  }
}

void CMConfigHandle::exportChr(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return;
  char text[kExportCharSize];
  // The form is written whole before it is cut because writeExport checks no length. It needs at
  // most 34 characters, so the local buffer holds it. A cut text has lost its '>' and importChr
  // refuses it.
  const int used = static_cast<int>(writeExport(text) - text);
  const int cut = used < len - 1 ? used : len - 1;
  std::memcpy(buf, text, static_cast<std::size_t>(cut));
  buf[cut] = '\0';
}

char* CMConfigHandle::writeExport(char* out) const {
  const int type = getType().getType();
  // The conversion works on a copy, leaving this handle as it is. The nested call cannot come back
  // here, because the copy now carries the new-format flag.
  if (!isNewFormat() && isModelInherited() && type != CMObjectType::kResourceGroup &&
      type != CMObjectType::kResource) {
    // No packed layout exists for other types: export it as a plain new-format handle.
    CMConfigHandle converted(*this);
    converted.bytes_[7] |= kFlagNewFormat;
    char* const end = converted.writeExport(out);
    if (traceUnit().on(zebhost::kTraceDetail)) {
      zebhost::tracePrintf(kUnit, "Found an invalid handle to export - converted to %.*s", static_cast<int>(end - out),
                           out);
    }
    return end;
  }
  // Nearly every number is a single digit: only the ids take more.
  const auto put = [&out](std::uint32_t number) {
    if (number < 10) {
      *out++ = static_cast<char>('0' + number);
    } else {
      // Ten characters hold the largest 32-bit number, 4294967295, so the conversion cannot run
      // out of room.
      out = std::to_chars(out, out + 10, number).ptr;
    }
    *out++ = ';';
  };
  const int kind = exportKind();
  *out++ = '<';
  put(1);
  put(static_cast<std::uint32_t>(kind));
  // Flag bits 1 to 3 and type bits 5 to 7 carry the same three marks and fill the same fields in
  // both branches. A permanent handle of type 34 and id 7 is written "<1;1;34;0;0;0;7;>".
  if (isNewFormat()) {
    put(bytes_[6]);
    put((bytes_[7] >> 1) & 1);
    put((bytes_[7] >> 2) & 1);
    put((bytes_[7] >> 3) & 1);
  } else {
    put(bytes_[6] & kOldTypeMask);
    put((bytes_[6] >> 5) & 1);
    put((bytes_[6] >> 6) & 1);
    put((bytes_[6] >> 7) & 1);
  }
  // The order of these numbers must match the switch in importChr. Kind 4 for system 5, group 9
  // and resource 12 ends in "5;9;12;>".
  switch (kind) {
    case 1:
      put(getId());
      break;
    case 2:
      put(getHalf(4));
      put(getHalf(2));
      break;
    case 3:
      put(getId());
      put(getHalf(4));
      break;
    case 4:
      put(getHalf(4));
      put(getHalf(2));
      put(getHalf(0));
      break;
    default:
      break;
  }
  *out++ = '>';
  return out;
}

// The old content is cleared first, so a text refused early leaves the null handle. A wrong count
// of numbers is noticed only after the type byte is set, so callers must go by the result and not
// by the bytes.
int CMConfigHandle::importChr(const char* text) {
  std::memset(bytes_, 0, kSize);
  if (text == nullptr || text[0] != '<') return 0;

  // The fields between '<' and the first '>', split at ';' in one pass; an empty field
  // is no number. A text without the '>', or with more numbers than any handle has, is
  // no handle.
  static constexpr int kMaxNumbers = 9;
  std::int64_t n[kMaxNumbers] = {};
  int count = 0;
  for (const char* at = text + 1; *at != '>';) {
    if (*at == '\0') return 0;
    if (*at == ';') {
      ++at;
      continue;
    }
    // Checked before the store, so that a tenth number never lands past the end of the array.
    if (count == kMaxNumbers) return 0;
    n[count++] = readField(at);
    if (*at == ';') ++at;
  }
  // Seven is the shortest form: version, kind, type, three marks and one identifier.
  if (count < 7 || !inRange(n[0], 0, 1)) return 0;

  // Every number must fit its field: a cut one would read as another handle, whose
  // export no longer reads back to it. Identifiers take 32 bits either signed (as older
  // writers printed them) or not; the halves of packed handles 16 bits.
  const std::int64_t kind = n[1];
  const bool packed = kind >= 2 && kind <= 4;
  // Type 0 selects the old format, as in the constructor, and packed kinds select it whatever
  // their type.
  const bool newFormat = n[2] > 0 && !packed;
  if (!inRange(n[2], 0, newFormat ? 0xFF : kOldTypeMask)) return 0;
  for (int flag = 3; flag <= 5; ++flag) {
    if (!inRange(n[flag], 0, 1)) return 0;
  }
  const bool hasId = kind == 1 || kind == 3;
  for (int i = 6; i < count; ++i) {
    const bool fits = hasId && i == 6 ? inRange(n[i], INT32_MIN, UINT32_MAX) : inRange(n[i], 0, 0xFFFF);
    if (!fits) return 0;
  }
  if (newFormat) {
    bytes_[6] = static_cast<std::uint8_t>(n[2]);
    // The marks 1, 0, 1 give 0x01 + 0x02 + 0x08 = 0x0B.
    bytes_[7] = static_cast<std::uint8_t>(kFlagNewFormat | n[3] << 1 | n[4] << 2 | n[5] << 3);
  } else {
    // Prototype-inherited kinds go back to the packed old format, which is what the
    // unpacking operations and the next export read; a new-format copy would not
    // compare equal to the handle that was exported.
    bytes_[6] = static_cast<std::uint8_t>(n[2] | n[3] << 5 | n[4] << 6 | n[5] << 7);
  }
  switch (kind) {
    case 1:
      if (count != 7) return 0;
      // The cast brings both spellings of an identifier together: -1 and 4294967295 each store FF
      // FF FF FF.
      setId(static_cast<std::uint32_t>(n[6]));
      return 1;
    case 2:
      if (count != 8) return 0;
      setHalf(4, static_cast<std::uint16_t>(n[6]));
      setHalf(2, static_cast<std::uint16_t>(n[7]));
      return 1;
    case 3:
      if (count != 8) return 0;
      setId(static_cast<std::uint32_t>(n[6]));
      setHalf(4, static_cast<std::uint16_t>(n[7]));
      return 1;
    case 4:
      if (count != 9) return 0;
      setHalf(4, static_cast<std::uint16_t>(n[6]));
      setHalf(2, static_cast<std::uint16_t>(n[7]));
      setHalf(0, static_cast<std::uint16_t>(n[8]));
      return 1;
    default:
      return 0;
  }
}

void CMConfigHandle::dump(const char* label) const {
  if (isNull()) return;
  char hex[kExternCharSize];
  getExternChar(hex, sizeof hex);
  if (label != nullptr) {
    zebhost::tracePrintf(kUnit, "-----%s=%s------", label, hex);
  } else {
    zebhost::tracePrintf(kUnit, "-----Dump of Handle=%s------", hex);
  }
  auto truth = [](int value) { return value ? "True" : "False"; };
  zebhost::tracePrintf(kUnit, "  Format  = %s", isNewFormat() ? "New" : "Old");
  zebhost::tracePrintf(kUnit, "  Id      = %d(0x%x)", static_cast<int>(getId()), getId());
  zebhost::tracePrintf(kUnit, "  Type    = %d(0x%x)", getType().getType(),
                       static_cast<unsigned>(getType().getType()));
  zebhost::tracePrintf(kUnit, "  Temp    = %s", truth(isTemporary()));
  zebhost::tracePrintf(kUnit, "  ModelInh= %s", truth(isModelInherited()));
  char other[kExternCharSize];
  zebhost::tracePrintf(kUnit, "  MgSys   = %s", getManagedSystemHandle().getExternChar(other, sizeof other));
  CMConfigHandle resourceRef = getResourceRefId();
  if (!resourceRef.isNull()) {
    zebhost::tracePrintf(kUnit, "  ResRefID= %s", resourceRef.getExternChar(other, sizeof other));
  }
  // Indexed by the _TypeOfModelInherited value, so the order and number of the texts must follow
  // that enumeration.
  static constexpr const char* kKindNames[] = {
      "Not Model Inherited",
      "Prototype inherited resource group",
      "Prototype inherited resource with PIRG as a parent",
      "Prototype inherited resource with normal resource group as a parent",
  };
  zebhost::tracePrintf(kUnit, "  TypeModelInh= %s", kKindNames[getTypeOfModelInherited()]);
  zebhost::tracePrintf(kUnit, "-------------------------------------------");
}

CMCollectable* CMConfigHandle::newSpecies() const { return new CMConfigHandle(); }

CMCollectable* CMConfigHandle::copy() const { return new CMConfigHandle(*this); }

// Null and objects of another class answer 1, which also keeps the cast below valid. Between
// handles the order is that of operator<.
int CMConfigHandle::compareTo(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return 1;
  return std::memcmp(bytes_, static_cast<const CMConfigHandle*>(other)->bytes_, kSize);
}

// Folds the two four-byte halves together, so handles with equal bytes hash alike. Id 7 with type
// 34 in the new format gives 0x01220000 ^ 7 = 0x01220007.
unsigned CMConfigHandle::hash() const {
  std::uint32_t high = static_cast<std::uint32_t>(bytes_[4]) | static_cast<std::uint32_t>(bytes_[5]) << 8 |
                       static_cast<std::uint32_t>(bytes_[6]) << 16 | static_cast<std::uint32_t>(bytes_[7]) << 24;
  return getId() ^ high;
}

bool CMConfigHandle::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         *this == *static_cast<const CMConfigHandle*>(other);
}
