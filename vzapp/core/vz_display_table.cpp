// The display side of CMVZAttributes: the application's own attributes as display name
// and value text with their message ids, any other attribute as the command translator
// shows it, and both as message inserts.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "foundation/return_code.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_display_table {

constexpr const char* kTraceUnit = "VORCATTR";

// The kind decides which output a row fills: a kEnumerated value becomes a message id and its
// value text stays empty, while kText and kNumber values are both read as strings and become value
// text with no id.
enum ValueKind { kText, kEnumerated, kNumber };

// One attribute the table can name. The number is matched only after the attribute's application
// type has been checked, so it need not be unique across applications.
struct DisplayRow {
  short number;
  ValueKind kind;
  // Must not be 0: getCharAttribute takes a bad (set) name id as the sign that the table knew the
  // attribute, and a row with id 0 would fall through to the command translator.
  unsigned nameId;
  const char* name;
};

// The application's own attributes (and the few native ones it shows under a name of
// its own), by attribute number; the comment gives the keyword where it differs.
constexpr DisplayRow kDisplayRows[] = {
    {2813, kText, 0x841ADB, "AUTHORITY"},  // AUTH
    {2786, kText, 0x841AC3, "IGNPREFX"},
    {2794, kEnumerated, 0x841ABB, "VALRCVCH"},
    {2795, kEnumerated, 0x841ABA, "VALCHXMTQ"},
    {2815, kNumber, 0x841B94, "PLATTYPE"},  // MGSYSPLAT
    {2814, kNumber, 0x841B68, "VZCAPLVL"},
    {2793, kEnumerated, 0x841ABC, "VALNMQNAM"},
    {2792, kEnumerated, 0x841ABD, "VALPRQREF"},
    {2790, kEnumerated, 0x841ABF, "VALTARGQ"},
    {2791, kEnumerated, 0x841ABE, "VALQLXMTQ"},
    {2798, kEnumerated, 0x841AC8, "VZDEFPRES"},
    {2797, kEnumerated, 0x841AC9, "VALDFDLQ"},
    {2796, kEnumerated, 0x841AB9, "VALDFXMTQ"},
    {2789, kEnumerated, 0x841AC0, "VALRMTQ"},
    {2788, kEnumerated, 0x841AC1, "VALQRXMTQ"},
    {2785, kEnumerated, 0x841AC4, "VALSTCLSS"},
    {2787, kEnumerated, 0x841AC2, "VALTRIGPR"},
    {2782, kText, 0x841AD7, "VALCLUSREP"},
    {2779, kText, 0x841ADA, "VALCQCONFL"},
    {2780, kText, 0x841AD9, "VALCQRESID"},
    {2784, kEnumerated, 0x841AC5, "VALNMREF"},
    {2781, kText, 0x841AD8, "VALCQMCONN"},
    {2783, kEnumerated, 0x841AC6, "VALREPCLUS"},
    {2799, kEnumerated, 0x841AC7, "VALRESPRP"},
    {3569, kText, 0x841B90, "CFSTRUCT"},
    {3824, kText, 0x841A9D, "CHINITQ"},  // CHINTQ
    {3263, kText, 0x841AD4, "CLUSRESMGR"},
    {3262, kText, 0x841B93, "CQRQMGRS"},
    {3275, kEnumerated, 0x841ADC, "CLUSMGREP"},  // CLUSMGACN
    {3278, kText, 0x841AD3, "CLUSCNQMGR"},
    {3277, kText, 0x841AD6, "CLUSCQMDSC"},
    {3279, kEnumerated, 0x841AD2, "CLUSMGREP"},
    {3292, kText, 0x841ACE, "CLUSRCVNM"},
    {3291, kText, 0x841ACF, "CLUSRVPNM"},
    {3295, kText, 0x841ACB, "CLUSDSC"},  // CLUSDESC
    {3290, kText, 0x841AD0, "CLUSNMLNM"},
    {3289, kText, 0x841AD1, "CLUSNMPNM"},
    {3293, kText, 0x841ACD, "CLUSRCVGN"},  // CLUSRGNM
    {3811, kText, 0x841B8A, "CLUSSIGS"},
    {3807, kEnumerated, 0x841ADE, "CFGAUTH"},  // CONFGSEC
    {3818, kText, 0x841AA3, "DEFINI"},  // DEFINIFILE
    {3837, kEnumerated, 0x841A92, "DEFQMGR"},
    {3817, kNumber, 0x841AA4, "EXECONTROL"},  // EXECCTRL
    {3786, kEnumerated, 0x841AE0, "FORCEUSER"},
    {3813, kText, 0x841AA8, "HOMETERM"},
    {3819, kText, 0x841AA2, "LOGPATH"},
    {3799, kText, 0x841AE1, "VZQSERV"},  // VZSQSERV
    {3812, kText, 0x841ACA, "VZSSERV"},  // VZSSSERV
    {3782, kText, 0x841BB3, "VZVBUILD"},  // VZCBUILD
    {3783, kText, 0x841BB2, "VZVCMVC"},
    {3784, kText, 0x841BB1, "VZVVERS"},  // VZVVERSION
    {3829, kText, 0x841A98, "MYCONNAME"},
    {3785, kText, 0x841AFA, "PRINCIPLE"},
    {3787, kText, 0x841B8E, "QSGDEADQ"},
    {3838, kText, 0x841A91, "RMTATTACH"},
    {3834, kText, 0x841A95, "QMANALIAS"},  // REMATCQMA
    {3809, kText, 0x841ADF, "REPLYQ"},  // REPLYQPRFX
    {3808, kEnumerated, 0x841ADD, "DYNQUEUES"},  // SUPDYNQ
    {3814, kText, 0x841AA7, "NSKPROC"},
    {3790, kText, 0x841AB8, "TRIGMONQ"},
    {3815, kText, 0x841AA6, "VOLUME"},
    {3327, kText, 0x841AA9, "ATTQMGR"},  // ATCHQMGR
    {3318, kEnumerated, 0x841AB2, "BRLCONAU"},
    {3321, kEnumerated, 0x841AAF, "BRLAUTH"},
    {3319, kEnumerated, 0x841AB1, "BRLAURCV"},
    {3320, kEnumerated, 0x841AB0, "BRLAUSND"},
    {3324, kEnumerated, 0x841AAC, "BRLENCR"},
    {3322, kEnumerated, 0x841AAE, "BRLRECV"},
    {3323, kEnumerated, 0x841AAD, "BRLSEND"},
    {3325, kText, 0x841AAB, "BRLUXPN"},
    {3294, kEnumerated, 0x841ACC, "CLUSPROT"},  // CLUSDFPROT
    {3326, kEnumerated, 0x841AAA, "BRLENABLE"},
    {3826, kText, 0x841A9B, "PROTOGRP"},
    {3836, kEnumerated, 0x841A93, "AUTOCREATE"},
    {3839, kEnumerated, 0x841A90, "AUTOSTART"},
    {3825, kEnumerated, 0x841A9C, "AUTCHINIT"},
    {3830, kEnumerated, 0x841A97, "AUTOLISTEN"},
    {3791, kEnumerated, 0x841AB7, "AUTTRIGMON"},
    {3568, kEnumerated, 0x841B91, "CLUSDISP"},
    {3827, kEnumerated, 0x841A9A, "CONNPROT"},
    {3820, kNumber, 0x841AA1, "LOGSIZE"},
    {3822, kNumber, 0x841A9F, "LOGPRIM"},
    {3821, kNumber, 0x841AA0, "LOGSEC"},
    {3823, kEnumerated, 0x841A9E, "LOGTYPE"},
    {3828, kNumber, 0x841A99, "MYCONPORT"},  // MYCOMPORT
    {3833, kEnumerated, 0x841A96, "UNSUPPORTED"},  // NOPCF
    {3810, kEnumerated, 0x841B8B, "QMGRHMCO"},
    {3788, kEnumerated, 0x841B8D, "QSGIQG"},  // QIGQ
    {3835, kEnumerated, 0x841A94, "REMOTEQMGR"},
};
// The array takes its size from its rows, so this count catches a row lost or added by accident;
// change it together with the table.
static_assert(std::size(kDisplayRows) == 89);

