/*
 * Builds the queue objects of a queue manager and decides what a queue may hold, what it takes by
 * default and which definitions are reported as wrong. The shared constructor presets the queue's
 * kind in its own attributes; the methods after it keep that kind from being altered, reverted or
 * counted as a setting. Validation enters at validateObject, which runs the rules shared by local
 * and model queues and then the rules of the queue's own kind. These rules read the attribute set
 * they are handed, find other objects through the queue manager under shared locks, and report by
 * adding to the error set. They change no attribute.
 */
#include "vzapp/objects/vz_queue.h"

#include <cctype>
#include <climits>
#include <iterator>
#include <optional>
#include <string>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_queue {

// The rows of the class table, one per queue class. The kind is preset by the queue's
// own constructor, not the resource base's (see there).
constexpr CMVZItemConstants kQueue{.number = cmvz::kQueue, .keyword = "QUEUE", .nameAttribute = 2016};
// The rows of the four kinds share keyword and name attribute with the general row above. A kind
// therefore cannot be told from its keyword; only the number, the two object names and the
// `possible` list tell the rows apart.
constexpr CMVZItemConstants kLocalQueue{.number = cmvz::kLocalQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.LOCAL.QUEUE", .newObject = "NEW_QLOCAL",
                                        .nameAttribute = 2016, .possible = cmvz::kLocalQueueList};
constexpr CMVZItemConstants kAliasQueue{.number = cmvz::kAliasQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.ALIAS.QUEUE", .newObject = "NEW_QALIAS",
                                        .nameAttribute = 2016, .possible = cmvz::kAliasQueueList};
constexpr CMVZItemConstants kRemoteQueue{.number = cmvz::kRemoteQueue, .keyword = "QUEUE",
                                         .defaultObject = "SYSTEM.DEFAULT.REMOTE.QUEUE", .newObject = "NEW_QREMOTE",
                                         .nameAttribute = 2016, .possible = cmvz::kRemoteQueueList};
constexpr CMVZItemConstants kModelQueue{.number = cmvz::kModelQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.MODEL.QUEUE", .newObject = "NEW_QMODEL",
                                        .nameAttribute = 2016, .possible = cmvz::kModelQueueList};

// Attribute numbers of a queue that the rules here read.
constexpr short kDefinitionType = 7;  // DEFTYPE
constexpr short kUsage = 12;          // USAGE
constexpr short kMaxMessageLength = 13;  // MAXMSGL (of the queue manager too)
constexpr short kTrigger = 24;        // TRIGGER
constexpr short kDepthHigh = 40;      // QDEPTHHI
constexpr short kDepthLow = 41;       // QDEPTHLO
constexpr short kIndexType = 57;      // INDXTYPE
constexpr short kTargetQueue = 2002;  // TARGQ
constexpr short kInitiationQueue = 2008;  // INITQ
constexpr short kProcess = 2012;      // PROCESS
constexpr short kQueueName = 2016;    // QUEUE
constexpr short kRemoteQueueManager = 2017;  // RQMNAME
constexpr short kRemoteName = 2018;   // RNAME
constexpr short kTriggerData = 2023;  // TRIGDATA
constexpr short kTransmissionQueue = 2024;  // XMITQ
constexpr short kDefaultTransmissionQueue = 2025;  // DEFXMITQ of the queue manager
constexpr short kCluster = 2029;      // CLUSTER
constexpr short kClusterNamelist = 2030;  // CLUSNL
constexpr short kChannelTransmissionQueue = 3505;  // XMITQ of a channel
constexpr short kCFStructure = 3569;  // CFSTRUCT
constexpr short kQSGDisposition = 3570;  // QSGDISP
constexpr short kStorageClass = 3583;  // STGCLASS
constexpr short kPageSet = 4077;      // PSID

// Validation switches.
constexpr short kStorageClassSwitch = 2785;   // VALSTCLSS
constexpr short kTriggerSwitch = 2787;        // VALTRIGPR
constexpr short kRemoteXmitqSwitch = 2788;    // VALQRXMTQ
constexpr short kRemoteQueueSwitch = 2789;    // VALRMTQ
constexpr short kTargetQueueSwitch = 2790;    // VALTARGQ
constexpr short kLocalXmitqSwitch = 2791;     // VALQLXMTQ
constexpr short kValueSwitch = 2799;          // VALRESPRP

constexpr long kTransmissionUsage = 1;  // USAGE XMITQ
constexpr long kPermanentDynamic = 2;   // DEFTYPE PERMDYN
constexpr long kMessageToken = 4;       // INDXTYPE MSGTOKEN
// This is 63 times 1024. The check in CMVZLocalQueue::validateKind is strictly greater, so 64512
// itself passes and 64513 is reported.
constexpr long kSharedQueueLimit = 64512;  // the longest message a shared queue holds
constexpr int kViewDiscrepancies = 3;   // the comparison kind that only shows differences

// Lookups cut names as a buffer of this size would.
constexpr int kNameSize = 100;
// textIn keeps one character less than the size it is given, so this size allows 29 characters of
// a storage class name and kNameSize allows 99 of other names.
constexpr int kStorageClassNameSize = 30;

constexpr unsigned kDepthHighBelowLow = 0x8419AC;
constexpr unsigned kMessageLengthAboveManager = 0x841997;
constexpr unsigned kNoSuchProcess = 0x841991;
constexpr unsigned kNoSuchTriggerChannel = 0x841A05;
constexpr unsigned kInitiationQueueIsItself = 0x841993;
constexpr unsigned kNoSuchInitiationQueue = 0x8419A9;
constexpr unsigned kInitiationQueueNotNormal = 0x8419AA;
constexpr unsigned kNoSuchStorageClass = 0x8419E9;
constexpr unsigned kNoSenderChannel = 0x841994;
constexpr unsigned kTransmissionQueueInCluster = 0x841A07;
constexpr unsigned kSharedMessageToken = 0x841A1D;
constexpr unsigned kSharedWithoutStructure = 0x841940;
constexpr unsigned kSharedMessageTooLong = 0x841A1E;
constexpr unsigned kNoSuchTarget = 0x84199B;
constexpr unsigned kNoSuchTransmissionQueue = 0x841995;
constexpr unsigned kNotATransmissionQueue = 0x841996;
constexpr unsigned kNoQueueNamedLikeManager = 0x841999;
constexpr unsigned kQueueNamedLikeManagerNotXmitq = 0x84199A;
constexpr unsigned kNoRemoteQueueManager = 0x841998;

