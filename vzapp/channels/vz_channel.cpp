/*
 * Decides how a channel definition relates to the real channel: which attributes may exist there,
 * which differences count, which defaults apply and what is sent to the agent. Many of the rules
 * let the resource base answer first and then choose by attribute number, platform, capability
 * level and channel kind. Requests to create or change the real channel pass through
 * verifyActualAttr, which yields a corrected copy when the set needs one. In the other direction,
 * update and getResolvedAttributes turn the add-on's exit entries into flags, so that both sides
 * are compared in the same form. Capability levels are bit masks, and an unreported level has to
 * be told apart from a level that has the bits.
 */
#include "vzapp/channels/vz_channel.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/result_object.h"
#include "objectmodel/store_port.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel {

constexpr CMVZItemConstants kChannel{.number = cmvz::kChannel, .keyword = "CHANNEL", .nameAttribute = 3501,
                                     .maximumName = 20};
constexpr short kAttachedQueueManagerAttribute = 3327;  // ATCHQMGR
constexpr int kQueueManagerNameSize = 200;
constexpr int kChannelNameSize = 100;
constexpr int kResourceNameSize = 256;

// Attribute numbers the channel rules read.
constexpr short kChannelName = 3501;     // CHANNEL
constexpr short kTransportType = 1501;   // TRPTYPE
constexpr short kModeName = 3503;        // MODENAME
constexpr short kTPName = 3504;          // TPNAME
constexpr short kAutoStart = 1546;       // AUTOSTART
constexpr short kSSLClientAuth = 1568;   // SSLCAUTH
constexpr short kMCAUser = 3527;         // MCAUSER
constexpr short kEncryption = 3324;      // BRLENCR
constexpr short kConnectionAuth = 3318;  // BRLCONAU
constexpr short kChannelAction = 2735;   // the channel action of an application function

constexpr long kLU62 = 1;  // TRPTYPE LU62

// The remainder drops the application's multiple from a combined key, so the switch labels can be
// bare attribute numbers.
int numberOf(int key) { return key % CMResourceType::kApplicationFactor; }

// INT_MAX, the level of a queue manager that reports none, has every bit.
bool hasBit(int level, int bit) { return (level & bit) != 0; }

bool oneOf(int value, std::initializer_list<int> values) {
  for (const int v : values) {
    if (v == value) return true;
  }
  return false;
}

// The HP NonStop platform, where the LU 6.2 names and AUTOSTART have rules of their own.
constexpr int kNonStop = 13;

// The platforms where a real channel has the statistics, user and case rules below.
bool isUnixLike(int platform) { return oneOf(platform, {3, 993, 994, 995, 997, 998, 999}); }

// The first value as a number; 0 when it reads as none.
long numberIn(const CMAttribute& attribute) {
  // With no value, ok keeps its 0, so an empty attribute and an unreadable one both give 0. A
  // caller that must tell a stored 0 from a missing value has to check getCount itself.
  int ok = 0;
  const long value = attribute.getCount() > 0 ? attribute.getValue(ok, 0) : 0;
  return ok ? value : 0;
}

// Null is accepted, so a lookup result can be passed straight in. Null and an attribute without
// values both give an empty string and therefore compare as equal.
std::string textIn(const CMAttribute* attribute) {
  std::string text;
  if (attribute != nullptr && attribute->getCount() > 0) attribute->getValue(text, 0);
  return text;
}

// Folds A to Z alone, independent of locale; other bytes must match exactly. The size check comes
// first because the loop indexes b by the length of a.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The channel's row of the host's channel monitoring table: request 997 of the
// application, its columns and the attributes they fill.
constexpr int kMonitorRequest = 997;
// The three markers stand, in this order, for the origin node, the queue manager name and the
// channel name.
constexpr const char* kMonitorQuery =
    "SELECT CHSTATUS, CHINDOUBT, CHMSGS, CHRATE,                          CHBATCMP, CHSDAT_TIM, CHCURLUWID,"
    "                          CHCURMSGS, CHCURSEQNO, CHLSTLUWID,                          CHLSTSEQNO,  CHXMITQD,"
    " CHLM_DTTM                          FROM RLV.QMCHANS                          WHERE ORIGINNODE = ?"
    "                            AND QMNAME = ?                            AND CHNAME = ? ";