// The message ids of the values of enumerated rows.
constexpr unsigned kSwitchCheck = 0x841B58, kSwitchSkip = 0x841B59, kSwitchInherit = 0x841B5A;
constexpr unsigned kYes = 0x841B5B, kNo = 0x841B5C;
constexpr unsigned kOn = 0x841B5D, kOff = 0x841B5E;

// Maps a stored value to the message id of its wording. The result 0 means there is no wording for
// this value, and callers then leave the value id at 0. The meaning of 0, 1 and 2 differs from
// group to group, so a new attribute has to join the group that stores its values the same way.
unsigned valueIdOf(short number, long value) {
  switch (number) {
    // 2786 is absent from this run of numbers; its row is plain text, so it needs no value id.
    case 2779: case 2780: case 2781: case 2782: case 2783: case 2784: case 2785:
    case 2787: case 2788: case 2789: case 2790: case 2791: case 2792: case 2793:
    case 2794: case 2795: case 2796: case 2797: case 2798: case 2799:
    case 3788:  // QIGQ
      return value == 1 ? kSwitchCheck : value == 2 ? kSwitchSkip : value == 3 ? kSwitchInherit : 0;
    case 3786:  // FORCEUSER
    case 3326:  // BRLENABLE
    case 3791:  // AUTTRIGMON
    case 3825:  // AUTCHINIT
    case 3830:  // AUTOLISTEN
    case 3833:  // NOPCF
    case 3835:  // REMOTEQMGR
    case 3836:  // AUTOCREATE
    case 3839:  // AUTOSTART
      // Here "no" is stored as 2, and 0 has no wording: AUTOSTART with 0 gives id 0, whereas
      // SUPDYNQ in the next group gives kNo for 0.
      return value == 1 ? kYes : value == 2 ? kNo : 0;
    case 3807:  // CONFGSEC
    case 3808:  // SUPDYNQ
    case 3810:  // QMGRHMCO
      return value == 1 ? kYes : value == 0 ? kNo : 0;
    case 3318:  // BRLCONAU
    case 3321:  // BRLAUTH
    case 3324:  // BRLENCR
      return value == 1 ? kOn : value == 0 ? kOff : 0;
    case 3319:  // BRLAURCV
    case 3320:  // BRLAUSND
    case 3322:  // BRLRECV
    case 3323:  // BRLSEND
      // The sense is reversed against the group above: a stored 1 shows as off and 0 as on, so
      // BRLRECV with 0 yields kOn while BRLAUTH with 0 yields kOff. Merging the two groups would
      // invert what is shown.
      return value == 1 ? kOff : value == 0 ? kOn : 0;
    case 3823:  // LOGTYPE
      return value == 1 ? 0x841B5F : value == 2 ? 0x841B60 : 0;
    case 3294:  // CLUSDFPROT
    case 3827:  // CONNPROT
      // The values are not contiguous: 5 has no wording and ends in the default, as does anything
      // outside 1 to 6.
      switch (value) {
        case 1: return 0x841B61;
        case 2: return 0x841B62;
        case 3: return 0x841B63;
        case 4: return 0x841B64;
        case 6: return 0x841B65;
        default: return 0;
      }
    case 3275:  // CLUSMGACN
      // Unlike the groups above, this one and CLUSMGREP have no "unknown" result: whatever is not
      // 1, be it 0 or 7, gets the second id.
      return value == 1 ? 0x841B69 : 0x841B6A;
    case 3279:  // CLUSMGREP
      return value == 1 ? 0x841B66 : 0x841B67;
    case 3568:  // CLUSDISP
      // Both known values share one message id, so the display does not tell 1 from 2.
      return value == 1 || value == 2 ? 0x841B9D : 0;
    default:
      return 0;
  }
}