// A local queue's row of the host's queue monitoring table: request 998 of the
// application, its columns and the attributes they fill.
constexpr int kMonitorRequest = 998;
// The three markers are bound in the order node, queue manager, queue. The eleven columns selected
// here are the same eleven as in kMonitorColumns but in another order, so a position in one list
// says nothing about the other, and a new column belongs in both.
constexpr const char* kMonitorQuery =
    "SELECT MSGSPUT, MSGSREAD, MSGSBROWSD, INSIZEAVG,                          QTOPENS, QCURDEP, QPCTFULL,"
    "                          OUTSIZEAVG, AVGVZTIME, AVGAPPTIME,                          CURROPEXCL"
    "                          FROM RLV.QMQUEUES                          WHERE ORIGINNODE = ?"
    "                            AND QMNAME = ?                            AND QNAME = ? ";
constexpr CMVZMonitorColumn kMonitorColumns[] = {
    {3582, "QTOPENS", 'I'},   {3581, "CURROPEXCL", 'I'}, {3580, "QCURDEP", 'I'},   {3579, "QPCTFULL", 'I'},
    {3578, "MSGSPUT", 'I'},   {3577, "MSGSREAD", 'I'},   {3576, "MSGSBROWSD", 'I'}, {3575, "INSIZEAVG", 'I'},
    {3574, "OUTSIZEAVG", 'I'}, {3573, "AVGVZTIME", 'I'}, {3572, "AVGAPPTIME", 'I'},
};

// The authority the middleware grants on a new queue.
constexpr const char* kDefaultAuthorization = "vzm,G,1967102";

// The remainder drops the application part of a combined key, so that canExistInActual and
// canBeSetInActual can switch on the plain attribute number.
int numberOf(int key) { return key % CMResourceType::kApplicationFactor; }

// INT_MAX, the level of a queue manager that reports none, has every bit.
bool hasBit(int level, int bit) { return (level & bit) != 0; }

// Holds only as long as the four kinds are numbered in one unbroken run from kLocalQueue to
// kModelQueue. staticGetNumDupResourceTypes and staticGetDupResourceTypes build on the same run.
bool isQueueNumber(int number) { return number >= cmvz::kLocalQueue && number <= cmvz::kModelQueue; }

CMAttributeKey key(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }

// The attribute of the set when it is there with a value; null otherwise.
const CMAttribute* given(const CMAttributeSet& set, short number) {
  // The result points into the set and belongs to it, so it may be used only while the attribute
  // stays there. Absent and null look the same to the caller.
  const CMAttribute* attribute = set.findAttrKey(key(number));
  return attribute != nullptr && !attribute->isNull() ? attribute : nullptr;
}

// Owns the collectables of a list for a scope.
struct OwnedList {
  // The entries are deleted one by one through CMCollectable when the scope ends, on early returns
  // too. Whatever is put in here must come from new and have no other owner.
  CMCollection list;
  OwnedList() = default;
  // A copy would hold the same pointers, and both destructors would delete them.
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ~OwnedList() {
    for (CMCollectable* entry : list) delete entry;
  }
};

// The first value as a number; 0 when it reads as none.
long numberIn(const CMAttribute& attribute) {
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  // An unreadable value thus counts as the zero setting: a USAGE that cannot be read makes a
  // normal queue.
  return ok ? value : 0;
}

// The first value, cut as a buffer of `size` bytes would hold it.
std::string textIn(const CMAttribute& attribute, int size) {
  std::string text;
  attribute.getValue(text, 0);
  // One place of the size is kept for a terminator: size 30 leaves 29 characters, and INT_MAX in
  // effect cuts nothing. The size must be at least 1, because 0 would give -1, which becomes the
  // largest size_t and switches the cut off.
  if (text.size() > static_cast<std::size_t>(size - 1)) text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

// The queue's USAGE, resolved or default; a queue without one is a normal queue.
long usageOf(const CMConfigItem& queue) {
  // Takes no lock itself. For a queue that came out of a lookup, use lockedUsageOf.
  CMAttribute usage(key(kUsage));
  if (!queue.getResolvedAttributeOrDefault(usage, key(kUsage)) || usage.isNull()) return 0;
  return numberIn(usage);
}

// A local queue of the queue manager, found by name; null when there is none.
CMConfigItem* findLocalQueue(CMQueueManager& system, const std::string& name) {
  // The lookup is limited to this one type. An alias, remote or model queue of the same name is
  // not found, and the callers then report the name as missing.
  const CMResourceType type(cmvz::kApplicationId, cmvz::kLocalQueue);
  return system.findResource(name.c_str(), CMObjectType(CMObjectType::kResource), &type, 1, kLockShared, kLockWait);
}

// USAGE of a queue found by a lookup, read under its lock.
long lockedUsageOf(const CMConfigItem& queue) {
  // The hold covers just this read. What goes back is a plain number, so nothing refers into the
  // queue once the lock is gone.
  CMItemHold hold(queue, kLockShared);
  return usageOf(queue);
}

}  // namespace vz_queue

// Sets no kind, unlike the constructor below that the four kinds use.
CMVZQueue::CMVZQueue(const CMVZResourceArgs& args) : CMVZResource(args, vz_queue::kQueue) {}