// The names here are the same thirteen as in the select list, so a column added to one has to be
// added to the other. getVZMonitorAttributes takes the count from the array itself.
constexpr CMVZMonitorColumn kMonitorColumns[] = {
    {3317, "CHSTATUS", 'I'},   {3316, "CHINDOUBT", 'I'},  {3315, "CHXMITQD", 'I'},   {3314, "CHMSGS", 'I'},
    {3313, "CHRATE", 'I'},     {3312, "CHBATCMP", 'I'},   {3311, "CHCURLUWID", 'C'}, {3310, "CHCURMSGS", 'I'},
    {3309, "CHCURSEQNO", 'I'}, {3308, "CHLM_DTTM", 'C'},  {3307, "CHLSTLUWID", 'C'}, {3306, "CHLSTSEQNO", 'I'},
    {3305, "CHSDAT_TIM", 'C'},
};

}  // namespace vz_channel

CMVZChannel::CMVZChannel(const CMVZResourceArgs& args) : CMVZResource(args, vz_channel::kChannel) {}

// Lets a kind pass its own item constants in place of the general channel's.
CMVZChannel::CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMVZResource(args, constants) {}

CMVZChannel::~CMVZChannel() = default;

int CMVZChannel::isConnectedTo(CMConfigItem* queueManager) const {
  using namespace vz_channel;
  if (queueManager == nullptr) return 0;
  // Held until the method returns, so the name comparison and the partner search see the queue
  // manager under one lock.
  CMItemHold hold(*queueManager, kLockShared);
  const short application = static_cast<short>(getApplicationId());
  const short kind = getResourceType().getResourceType();
  const bool sends = kind == cmvz::kSenderChannel || kind == cmvz::kServerChannel;
  // A matching attached name answers at once. A missing or different one does not settle the
  // question: the partner search below still runs.
  if (sends) {
    CMAttribute attached;
    if (getResolvedAttribute(attached, CMAttributeKey(kAttachedQueueManagerAttribute, application)) != 0 &&
        attached.getCount() > 0) {
      std::string name;
      attached.getValue(name, 0);
      if (name == queueManager->getNameText(kQueueManagerNameSize)) return 1;
    }
  }
  // For a server this gives receiver and requester; for a receiver, or a kind that does not send,
  // sender and server. The 2 passed to findResource is the length of this array and must change
  // with it.
  const CMResourceType partners[] = {
      CMResourceType(application, sends ? cmvz::kReceiverChannel : cmvz::kSenderChannel),
      CMResourceType(application, sends ? cmvz::kRequesterChannel : cmvz::kServerChannel)};
  const std::string name = getResourceNameText(kChannelNameSize);
  return queueManager->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), partners, 2, kLockShared,
                                    kLockWait) != nullptr
             ? 1
             : 0;
}

// Sets are searched by number and application together, so lookups of the channel's own attributes
// go through this key and not the bare number.
CMAttributeKey CMVZChannel::ownKey(short number) const {
  return CMAttributeKey(number, static_cast<short>(getApplicationId()));
}

// ---- The kind ----

int CMVZChannel::canAlter(const CMAttribute& attribute) const {
  // Compares the number alone, while the overload for a set looks for the full key with the
  // channel's application.
  return attribute.getApplAttrKey() == cmvz::kChannelTypeAttribute ? 0 : 1;
}

int CMVZChannel::canAlter(const CMAttributeSet& attributes) const {
  return attributes.findAttrKey(ownKey(cmvz::kChannelTypeAttribute)) != nullptr ? 0 : 1;
}

int CMVZChannel::attributesAreNull() const {
  const CMAttributeSet& own = getAttributeSet();
  // Keeps the emptiness test, the count and the lookup on the same state of the set.
  CMAttributeSetHold hold(own, kLockShared);
  if (own.isEmpty()) return 1;
  // One entry is not enough by itself: a single attribute other than CHLTYPE still counts as
  // content and gives 0.
  return own.entries() == 1 && own.findAttrKey(ownKey(cmvz::kChannelTypeAttribute)) != nullptr ? 1 : 0;
}