// Finds the table row for an attribute, or null when the table does not cover it. The rows are not
// sorted by number, so the scan has to be linear, and the first match wins. The returned pointer
// refers to constant static data and stays valid.
const DisplayRow* findRow(const CMAttribute& attribute) {
  if (attribute.getAttrApplType() != cmvz::kApplicationId) return nullptr;
  const short number = attribute.getApplAttrKey();
  for (const DisplayRow& row : kDisplayRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Copies as much of the text as fits, always terminated; nothing without room.
void copyCut(char* buffer, int size, std::string_view text) {
  if (buffer == nullptr || size <= 0) return;
  // One byte is kept back for the terminator: "AUTHORITY" into a buffer of size 5 becomes "AUTH",
  // and size 1 leaves just the terminator.
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.data(), length, buffer);
  buffer[length] = '\0';
}

// A value that begins with "#" gets one more in front when the caller escapes it.
void copyValue(char* buffer, int size, std::string_view text, int escape) {
  if (escape && !text.empty() && text.front() == '#') {
    // The added "#" counts against the buffer, so the end of the value may be cut for it: "#12"
    // with size 4 is stored as "##1".
    copyCut(buffer, size, std::string("#").append(text));
  } else {
    copyCut(buffer, size, text);
  }
}

// Ids are optional outputs; a null pointer skips the store.
void set(CMReturnCode* id, unsigned value) {
  if (id != nullptr) *id = CMReturnCode(static_cast<int>(value));
}

}  // namespace vz_display_table