// The kind gets in by one of two ways, chosen by the handle. Without a handle it is put straight
// into the own attributes, and only if none is there; with a handle it goes through setAttribute,
// which can lead to a store.
CMVZQueue::CMVZQueue(const CMVZResourceArgs& args, const CMVZItemConstants& constants, int kind)
    : CMVZResource(args, constants) {
  // Set here, where the store that ends the change already asks this class whether the
  // queue has attributes of its own: a queue a prototype describes but for its kind is
  // then not stored.
  CMAttribute type(cmvz::kTypeAttribute, cmvz::kApplicationId);
  type.setValue(static_cast<long>(kind));
  if (getHandle().isNull()) {
    // A real queue as its agent reported it has no record to store: the kind it reported
    // stands, else it is preset.
    CMAttributeSet& own = getAttributeSet();
    // Exclusive, because the look for an existing kind and the insert of a new one have to be one
    // step.
    CMAttributeSetHold hold(own, kLockExclusive);
    if (own.findAttrKey(type.getAttrKey()) == nullptr) own.insert(new CMAttribute(type));
    return;
  }
  // While this constructor runs, virtual calls end at CMVZQueue and not yet at the derived kind.
  // That is enough here, since attributesAreNull is overridden at this level. From the resource
  // base's constructor the same call would reach the base version, which does not know that a lone
  // kind counts as nothing.
  setAttribute(type, 1, 0, nullptr);
}

// Row and kind are passed separately and nothing compares them, so each of these four constructors
// has to pair the two constants of the same queue kind.
CMVZLocalQueue::CMVZLocalQueue(const CMVZResourceArgs& args)
    : CMVZQueue(args, vz_queue::kLocalQueue, cmvz::kLocalKind) {}
CMVZAliasQueue::CMVZAliasQueue(const CMVZResourceArgs& args)
    : CMVZQueue(args, vz_queue::kAliasQueue, cmvz::kAliasKind) {}
CMVZRemoteQueue::CMVZRemoteQueue(const CMVZResourceArgs& args)
    : CMVZQueue(args, vz_queue::kRemoteQueue, cmvz::kRemoteKind) {}
CMVZModelQueue::CMVZModelQueue(const CMVZResourceArgs& args)
    : CMVZQueue(args, vz_queue::kModelQueue, cmvz::kModelKind) {}

// ---- The kind ----

int CMVZQueue::canAlter(const CMAttribute& attribute) const {
  // The value is not looked at: even an attribute that repeats the present kind is refused.
  return attribute.getApplAttrKey() == cmvz::kTypeAttribute ? 0 : 1;
}

// One kind attribute in the set refuses the whole set, however many alterable attributes come with
// it.
int CMVZQueue::canAlter(const CMAttributeSet& attributes) const {
  const CMAttributeKey type(cmvz::kTypeAttribute, static_cast<short>(getApplicationId()));
  return attributes.findAttrKey(type) != nullptr ? 0 : 1;
}

// Treats the preset kind as no setting. An empty set and a set with just the kind both give 1; the
// kind together with one more attribute, say MAXDEPTH, makes two entries and gives 0. Dropping the
// second case would make each freshly constructed queue look as if it had settings of its own.
int CMVZQueue::attributesAreNull() const {
  const CMAttributeSet& own = getAttributeSet();
  CMAttributeSetHold hold(own, kLockShared);
  if (own.isEmpty()) return 1;
  const CMAttributeKey type(cmvz::kTypeAttribute, static_cast<short>(getApplicationId()));
  return own.entries() == 1 && own.findAttrKey(type) != nullptr ? 1 : 0;
}

// The kind is set once, during construction. If a revert removed it, none of the methods here
// would put it back.
int CMVZQueue::isAttributeRevertable(const CMAttribute& attribute) {
  const CMAttributeKey type(cmvz::kTypeAttribute, static_cast<short>(getApplicationId()));
  return attribute.getAttrKey() == type ? 0 : 1;
}

void CMVZQueue::getRCAUpdateIdentifierAttributes(CMAttributeSet& attributes) {
  const CMAttributeSet& own = getAttributeSet();
  CMAttributeSetHold hold(own, kLockShared);
  const CMAttributeKey type(cmvz::kTypeAttribute, static_cast<short>(getApplicationId()));
  // The caller gets a copy made under the lock, as the original stays in this queue's set and may
  // change once the hold ends. A queue without a kind of its own adds nothing.
  if (const CMAttribute* kind = own.findAttrKey(type)) attributes.insert(new CMAttribute(*kind));
}

// ---- One name space for the four kinds ----

int CMVZQueue::getNumDupResourceTypes() const { return staticGetNumDupResourceTypes(); }

void CMVZQueue::getDupResourceTypes(CMResourceType* types, int count) const {
  staticGetDupResourceTypes(getApplicationId(), types, count);
}

// Both ends of the run count, hence the 1 added: four types.
int CMVZQueue::staticGetNumDupResourceTypes() { return cmvz::kModelQueue - cmvz::kLocalQueue + 1; }

// Writes the smaller of `count` and four entries, in number order starting with the local queue.
// With a count of 2 the first two types are written; with a count of 6 the last two places stay
// untouched. The queue's own type is among the four.
void CMVZQueue::staticGetDupResourceTypes(int applicationId, CMResourceType* types, int count) {
  if (types == nullptr) return;
  for (int i = 0; i < count && i < staticGetNumDupResourceTypes(); ++i) {
    types[i] = CMResourceType(static_cast<short>(applicationId), static_cast<short>(cmvz::kLocalQueue + i));
  }
}

// Tells whether two items may not carry the same name. Queues of different kinds clash, as do two
// GROUP queues or a GROUP queue and one that belongs to its queue manager alone; only a GROUP and
// COPY pair gives 0. Items of another application or of a type that is no queue never clash.
int CMVZQueue::isSameNameSpace(const CMConfigItem& other) const {
  const CMResourceType type = other.getResourceType();
  if (type.getApplId() != getApplicationId() || !vz_queue::isQueueNumber(type.getResourceType())) return 0;
  // An item that is no resource has no disposition to compare, so its queue type alone decides.
  if (other.getType().getType() != CMObjectType::kResource) return 1;
  const auto* resource = dynamic_cast<const CMVZResource*>(&other);
  // A resource that is not a CMVZResource cannot be asked and counts as belonging to its queue
  // manager only, which makes it clash.
  const int theirs = resource != nullptr ? resource->getQSGDisp() : kQMgr;
  const int mine = getQSGDisp();
  // A GROUP queue and its COPY queues share a name by design.
  return (mine == kGroup && theirs == kCopy) || (mine == kCopy && theirs == kGroup) ? 0 : 1;
}