int CMVZChannel::isAttributeRevertable(const CMAttribute& attribute) {
  return attribute.getAttrKey() == ownKey(cmvz::kChannelTypeAttribute) ? 0 : 1;
}

void CMVZChannel::getRCAUpdateIdentifierAttributes(CMAttributeSet& attributes) {
  const CMAttributeSet& own = getAttributeSet();
  CMAttributeSetHold hold(own, kLockShared);
  if (const CMAttribute* kind = own.findAttrKey(ownKey(cmvz::kChannelTypeAttribute))) {
    // The caller's set gets its own copy, so it does not share an object with the channel's
    // attributes. Without a CHLTYPE nothing is added.
    attributes.insert(new CMAttribute(*kind));
  }
}

// ---- One name space ----

namespace vz_channel {

// The position in this array is the position callers receive from staticGetDupResourceTypes, and
// the count is derived from its size, so adding or moving an entry changes both.
constexpr short kDuplicateTypes[] = {cmvz::kSenderChannel,    cmvz::kServerChannel,
                                     cmvz::kReceiverChannel,  cmvz::kRequesterChannel,
                                     cmvz::kServerConnectionChannel, cmvz::kClientConnectionChannel};

// The range test relies on the numeric order of the kind constants: whatever number lies from
// sender to server connection shares names. The two cluster kinds are tested one by one.
bool sharesNames(int number) {
  return (number >= cmvz::kSenderChannel && number <= cmvz::kServerConnectionChannel) ||
         number == cmvz::kClusterSenderChannel || number == cmvz::kClusterReceiverChannel;
}

}  // namespace vz_channel

int CMVZChannel::getNumDupResourceTypes() const { return staticGetNumDupResourceTypes(); }

void CMVZChannel::getDupResourceTypes(CMResourceType* types, int count) const {
  staticGetDupResourceTypes(getApplicationId(), types, count);
}

int CMVZChannel::staticGetNumDupResourceTypes() { return static_cast<int>(std::size(vz_channel::kDuplicateTypes)); }

void CMVZChannel::staticGetDupResourceTypes(int applicationId, CMResourceType* types, int count) {
  if (types == nullptr) return;
  // Bounded by the caller's count and by the table. A count of 4 gets the first four types; a
  // count of 8 fills six entries and leaves the last two untouched.
  for (int i = 0; i < count && i < staticGetNumDupResourceTypes(); ++i) {
    types[i] = CMResourceType(static_cast<short>(applicationId), vz_channel::kDuplicateTypes[i]);
  }
}

int CMVZChannel::isSameNameSpace(const CMConfigItem& other) const {
  const CMResourceType type = other.getResourceType();
  if (type.getApplId() != cmvz::kApplicationId || !vz_channel::sharesNames(type.getResourceType())) return 0;
  // An object that is not a resource but carries a channel type has no disposition to compare, so
  // it shares the name space without exception.
  if (other.getType().getType() != CMObjectType::kResource) return 1;
  // If the cast fails, the other item is taken as kQMgr and cannot qualify for the exception
  // below. Two GROUP or two COPY channels do not qualify either and still collide.
  const auto* resource = dynamic_cast<const CMVZResource*>(&other);
  const int theirs = resource != nullptr ? resource->getQSGDisp() : kQMgr;
  const int mine = getQSGDisp();
  // A GROUP channel and its COPY channels share a name by design.
  return (mine == kGroup && theirs == kCopy) || (mine == kCopy && theirs == kGroup) ? 0 : 1;
}

// ---- The real channel ----