using namespace vz_display_table;

// Shows an attribute from the table alone. An attribute without a row leaves both texts empty and
// both ids 0, which is how a caller recognises that it must look elsewhere.
void CMVZAttributes::getExternalAttributeData(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                              int valueSize, CMReturnCode* nameId, CMReturnCode* valueId,
                                              int escape) {
  // Cleared before the lookup so that an early return never leaves the caller's old buffer content
  // or ids in place.
  copyCut(name, nameSize, "");
  copyCut(value, valueSize, "");
  set(nameId, 0);
  set(valueId, 0);
  const DisplayRow* row = findRow(attribute);
  if (row == nullptr) return;
  set(nameId, row->nameId);
  copyCut(name, nameSize, row->name);
  unsigned shownId = 0;
  std::string text;
  if (row->kind == kEnumerated) {
    int ok = 0;
    // With no value stored, getValue is not called and ok stays 0, so the value id remains 0
    // instead of being derived from the placeholder 0, which some groups would word as "no" or
    // "on".
    const long number = attribute.getCount() > 0 ? attribute.getValue(ok, 0) : 0;
    if (ok) shownId = valueIdOf(row->number, number);
    set(valueId, shownId);
  } else {
    if (attribute.getCount() > 0) attribute.getValue(text, 0);
    // The conversion comes before escaping, so the test for a leading "#" sees the text that is
    // really shown. The trace below takes this same text, uncut and without the extra "#".
    text = CMVZAttributes::shownValue(attribute.getAttrKey(), text);
    copyValue(value, valueSize, text, escape);
  }
  CMTraceLine(kTraceUnit, "Attribute id = " + std::to_string(row->nameId) + " name = " + row->name +
                              " Attribute value id = " + std::to_string(shownId) + " Attribute value = " + text);
}

// Tries the table first and falls back to the command translator. The table is consulted only if
// both id pointers are given, since an enumerated value can be returned only as an id; without
// them even the application's own attributes go to the translator.
void CMVZAttributes::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                      int valueSize, CMReturnCode* nameId, CMReturnCode* valueId, int escape) {
  if (nameId != nullptr && valueId != nullptr) {
    getExternalAttributeData(attribute, name, nameSize, value, valueSize, nameId, valueId, escape);
    if (nameId->bad()) return;
  }
  CMAttribute bare(attribute);
  // The translator is given the attribute number under application type 0; the change is made on a
  // copy, so the caller's attribute keeps its key.
  bare.setKey(CMAttributeKey(attribute.getApplAttrKey(), 0));
  CMVZTranslate translate;
  std::string_view keyword;
  std::string_view shown;
  translate.CMAttributeToText(bare, keyword, shown);
  // The secret test uses the original key, not the rewritten one. An empty value stays empty, so
  // the mask also tells that a value is set.
  if (CMVZAttributes::isSecretAttribute(attribute.getAttrKey()) && !shown.empty()) shown = CMVZAttributes::kSecretMask;
  // keyword and shown are views that own no text, so they are copied out while the translator and
  // the copied attribute are still alive.
  copyCut(name, nameSize, keyword);
  copyValue(value, valueSize, shown, escape);
}

// Builds two message inserts. Where an id was set, the insert is "%" and the id in decimal, so
// 0x841ADB becomes "%8657627"; otherwise it is the text itself. Name and value are decided
// separately: a text row gives an id for its name but plain text for its value.
void VZAttributes::getCharAttributeForErrorMsgSubstitution(const CMAttribute& attribute, std::string& name,
                                                           std::string& value) {
  // Longer texts are cut to 255 characters here, although the results are strings.
  char nameText[256];
  char valueText[256];
  CMReturnCode nameId;
  CMReturnCode valueId;
  CMVZAttributes::getCharAttribute(attribute, nameText, sizeof nameText, valueText, sizeof valueText, &nameId,
                                   &valueId, 0);
  name = nameId.bad() ? "%" + std::to_string(nameId.code()) : nameText;
  value = valueId.bad() ? "%" + std::to_string(valueId.code()) : valueText;
}