// ---- The real queue ----

int CMVZQueue::canExistInActual(int key) const {
  namespace local = vz_queue;
  // The base can only refuse. Its yes still has to pass the cases below, and a number they do not
  // list exists everywhere.
  if (CMVZResource::canExistInActual(key) == 0) return 0;
  // Most attributes exist everywhere. The platform, level and kind are read only for the
  // few that depend on them: finding the queue manager is the dearest step of a check.
  const auto platform = [this] { return getPlatform(*this); };
  // Lambdas, so that the lookup happens only in the cases that call them.
  const auto level = [this] { return getVZCapabilitiesLevel(*this); };
  const auto kind = [this] { return getResourceType().getResourceType(); };
  // An unreported level is INT_MAX and passes hasBit for each bit used here. This stricter test
  // turns it into a no: DISTL, INDXTYPE and DEFBIND exist only where the level is known, whereas
  // the cases with plain hasBit, such as CLWLRANK, give an unreported level the benefit of the
  // doubt.
  const auto knownWithBit = [](int l, int bit) { return l != INT_MAX && local::hasBit(l, bit); };
  switch (local::numberOf(key)) {
    case 8:     // HARDENBO
    case 22:    // BOTHRESH
    case 2019:  // BOQNAME
      // The level matters on kKestrin only; on other platforms the first half is already true and
      // the level is not read.
      return platform() != kKestrin || local::hasBit(level(), 0x2) ? 1 : 0;
    case 34:  // DISTL
      return knownWithBit(level(), 0x4) ? 1 : 0;
    case 45: {  // SCOPE
      const int p = platform();
      return p != kKestrin && p != kBrandoc ? 1 : 0;
    }
    case 57:  // INDXTYPE
      return knownWithBit(level(), 0x1) ? 1 : 0;
    case 61:  // DEFBIND
      return knownWithBit(level(), 0x20) ? 1 : 0;
    case 78: {  // NPMCLASS
      const int p = platform();
      const int l = level();
      // An unreported level is refused before the bits are tested, since INT_MAX would pass both
      // tests below.
      if (p == kBrandoc || l == INT_MAX) return 0;
      // Bit 0x800 is asked first and leaves the answer to the platform; 0x1000 counts only without
      // it. On kUnix a level of 0x800 or of 0x1000 gives 1, and a level with neither bit gives 0.
      if (local::hasBit(l, 0x800)) return p != kNSK && p != kKestrin ? 1 : 0;
      return local::hasBit(l, 0x1000) ? 1 : 0;
    }
    case 95:  // CLWLRANK
    case 96: {  // CLWLPRTY
      // Bit and kind must both fit: with the bit set, local, remote and alias queues have these
      // two attributes and a model queue does not.
      if (!local::hasBit(level(), 0x1000)) return 0;
      const int k = kind();
      return k == cmvz::kLocalQueue || k == cmvz::kRemoteQueue || k == cmvz::kAliasQueue ? 1 : 0;
    }
    case 98:  // CLWLUSEQ
      return local::hasBit(level(), 0x1000) && kind() == cmvz::kLocalQueue ? 1 : 0;
    case 123: {  // MONQ
      if (!local::hasBit(level(), 0x1000)) return 0;
      const int k = kind();
      return k == cmvz::kLocalQueue || k == cmvz::kModelQueue ? 1 : 0;
    }
    case 128: {  // STATQ
      if (!local::hasBit(level(), 0x1000)) return 0;
      const int p = platform();
      return p == kUnix || p == kKestrin || p == kWindowsNT ? 1 : 0;
    }
    case 134:  // ACCTQ
      return local::hasBit(level(), 0x1000) ? 1 : 0;
    case local::kStorageClass:
      return platform() == kBrandoc ? 1 : 0;
    default:
      return 1;
  }
}

int CMVZQueue::canBeSetInActual(int key) const {
  namespace local = vz_queue;
  // As in canExistInActual, a no from the base is final.
  if (CMVZResource::canBeSetInActual(key) == 0) return 0;
  switch (local::numberOf(key)) {
    case local::kDefinitionType:
      // On a local queue DEFTYPE can be read, as isDynamic does, but only a model queue's
      // definition may set it.
      return getResourceType().getResourceType() == cmvz::kModelQueue ? 1 : 0;
    case cmvz::kTypeAttribute:
    case local::kQueueName:
      // Kind and name say which real queue is meant, so they are not settings to be changed on it.
      return 0;
    case local::kStorageClass: {
      if (getPlatform(*this) != kBrandoc) return 0;
      // Only a class the definition really names: a blank one would reset the real queue.
      const CMAttributeKey stgclass(local::kStorageClass, static_cast<short>(getApplicationId()));
      CMAttribute value(stgclass);
      // Asks for the resolved value without falling back on a default, unlike usageOf: a storage
      // class that comes from nowhere but the default is not sent.
      if (!getResolvedAttribute(value, stgclass) || value.getCount() == 0) return 0;
      const std::string text = local::textIn(value, INT_MAX);
      // Only the first character is tested, so a name that starts with a space counts as blank.
      return !text.empty() && text.front() != ' ' ? 1 : 0;
    }
    default:
      return 1;
  }
}

// A differing page set is hidden only in the comparison that shows differences. For other
// comparison kinds it still counts, and a no from the base stands for each attribute.
int CMVZQueue::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                            const CMAttribute* actual, int kind) {
  if (CMVZResource::shouldBeTreatedAsDiscrepancy(key, defined, actual, kind) == 0) return 0;
  const CMAttributeKey pageSet(vz_queue::kPageSet, static_cast<short>(getApplicationId()));
  return key == pageSet && kind == vz_queue::kViewDiscrepancies ? 0 : 1;
}