int CMVZChannel::canExistInActual(int key) const {
  namespace local = vz_channel;
  // The base has a veto: what it rules out is not reconsidered by the cases below.
  if (CMVZResource::canExistInActual(key) == 0) return 0;
  const int platform = getPlatform(*this);
  const int level = getVZCapabilitiesLevel(*this);
  // An unreported level is INT_MAX and would pass any bit test. Cases that demand a capability
  // therefore also ask for reported, while those that need a bit to be absent, such as CONVERT,
  // accept an unreported level explicitly.
  const bool reported = level != INT_MAX;
  const int kind = getResourceType().getResourceType();
  const int number = local::numberOf(key);
  // The add-on's attributes are settled before the switch, whatever the platform, level or kind.
  // ATCHQMGR, 3327, lies just past the range and has its own case.
  if (number >= 3318 && number <= 3326) return isBrellinSupported() ? 1 : 0;
  switch (number) {
    case 122:  // MONCHL
      return reported && local::hasBit(level, 0x1000) && kind != cmvz::kClientConnectionChannel ? 1 : 0;
    case 129:  // STATCHL
      return reported && local::hasBit(level, 0x1000) &&
                     local::oneOf(platform, {3, 4, 11, 993, 994, 995, 997, 998}) &&
                     kind != cmvz::kClientConnectionChannel
                 ? 1
                 : 0;
    case 1515:  // CONVERT
      return !reported || !local::hasBit(level, 0x08) ? 1 : 0;
    case 1517:  // MCATYPE
      // These platforms need no capability bit. 996 has to be named here because isUnixLike does
      // not include it.
      if (local::oneOf(platform, {2, 11, 996})) return 1;
      // There is no check for a reported level here: INT_MAX passes the bit test, and the platform
      // then decides.
      return local::hasBit(level, 0x20) &&
                     (local::isUnixLike(platform) || platform == 4 ||
                      (platform == kBrandoc && getResourceType() == CMResourceType(4112)))
                 ? 1
                 : 0;
    case 1544:  // MRRTY
    case 1545:  // MRTMR
    case 3534:  // MREXIT
    case 3535:  // MRDATA
      // The two branches read different bits in opposite senses. At level 0x1010 the answer is 1
      // for kBrandoc, which needs 0x1000, and 0 elsewhere, where 0x10 must be absent.
      if (platform == kBrandoc) return local::hasBit(level, 0x1000) ? 1 : 0;
      return !reported || !local::hasBit(level, 0x10) ? 1 : 0;
    case local::kAutoStart: {
      if (platform != local::kNonStop) return 0;
      // The answer depends on another attribute: the resolved or default TRPTYPE must be LU 6.2. A
      // change of the transport can thus change whether AUTOSTART may exist.
      CMAttribute transport(ownKey(local::kTransportType));
      return getResolvedAttributeOrDefault(transport, transport.getAttrKey()) && !transport.isNull() &&
                     local::numberIn(transport) == local::kLU62
                 ? 1
                 : 0;
    }
    case 1562:  // NPMSPEED
      return reported && (local::hasBit(level, 0x10) || local::hasBit(level, 0x02)) ? 1 : 0;
    case 1563:  // HBINT
    case 1564:  // BATCHINT
      // Bit 0x02 is enough on any platform, bit 0x20 on HP NonStop alone. A level of 0x20 thus
      // gives 1 there and 0 elsewhere.
      return reported && ((platform == local::kNonStop && local::hasBit(level, 0x20)) || local::hasBit(level, 0x02))
                 ? 1
                 : 0;
    case 1565:  // NETPRTY
      return reported && local::hasBit(level, 0x20) ? 1 : 0;
    case 1566:  // KAINT
    case 1567:  // BATCHHB
    case 3520:  // LOCLADDR
    case 3544:  // SSLCIPH
    case 3545:  // SSLPEER
      return reported && local::hasBit(level, 0x200) ? 1 : 0;
    case local::kSSLClientAuth:
      return reported && local::hasBit(level, 0x200) &&
                     local::oneOf(platform, {1, 3, 4, 5, 11, 993, 994, 995, 997, 998}) &&
                     local::oneOf(kind, {10, 11, 12, 13, 16})
                 ? 1
                 : 0;
    case 1575:  // COMPHDR
    case 1576:  // COMPMSG
      return 0;
    case 1577:  // CLWLRANK
    case 1578:  // CLWLPRTY
    case 1579:  // CLWLWGHT
      return reported && local::hasBit(level, 0x1000) &&
                     (kind == cmvz::kClusterSenderChannel || kind == cmvz::kClusterReceiverChannel)
                 ? 1
                 : 0;
    case local::kAttachedQueueManagerAttribute:
      // ATCHQMGR belongs to the definition; isConnectedTo uses it to find the other end.
      return 0;
    case 3507:  // MCANAME
      return local::oneOf(kind, {9, 10, 12, 15}) ? 1 : 0;
    case 3517:  // USERID
    case 3518:  // PASSWORD
      return platform == 2 || platform == local::kNonStop || local::isUnixLike(platform) ? 1 : 0;
    default:
      // A number without a case rests on the base's yes alone, so a new attribute with platform or
      // level limits needs a case here.
      return 1;
  }
}