// ---- Fixed defaults ----

void CMVZQueue::getDefaultAttribute(CMAttribute& attribute) const {
  CMVZResource::getDefaultAttribute(attribute);
  // A value filled in by the base wins over the table below. Attributes of other applications are
  // left alone, because the numbers in the switch mean something only for this one.
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  auto number = [&attribute](long value) {
    // Cleared first so that the attribute ends up with exactly one value.
    attribute.clearValues();
    attribute.setValue(value);
  };
  auto text = [&attribute](const std::string& value) {
    attribute.clearValues();
    attribute.setValue(value);
  };
  switch (attribute.getApplAttrKey()) {
    case 4:  // DEFSOPT: EXCL on the mainframe platform, else SHARED
      number(getPlatform(*this) == kBrandoc ? 4 : 2);
      break;
    case 5:   // DEFPSIST
    case 6:   // DEFPRTY
    case 8:   // HARDENBO
    case 9:   // GET
    case 10:  // PUT
    case vz_queue::kUsage:
    case 16:  // MSGDLVSQ
    case 22:  // BOTHRESH
    case vz_queue::kTrigger:
    case 26:  // TRIGMPRI
    case 34:  // DISTL
    case 43:  // QDPHIEV
    case 44:  // QDPLOEV
    case 46:  // QSVCIEV
    case vz_queue::kIndexType:
    case 61:  // DEFBIND
    case 78:  // NPMCLASS
      number(0);
      break;
    case vz_queue::kMaxMessageLength:
      // Four times 1024 times 1024 bytes, far above the limit that applies to a shared queue.
      number(4194304);
      break;
    case 15:  // MAXDEPTH
      number(5000);
      break;
    case 21:  // RETINTVL
    case 54:  // QSVCINT
      number(999999999);
      break;
    case 28:  // TRIGTYPE
    case 29:  // TRIGDPTH
    case 42:  // QDPMAXEV
    case 45:  // SCOPE
      number(1);
      break;
    case vz_queue::kDepthHigh:
      // With 80 here and 40 for QDEPTHLO the defaults satisfy validateQueue, which reports a high
      // mark below the low one.
      number(80);
      break;
    case vz_queue::kDepthLow:
      number(40);
      break;
    case 95:  // CLWLRANK
    case 96:  // CLWLPRTY
      // Where the level lacks the bit the attribute is left without a value, so the caller sees
      // that there is no default, which is not the same as a default of 0.
      if (vz_queue::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) number(0);
      break;
    // -3 is written QMGR: the queue takes the queue manager's setting.
    case 98:   // CLWLUSEQ
    case 128:  // STATQ
      if (vz_queue::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) number(-3);
      break;
    case 134:  // ACCTQ
      if (getPlatform(*this) == kBrandoc && vz_queue::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) number(-3);
      break;
    case 2784:  // VALNMREF
    case vz_queue::kStorageClassSwitch:
    case vz_queue::kTriggerSwitch:
    case vz_queue::kRemoteXmitqSwitch:
    case vz_queue::kRemoteQueueSwitch:
    case vz_queue::kTargetQueueSwitch:
    case vz_queue::kLocalXmitqSwitch:
    case vz_queue::kValueSwitch:
      number(3);  // the enclosing queue manager's setting
      break;
    case cmvz::kAuthorizationAttribute: {
      std::string authority = vz_queue::kDefaultAuthorization;
      // Principals on that platform are written in capitals.
      if (getPlatform(*this) == kNSK) {
        // toupper is defined only for unsigned char values and EOF, hence the inner cast. Digits
        // and commas are unchanged: vzm,G,1967102 becomes VZM,G,1967102.
        for (char& c : authority) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      text(authority);
      break;
    }
    case vz_queue::kStorageClass:
      if (getPlatform(*this) == kBrandoc) text("DEFAULT");
      break;
    default:
      break;
  }
}

// The copies are touched only after the real queue was updated from its definition or deleted. The
// result is 1 whatever became of them, so a copy that could not be deleted or created shows only
// in `errors`.
int CMVZQueue::postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) {
  return postUpdateWithQSGCopies(kind, attributes, errors);
}

// ---- Validation ----

void CMVZQueue::addError(CMDefErrorSet& errors, unsigned code, const CMAttribute* named, const char* insert,
                         CMDefError::_Severity severity) const {
  // The number tells the error how many insert texts follow, so it has to be 0 when there is none.
  const int inserts = insert != nullptr ? 1 : 0;
  if (named != nullptr) {
    errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, *named, severity, CMResourceType(0),
                                 CMObjectType(0), inserts, insert));
  } else {
    errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, nullptr, severity, CMResourceType(0),
                                 CMObjectType(0), inserts, insert));
  }
}

// The severity reaches only the rules of the kind; the shared rules run the same whatever it is.
void CMVZQueue::validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) {
  validateQueue(errors, set);
  validateKind(errors, set, severity);
}

// Empty on purpose of the call above: a kind without rules of its own falls back to this, while
// local, alias and remote queues replace it.
void CMVZQueue::validateKind(CMDefErrorSet&, const CMAttributeSet&, CMDefError::_Severity) {}