int CMVZChannel::canBeSetInActual(int key) const {
  if (CMVZResource::canBeSetInActual(key) == 0) return 0;
  const int number = vz_channel::numberOf(key);
  return number == cmvz::kChannelTypeAttribute || number == vz_channel::kChannelName ? 0 : 1;
}

// Returns 0 to excuse a difference and 1 to let it stand. The cases are exceptions; whatever they
// do not cover ends at 1.
int CMVZChannel::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                              const CMAttribute* actual, int kind) {
  namespace local = vz_channel;
  if (key.getAttrApplType() != getApplicationId()) return 1;
  const short number = key.getApplAttrKey();
  // The authority list is judged as every object's: the principal the real system adds
  // by itself is no difference.
  if (number == cmvz::kAuthorizationAttribute) {
    return CMVZResource::shouldBeTreatedAsDiscrepancy(key, defined, actual, kind);
  }
  // An attribute without values is treated like a null pointer, so both forms of absence follow
  // the same path below.
  const bool hasDefined = defined != nullptr && defined->getCount() > 0;
  const bool hasActual = actual != nullptr && actual->getCount() > 0;
  switch (number) {
    case local::kAutoStart: {
      if (getPlatform(*this) != local::kNonStop) return 1;
      // The real channel reports nothing where the definition says it does not start.
      const std::string definedText = local::textIn(hasDefined ? defined : nullptr).substr(0, 20);
      // The first character decides. Defined 0 with nothing real gives 0; defined 1 with nothing
      // real, or defined 0 with any real value, gives 1.
      return !definedText.empty() && definedText.front() == '0' && local::textIn(hasActual ? actual : nullptr).empty()
                 ? 0
                 : 1;
    }
    case local::kSSLClientAuth:
      // OPTIONAL defined is what a real channel without the check reports as REQUIRED's
      // absence; a real channel that reports nothing shows a difference.
      return hasDefined && hasActual && local::numberIn(*defined) == 2 && local::numberIn(*actual) == 0 ? 0 : 1;
    case local::kModeName:
    case local::kTPName:
      // Matches verifyActualAttr, which off HP NonStop takes these two names out of what is sent
      // for a transport other than LU 6.2.
      return getPlatform(*this) != local::kNonStop ? 0 : 1;
    case local::kMCAUser: {
      const int platform = getPlatform(*this);
      // On these platforms the case of the user matters, so the difference stands. Elsewhere App1
      // and APP1 are the same user, and a user missing on one side equals an empty one.
      if (local::isUnixLike(platform)) return 1;
      return local::equalIgnoringCase(local::textIn(hasDefined ? defined : nullptr),
                                      local::textIn(hasActual ? actual : nullptr))
                 ? 0
                 : 1;
    }
    default:
      break;
  }
  if (number >= 3318 && number <= 3324 && hasDefined != hasActual) {
    // A flag at its default on one side only is the same setting.
    CMAttribute fallback(key);
    // Exactly one side has a value at this point, so the pointer chosen next is not null. With a
    // default of 0, a defined 0 against nothing real is excused and a defined 1 is not. Two
    // differing values skip this block and remain a difference.
    getDefaultAttribute(fallback);
    const CMAttribute* given = hasDefined ? defined : actual;
    CMAttribute compared(*given);
    return fallback.getCount() > 0 && compared == fallback ? 0 : 1;
  }
  return 1;
}