void CMVZQueue::validateQueue(CMDefErrorSet& errors, const CMAttributeSet& set) {
  namespace local = vz_queue;
  const int kind = getResourceType().getResourceType();
  // The depth, length, trigger and storage class rules below apply only to queues that hold
  // messages or serve as the pattern for such queues.
  if (kind != cmvz::kLocalQueue && kind != cmvz::kModelQueue) return;
  CMQueueManager* system = queueManager();
  if (OKToValidateAttribute(*this, local::kValueSwitch, &set)) {
    const CMAttribute* high = local::given(set, local::kDepthHigh);
    const CMAttribute* low = local::given(set, local::kDepthLow);
    const long highValue = high != nullptr ? local::numberIn(*high) : 0;
    const long lowValue = low != nullptr ? local::numberIn(*low) : 0;
    // A missing mark counts as 0. QDEPTHLO 40 without a QDEPTHHI is therefore reported with the
    // insert 0, while QDEPTHHI 80 without a QDEPTHLO passes. Equal marks pass too.
    if (highValue < lowValue) {
      // Stands in when the set has no QDEPTHHI, so that the error still names the attribute it is
      // about.
      const CMAttribute named(local::key(local::kDepthHigh));
      addError(errors, local::kDepthHighBelowLow, high != nullptr ? high : &named, std::to_string(highValue).c_str());
    }
    if (system != nullptr) {
      CMAttribute limit(local::key(local::kMaxMessageLength));
      const CMAttribute* length = local::given(set, local::kMaxMessageLength);
      // The queue manager's own MAXMSGL is the ceiling, and a length equal to it passes. Without a
      // limit or without a length in the set there is nothing to compare and nothing is reported.
      if (system->getResolvedAttributeOrDefault(limit, limit.getAttrKey()) && !limit.isNull() && length != nullptr &&
          local::numberIn(*length) > local::numberIn(limit)) {
        addError(errors, local::kMessageLengthAboveManager, length, std::to_string(local::numberIn(*length)).c_str());
      }
    }
  }
  // The test for TRIGGER is a precondition of validateTriggering, which uses the attribute without
  // checking for null.
  if (OKToValidateAttribute(*this, local::kTriggerSwitch, &set) && local::given(set, local::kTrigger) != nullptr) {
    validateTriggering(errors, set);
  }
  if (OKToValidateAttribute(*this, local::kStorageClassSwitch, &set) && getPlatform(*this) == kBrandoc &&
      system != nullptr) {
    if (const CMAttribute* stgclass = local::given(set, local::kStorageClass)) {
      const std::string name = local::textIn(*stgclass, local::kStorageClassNameSize);
      const CMResourceType type(cmvz::kApplicationId, cmvz::kStorageClass);
      // Held over the lookup, which goes through the queue manager's children.
      CMItemHold hold(*system, kLockShared);
      if (system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), &type, 1, kLockShared,
                               kLockWait) == nullptr) {
        addError(errors, local::kNoSuchStorageClass, stgclass, name.c_str());
      }
    }
  }
}

void CMVZQueue::validateTriggering(CMDefErrorSet& errors, const CMAttributeSet& set) {
  namespace local = vz_queue;
  CMQueueManager* system = queueManager();
  // The lookups below read the queue manager's children.
  std::optional<CMItemHold> systemHold;
  // Optional because there may be no queue manager. Once taken, the lock lasts until the method
  // returns and so covers the process, channel and initiation queue lookups alike.
  if (system != nullptr) systemHold.emplace(*system, kLockShared);
  // The rules below concern a queue whose triggering is switched on; with any value but 1 a wrong
  // PROCESS or INITQ goes unreported.
  if (local::numberIn(*local::given(set, local::kTrigger)) != 1) return;
  if (const CMAttribute* process = local::given(set, local::kProcess)) {
    if (system != nullptr) {
      const std::string name = local::textIn(*process, local::kNameSize);
      const CMResourceType type(cmvz::kApplicationId, cmvz::kProcess);
      if (system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), &type, 1, kLockShared,
                               kLockWait) == nullptr) {
        addError(errors, local::kNoSuchProcess, process, name.c_str());
      }
    }
  } else {
    // Without a process, a transmission queue's trigger starts the channel its TRIGDATA
    // names, where the level knows that.
    const int level = getVZCapabilitiesLevel(*this);
    const CMAttribute* usage = local::given(set, local::kUsage);
    // Two separate grounds: a transmission queue at a level with bit 0x4, or any usage on the
    // mainframe platform at a level with bit 0x200. An unreported level has both bits, so there
    // only usage and platform decide.
    const bool startsChannel = (usage != nullptr && local::numberIn(*usage) == local::kTransmissionUsage &&
                                local::hasBit(level, 0x4)) ||
                               (local::hasBit(level, 0x200) && getPlatform(*this) == kBrandoc);
    const CMAttribute* data = local::given(set, local::kTriggerData);
    if (startsChannel && data != nullptr && system != nullptr) {
      const std::string name = local::textIn(*data, local::kNameSize);
      // A channel of any of these eight types will do, the name alone is checked. The count in the
      // call comes from the array, so a type added here is searched for without further change.
      const CMResourceType channels[] = {
          CMResourceType(cmvz::kApplicationId, cmvz::kSenderChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kServerChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kReceiverChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kRequesterChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kServerConnectionChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kClusterSenderChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kClusterReceiverChannel),
          CMResourceType(cmvz::kApplicationId, cmvz::kClientConnectionChannel),
      };
      if (system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), channels,
                               static_cast<int>(std::size(channels)), kLockShared, kLockWait) == nullptr) {
        addError(errors, local::kNoSuchTriggerChannel, data, name.c_str());
      }
    }
  }
  const CMAttribute* initiation = local::given(set, local::kInitiationQueue);
  const CMAttribute* own = local::given(set, local::kQueueName);
  // A missing INITQ is no error here. The queue's own name must come from the set too, since the
  // comparison below needs it.
  if (initiation == nullptr || system == nullptr || own == nullptr) return;
  const std::string initq = local::textIn(*initiation, local::kNameSize);
  const CMConfigItem* found = local::findLocalQueue(*system, initq);
  const std::string name = local::textIn(*own, local::kNameSize);
  // This does not end the checks. A queue T with INITQ T that is not yet found as a local queue
  // gets two errors, this one and the one for a missing initiation queue; once it is found as a
  // normal queue only this one remains.
  if (!name.empty() && !initq.empty() && name == initq) {
    addError(errors, local::kInitiationQueueIsItself, initiation, name.c_str());
  }
  if (found == nullptr) {
    addError(errors, local::kNoSuchInitiationQueue, initiation, initq.c_str());
  } else if (local::lockedUsageOf(*found) != 0) {
    // Messages that start programs need a normal queue, USAGE 0; a transmission queue of that name
    // exists but cannot serve.
    addError(errors, local::kInitiationQueueNotNormal, initiation, initq.c_str());
  }
}