void CMVZChannel::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_channel;
  CMVZResource::getDefaultAttribute(attribute);
  // A value from the base is kept, and another application's attribute is left alone. An attribute
  // with no case below stays empty, which shouldBeTreatedAsDiscrepancy reads as having no default.
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  // Clears first, so the attribute ends with this single value.
  auto number = [&attribute](long value) {
    attribute.clearValues();
    attribute.setValue(value);
  };
  const int kind = getResourceType().getResourceType();
  switch (attribute.getApplAttrKey()) {
    case 122:  // MONCHL
    case 129:  // STATCHL
      // -3 is written QMGR: the channel takes the queue manager's setting.
      if (local::hasBit(getVZCapabilitiesLevel(*this), 0x1000) && kind != cmvz::kClientConnectionChannel) number(-3);
      break;
    case 1502:  // BATCHSZ
      number(50);
      break;
    case 1503:  // DISCINT
      number(6000);
      break;
    case 1504:  // SHORTTMR
      number(60);
      break;
    case 1505:  // SHORTRTY
    case 1544:  // MRRTY
      number(10);
      break;
    case 1506:  // LONGTMR
      number(1200);
      break;
    case 1507:  // LONGRTY
    case 1509:  // SEQWRAP
      number(999999999);
      break;
    case 1508:  // PUTAUT
    case 1517:  // MCATYPE
      number(1);
      break;
    case 1510:  // MAXMSGL
      // 4 * 1024 * 1024, that is 4 MB.
      number(4194304);
      break;
    case 1515:  // CONVERT
    case 1564:  // BATCHINT
      number(0);
      break;
    case 1545:  // MRTMR
      number(1000);
      break;
    case local::kAutoStart:
      // Asks for the platform alone; the LU 6.2 condition is applied in canExistInActual.
      if (getPlatform(*this) == local::kNonStop) number(0);
      break;
    case 1562:  // NPMSPEED
      number(2);
      break;
    case 1563:  // HBINT
      number(300);
      break;
    case 1566:  // KAINT: AUTO
      if (local::hasBit(getVZCapabilitiesLevel(*this), 0x200)) number(-1);
      break;
    case 1567:  // BATCHHB
    case local::kSSLClientAuth:
      if (local::hasBit(getVZCapabilitiesLevel(*this), 0x200)) number(0);
      break;
    case 1575:  // COMPHDR
    case 1576:  // COMPMSG
    case 1577:  // CLWLRANK
    case 1578:  // CLWLPRTY
      if (local::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) number(0);
      break;
    case 1579:  // CLWLWGHT
      // Stricter than the rank and priority above: the weight has a default on the two cluster
      // kinds alone.
      if (local::hasBit(getVZCapabilitiesLevel(*this), 0x1000) &&
          (kind == cmvz::kClusterSenderChannel || kind == cmvz::kClusterReceiverChannel)) {
        number(50);
      }
      break;
    case 2784:  // VALNMREF
    case 2794:  // VALRCVCH
    case 2795:  // VALCHXMTQ
    case 2799:  // VALRESPRP
      number(3);  // the enclosing queue manager's setting
      break;
    case 3318:
    case 3319:
    case 3320:
    case 3321:
    case 3322:
    case 3323:
    case local::kEncryption:
      // The baseline for the one-sided comparison in shouldBeTreatedAsDiscrepancy, which covers
      // the same numbers, 3318 to 3324.
      number(0);
      break;
    default:
      break;
  }
}