// ---- Local queue ----

int CMVZLocalQueue::findSenderChannel(CMConfigItem* item, void* context) {
  // The callback of the walk in validateKind, with the SenderSearch passed through as an untyped
  // pointer. It gives 1 only for a match and leaves the channel in `found`, which is what the
  // caller looks at afterwards.
  auto* search = static_cast<SenderSearch*>(context);
  if (item == nullptr || search == nullptr) return 0;
  const CMResourceType type = item->getResourceType();
  // Only sender and server channels take messages from a transmission queue, so other channels are
  // passed over before their attributes are read.
  if (type.getApplId() != search->applicationId ||
      (type.getResourceType() != cmvz::kSenderChannel && type.getResourceType() != cmvz::kServerChannel)) {
    return 0;
  }
  const CMAttributeKey xmitq(vz_queue::kChannelTransmissionQueue, static_cast<short>(search->applicationId));
  CMAttribute value(xmitq);
  if (!item->getResolvedAttribute(value, xmitq)) return 0;
  // The wanted name was cut to the same size, so two overlong names are compared over the same 99
  // characters.
  if (vz_queue::textIn(value, vz_queue::kNameSize) != search->queueName) return 0;
  search->found = item;
  return 1;
}

int CMVZLocalQueue::isDynamic() {
  // The base's yes is enough. DEFTYPE is read only when the base says no, and then only the
  // permanent dynamic value makes the queue dynamic.
  if (CMVZQueue::isDynamic()) return 1;
  const CMAttributeKey deftype(vz_queue::kDefinitionType, static_cast<short>(getApplicationId()));
  CMAttribute value(deftype);
  return getResolvedAttribute(value, deftype) && !value.isNull() &&
                 vz_queue::numberIn(value) == vz_queue::kPermanentDynamic
             ? 1
             : 0;
}

unsigned CMVZLocalQueue::getVZMonitorAttributes(CMAttributeSet& attributes) {
  namespace local = vz_queue;
  // The query is narrowed to one queue manager, so without one there is no row to ask for and the
  // attributes stay as they are.
  if (queueManager() == nullptr) return 0;
  return readMonitorValues(*this, local::kMonitorRequest, local::kMonitorQuery, local::kMonitorColumns,
                           static_cast<int>(std::size(local::kMonitorColumns)), attributes);
}

void CMVZLocalQueue::validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) {
  namespace local = vz_queue;
  const CMAttribute* usage = local::given(set, local::kUsage);
  // The transmission queue rules run only for severity 0. The shared queue rules further down run
  // for each severity.
  if (severity == 0 && OKToValidateAttribute(*this, local::kLocalXmitqSwitch, &set) && usage != nullptr &&
      local::numberIn(*usage) == local::kTransmissionUsage) {
    const CMAttribute* own = local::given(set, local::kQueueName);
    if (CMQueueManager* system = queueManager(); own != nullptr && system != nullptr) {
      SenderSearch search{local::textIn(*own, local::kNameSize), nullptr, getApplicationId()};
      CMAttribute defaultXmitq(local::key(local::kDefaultTransmissionQueue));
      // Stays empty when the queue manager names no default transmission queue; a queue with a
      // name then differs from it and is checked.
      std::string defaultName;
      if (system->getResolvedAttribute(defaultXmitq, defaultXmitq.getAttrKey())) {
        defaultName = local::textIn(defaultXmitq, local::kNameSize);
      }
      // The default transmission queue serves every queue manager with no channel of
      // its own.
      if (search.queueName != defaultName) {
        CMItemHold hold(*system, kLockShared);
        system->forEachResource(&CMVZLocalQueue::findSenderChannel, &search, kLockShared, kLockWait);
        if (search.found == nullptr) {
          addError(errors, local::kNoSenderChannel, own, nullptr, static_cast<CMDefError::_Severity>(0));
        }
      }
    }
    const CMAttribute* cluster = local::given(set, local::kCluster);
    // The namelist is looked at only when CLUSTER is missing, so a queue with both gets one error,
    // which names CLUSTER.
    if (cluster == nullptr) cluster = local::given(set, local::kClusterNamelist);
    if (cluster != nullptr) addError(errors, local::kTransmissionQueueInCluster, cluster);
  }
  const CMAttribute* disposition = local::given(set, local::kQSGDisposition);
  // What follows holds for shared queues only; a GROUP or COPY queue leaves here.
  if (disposition == nullptr || local::numberIn(*disposition) != kShared) return;
  const CMAttribute* index = local::given(set, local::kIndexType);
  if (index != nullptr && local::numberIn(*index) == local::kMessageToken) {
    addError(errors, local::kSharedMessageToken, index);
  }
  if (local::given(set, local::kCFStructure) == nullptr) {
    // The raw attribute is passed because `given` has just returned null: a CFSTRUCT that is there
    // but null is still named in the error, and for an absent one addError gets null and names
    // none.
    addError(errors, local::kSharedWithoutStructure, set.findAttrKey(local::key(local::kCFStructure)));
  }
  const CMAttribute* length = local::given(set, local::kMaxMessageLength);
  if (length != nullptr && local::numberIn(*length) > local::kSharedQueueLimit) {
    addError(errors, local::kSharedMessageTooLong, length);
  }
}

// ---- Alias queue ----