// The given set is never modified: a copy is made at the first correction and reused by the next.
// Null means that the caller should go on with the set it already has, or that it passed null.
CMAttributeSet* CMVZChannel::verifyActualAttr(const CMAttributeSet* attributes) const {
  namespace local = vz_channel;
  if (attributes == nullptr) return nullptr;
  std::unique_ptr<CMAttributeSet> copy;
  if (isBrellinSupported() && isAnyBrellinAttribute(attributes)) {
    copy = std::make_unique<CMAttributeSet>(*attributes);
    // Completing the set has to come before the conversion. A change may hold a single flag, and
    // the exit and data entries are built from the add-on's attributes taken together.
    updateBrellinAttributes(2, *copy);
    verifyBrellinAttributes(0, copy.get());
  }
  const int platform = getPlatform(*this);
  // With no known platform the names are left in, as on HP NonStop.
  if (platform != kNoPlatform && platform != local::kNonStop) {
    const CMAttribute* transport = attributes->findAttrKey(ownKey(local::kTransportType));
    const bool mode = attributes->findAttrKey(ownKey(local::kModeName)) != nullptr;
    const bool program = attributes->findAttrKey(ownKey(local::kTPName)) != nullptr;
    if (transport != nullptr || mode || program) {
      // A transport in the set wins over the resolved one, as it is about to take effect. For
      // TRPTYPE 2 with a MODENAME the name is dropped; for TRPTYPE 1 it stays. If nothing
      // resolves, the type remains 0 and the names are dropped too.
      long type = 0;
      if (transport != nullptr) {
        type = local::numberIn(*transport);
      } else {
        CMAttribute resolved(ownKey(local::kTransportType));
        if (getResolvedAttributeOrDefault(resolved, resolved.getAttrKey())) type = local::numberIn(resolved);
      }
      // Only an LU 6.2 channel has a mode and a transaction program; the real system
      // refuses them on any other transport.
      if (type != local::kLU62 && (mode || program)) {
        // The add-on step may already have made the copy; replacing it would lose its corrections.
        if (!copy) copy = std::make_unique<CMAttributeSet>(*attributes);
        if (mode) copy->removeAndDestroy(ownKey(local::kModeName));
        if (program) copy->removeAndDestroy(ownKey(local::kTPName));
      }
    }
  }
  return copy.release();
}

int CMVZChannel::createActual(CMRCUpdateSet& set, int audit) {
  CMAttributeSet resolved;
  // A creation is checked on everything that resolves or has a default, not just on the channel's
  // own attributes.
  getResolvedAttributesOrDefaults(resolved);
  const std::unique_ptr<CMAttributeSet> copy(verifyActualAttr(&resolved));
  // The base builds the request when nothing was corrected. The rest of the method builds the same
  // kind of request itself, because it has to carry the corrected set.
  if (!copy) return CMVZResource::createActual(set, audit);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMItemHold hold(*this, kLockShared);
  char name[vz_channel::kResourceNameSize] = {};
  getResourceName(name, sizeof name);
  CMAuditLogRecord* record = nullptr;
  // All three conditions are needed; otherwise the request goes out with a null record.
  if (audit && shouldBeAudited() && configuration->store().hasAuditLog()) {
    record = new CMAuditLogRecord(CMAuditLogRecord::kActualCreated, this);
  }
  CMActualPort& actuals = configuration->actuals();
  actuals.requestSets().insert(set, actuals.createResourceUpdate(CMRequestSetPort::kCreate, getHandle(),
                                                                 getRCAResourceType(), getParentHandle(), copy.get(),
                                                                 name, record, nullptr));
  // Marked once the request is in the update set; the earlier return for a missing configuration
  // leaves the mark alone.
  setUpdatePending(1);
  return 1;
}

int CMVZChannel::updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set, CMAuditLogRecord* audit) {
  const std::unique_ptr<CMAttributeSet> copy(verifyActualAttr(&changes));
  // The copy is owned by this method and lives until the base call has returned, so the reference
  // passed on stays valid throughout.
  return CMVZResource::updateActual(copy ? *copy : changes, set, audit);
}

unsigned CMVZChannel::update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                             RCMStatus* status, const unsigned* version) {
  // Forwards to the longer virtual form, so a kind that overrides that one is reached from both.
  return update(errors, type, actual, set, status, version, nullptr);
}

unsigned CMVZChannel::update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                             RCMStatus* status, const unsigned* version, int* alternate) {
  if (actual != nullptr) {
    // The real channel's add-on exits compare as the flags the definition holds.
    CMAttributeSet& real = const_cast<CMConfigItem*>(actual)->getAttributeSet();
    // The real channel's set is rewritten in place despite the const parameter, hence the
    // exclusive lock. The block ends before the base call, so the lock is released before the
    // comparison starts, and the set stays converted afterwards.
    CMAttributeSetHold hold(real, kLockExclusive);
    verifyBrellinAttributes(1, &real);
  }
  return CMVZResource::update(errors, type, actual, set, status, version, alternate);
}

void CMVZChannel::getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms, CMAttributeKey key) const {
  CMVZResource::getResolvedAttributes(attributes, parms, key);
  // A result of one attribute or none is returned as resolved, without conversion, so a request
  // for a single key does not get flags derived from exit lists.
  if (attributes.entries() > 1) verifyBrellinAttributes(1, &attributes);
}

unsigned CMVZChannel::setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) {
  const unsigned code = CMVZResource::setAttribute(attribute, last, validate, text);
  // The follow-up needs a successful first write of exactly 1 to this channel's encryption flag.
  // Setting encryption to 0 leaves the connection authentication as it is.
  if (code != 0 || attribute.getAttrApplType() != getApplicationId() ||
      attribute.getApplAttrKey() != vz_channel::kEncryption || vz_channel::numberIn(attribute) != 1) {
    return code;
  }
  // Encryption by the add-on always goes with an authenticated connection.
  CMAttribute authenticated(ownKey(vz_channel::kConnectionAuth));
  authenticated.setValue(1L);
  // Calls the base directly, without validation, and does not come back through this override. The
  // code returned is then that of this second write.
  return CMVZResource::setAttribute(authenticated, last, 0, text);
}

unsigned CMVZChannel::getVZMonitorAttributes(CMAttributeSet& attributes) {
  namespace local = vz_channel;
  // This return and the next give 0 and leave the set untouched, so having nothing to monitor
  // counts as success.
  if (getResourceType().getResourceType() == cmvz::kClientConnectionChannel) return 0;
  if (queueManager() == nullptr) return 0;
  return readMonitorValues(*this, local::kMonitorRequest, local::kMonitorQuery, local::kMonitorColumns,
                           static_cast<int>(std::size(local::kMonitorColumns)), attributes);
}

unsigned CMVZChannel::executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors) {
  long action = 0;
  {
    // The lock covers the reading of the action alone and is gone before the checks and the call
    // to the agent.
    CMAttributeSetHold hold(request, kLockShared);
    const CMAttribute* asked = request.findAttrKey(ownKey(vz_channel::kChannelAction));
    int ok = 0;
    if (asked != nullptr && asked->getCount() > 0) action = asked->getValue(ok, 0);
    // A missing, empty or unreadable action becomes 0 and so falls to the base below, like any
    // number outside 1 to 3.
    if (!ok) action = 0;
  }
  if (action < 1 || action > 3) return CMVZResource::executeApplicationSpecific(request, errors);
  CMSubstitutionText text;
  CMAttributeSet results;
  // As every change of a real object: the session must be one of the application's and
  // may change the real channel; nothing is sent otherwise.
  unsigned result = cmrc::wideIfBare(isSessionAffinityOK(nullptr, &text));
  if (result == 0) {
    result = cmrc::wideIfBare(isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 0, nullptr,
                                                   CMAuthorizationRequest::kGranularityItem, 1, &text));
  }
  if (result == 0) {
    // Only a refusal's inserts are reported; what the checks wrote when they passed is not.
    text = CMSubstitutionText();
    CMDefErrorSet localErrors;
    result = cmrc::wideIfBare(performActionOnActual(localErrors, static_cast<int>(action), request, results, nullptr));
    // A reported error outranks the returned code, even a 0. The first entry alone decides: a
    // CMDefError gives its error type, another result object its return code. Its inserts are
    // copied because localErrors ends with this block.
    if (!localErrors.isEmpty()) {
      const CMResultObject* first = localErrors.at(0);
      const auto* error = dynamic_cast<const CMDefError*>(first);
      result = cmrc::wideIfBare(error != nullptr ? error->getErrorType() : first->getReturnCode());
      if (const CMSubstitutionText* inserts = first->getSubText()) text = *inserts;
    }
  }
  // Built for refusals and failures as well as successes, so the caller finds one outcome in
  // errors whichever step ended the action.
  auto* outcome = new CMApplFunctionResult(this, results, CMReturnCode(result), 0);
  outcome->setSubText(text);
  errors.insert(outcome);
  if (result == 0) {
    CMConfigurationPorts* configuration = getConfiguration();
    // A failed or refused action leaves no audit record; the result handed back does not depend on
    // the writing of one.
    if (configuration != nullptr && shouldBeAudited() && configuration->store().hasAuditLog()) {
      configuration->store().writeAuditRecord(CMVZAuditLogRecord(this, static_cast<int>(action), nullptr));
    }
  }
  return result;
}