void CMVZAliasQueue::validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity) {
  namespace local = vz_queue;
  CMQueueManager* system = queueManager();
  const CMAttribute* target = local::given(set, local::kTargetQueue);
  if (!OKToValidateAttribute(*this, local::kTargetQueueSwitch, &set) || target == nullptr || system == nullptr) return;
  const std::string name = local::textIn(*target, local::kNameSize);
  // Alias and model queues are left out, so a target that is itself an alias counts as not found.
  const CMResourceType types[] = {CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                  CMResourceType(cmvz::kApplicationId, cmvz::kRemoteQueue)};
  // Kept to the end of the method, so the queue manager's clusters are also gathered under it.
  CMItemHold hold(*system, kLockShared);
  if (system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), types,
                           static_cast<int>(std::size(types)), kLockShared, kLockWait) != nullptr) {
    return;
  }
  // Not here: the target may be a cluster queue that resides on another member of a
  // cluster this queue manager belongs to.
  local::OwnedList clusters;
  // Both lists delete their entries on leaving, including the early return from the loop below.
  local::OwnedList handles;
  system->getDependentClusters(clusters.list);
  getClusteredQMGRSHandles(name.c_str(), clusters.list, handles.list);
  CMConfigurationPorts* configuration = getConfiguration();
  for (const CMCollectable* entry : handles.list) {
    // Without a configuration no handle can be resolved, and the target is then reported as
    // missing.
    if (configuration == nullptr) break;
    CMConfigItem* other = configuration->directory().find(*static_cast<const CMConfigHandle*>(entry));
    // A handle whose queue manager is not in the directory is passed over; another member may
    // still hold the queue.
    if (other == nullptr) continue;
    CMItemHold otherHold(*other, kLockShared);
    // The cluster's word that a queue resides there is not enough: the member itself must have a
    // local or remote queue of that name. The first one that does ends the search without an
    // error.
    if (other->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), types,
                            static_cast<int>(std::size(types)), kLockShared, kLockWait) != nullptr) {
      return;
    }
  }
  addError(errors, local::kNoSuchTarget, nullptr);
}

// Goes from each cluster to its cluster queues named `name` and adds the handles of the queue
// managers they reside on. The entries of `clusters` must be CMConfigItemSignature objects, as the
// cast below does not check. `handles` is only added to, and a null name is looked for as an empty
// one.
void CMVZAliasQueue::getClusteredQMGRSHandles(const char* name, const CMCollection& clusters, CMCollection& handles) {
  namespace local = vz_queue;
  const std::string wanted = name != nullptr ? name : "";
  const CMResourceType clusterType(cmvz::kApplicationId, cmvz::kManagedCluster);
  const CMResourceType queueType(cmvz::kApplicationId, cmvz::kClusterQueue);
  for (const CMCollectable* entry : clusters) {
    // The list holds signatures, not items, and a cluster that can no longer be resolved gives
    // null and is skipped.
    CMConfigItem* cluster = static_cast<const CMConfigItemSignature*>(entry)->getItem(1);
    if (cluster == nullptr || cluster->getType().getType() != CMObjectType::kVirtualObject ||
        cluster->getResourceType() != clusterType) {
      continue;
    }
    CMItemHold clusterHold(*cluster, kLockShared);
    if (cluster->getChildren(1, nullptr) == nullptr) continue;
    for (CMConfigItem* child : cluster->childItems()) {
      if (child->getType().getType() != CMObjectType::kVirtualObject || child->getResourceType() != queueType) continue;
      if (child->getNameText(local::kNameSize) != wanted) continue;
      // The queue managers are reachable only through this interface; a child that does not offer
      // it adds nothing.
      if (const auto* queue = dynamic_cast<const CMVZClusterQueueFacts*>(child)) {
        CMItemHold queueHold(*child, kLockShared);
        queue->getHandlesOfResidingQMGRS(handles);
      }
    }
  }
}

// ---- Remote queue ----

void CMVZRemoteQueue::validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity) {
  namespace local = vz_queue;
  const CMAttribute* manager = local::given(set, local::kRemoteQueueManager);
  // The remaining rules all start from the remote queue manager's name, so the method ends here
  // whether or not the switch lets the error be reported.
  if (manager == nullptr) {
    if (OKToValidateAttribute(*this, local::kRemoteQueueSwitch, &set)) {
      addError(errors, local::kNoRemoteQueueManager, nullptr);
    }
    return;
  }
  CMQueueManager* system = queueManager();
  if (system == nullptr) return;
  CMItemHold hold(*system, kLockShared);
  const std::string own = system->getResourceNameText(local::kNameSize);
  const std::string remote = local::textIn(*manager, local::kNameSize);
  if (const CMAttribute* xmitq = local::given(set, local::kTransmissionQueue)) {
    // With the XMITQ switch off the method leaves and does not go on to the rule for queues
    // without an XMITQ, which would ask for a queue the definition does not use.
    if (!OKToValidateAttribute(*this, local::kRemoteXmitqSwitch, &set)) return;
    const std::string name = local::textIn(*xmitq, local::kNameSize);
    const CMConfigItem* found = local::findLocalQueue(*system, name);
    if (found == nullptr) {
      addError(errors, local::kNoSuchTransmissionQueue, xmitq, name.c_str());
    } else if (local::lockedUsageOf(*found) != local::kTransmissionUsage) {
      addError(errors, local::kNotATransmissionQueue, xmitq, name.c_str());
    }
    // A named transmission queue takes the place of the one called like the remote queue manager,
    // so that one need not exist.
    return;
  }
  if (!OKToValidateAttribute(*this, local::kRemoteQueueSwitch, &set)) return;
  // An alias of this queue manager itself goes nowhere and needs no transmission queue.
  if (remote == own && local::given(set, local::kRemoteName) == nullptr) return;
  // Without an XMITQ, messages travel through the local queue that has the remote queue manager's
  // name. For RQMNAME QM2 there must be a local queue QM2 with transmission usage: none gives the
  // first error below, a normal one the second.
  const CMConfigItem* found = local::findLocalQueue(*system, remote);
  if (found == nullptr) {
    addError(errors, local::kNoQueueNamedLikeManager, manager, remote.c_str());
  } else if (local::lockedUsageOf(*found) != local::kTransmissionUsage) {
    addError(errors, local::kQueueNamedLikeManagerNotXmitq, manager, remote.c_str());
  }
}
