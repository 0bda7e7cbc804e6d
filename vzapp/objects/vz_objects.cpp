/*
 * Supplies the rules for seven kinds of queue manager objects: namelist, process, storage class,
 * listener, service, authentication information and coupling-facility structure. Each constructor
 * hands its constant row to CMVZResource, and the overrides refine that class's answers on default
 * values, on what can exist or be set in the real system, and on definition errors. Defaults are
 * filled in only where the base class left none. Many answers depend on the platform and on a bit
 * mask of capabilities, which hasBit and knownWithBit read differently when the level is unknown.
 * The namelist and process checks also look at other objects of the queue manager while holding it
 * shared.
 */
#include "vzapp/objects/vz_objects.h"

#include <cctype>
#include <climits>
#include <iterator>
#include <string>
#include <string_view>

#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_objects {

// constinit rejects an initialiser that would need run-time code, so the unit is ready before
// dynamic initialisation starts.
constinit const zebhost::TraceUnit kTrace("VORCRES");

// The rows of the class table, one per class.
constexpr CMVZItemConstants kProcess{.number = cmvz::kProcess,
                                     .keyword = "PROCESS",
                                     .defaultObject = "SYSTEM.DEFAULT.PROCESS",
                                     .newObject = "NEW_PROCESS",
                                     .nameAttribute = 2012,
                                     .possible = cmvz::kProcessList};
// The name attribute 4095 is the same number as kNamelistName below, which canBeSetInActual tests,
// so the two must change together. The process row (2012, kProcessName) and the storage class row
// (4079, kStorageClassName) are paired in the same way.
constexpr CMVZItemConstants kNameList{.number = cmvz::kNamelist,
                                      .keyword = "NAMELIST",
                                      .defaultObject = "SYSTEM.DEFAULT.NAMELIST",
                                      .newObject = "NEW_NAMELIST",
                                      .nameAttribute = 4095,
                                      .possible = cmvz::kNamelistList};
// The default and new names have to fit in maximumName themselves: SYSTEMST takes all 8
// characters. The next two rows keep to the same limit.
constexpr CMVZItemConstants kStorageClass{.number = cmvz::kStorageClass,
                                          .keyword = "STGCLASS",
                                          .defaultObject = "SYSTEMST",
                                          .newObject = "NEWSC",
                                          .nameAttribute = 4079,
                                          .maximumName = 8,
                                          .possible = cmvz::kStorageClassList};
constexpr CMVZItemConstants kAuthInfo{.number = cmvz::kAuthInfo,
                                      .keyword = "AUTHINFO",
                                      .defaultObject = "SYSTEMAI",
                                      .newObject = "NEWAI",
                                      .nameAttribute = 2045,
                                      .maximumName = 8,
                                      .possible = cmvz::kAuthInfoList};
constexpr CMVZItemConstants kCFStruct{.number = cmvz::kCFStruct,
                                      .keyword = "CFSTRUCT",
                                      .defaultObject = "SYSTEMCF",
                                      .newObject = "NEWCF",
                                      .nameAttribute = 2039,
                                      .maximumName = 8,
                                      .possible = cmvz::kCFStructList};
constexpr CMVZItemConstants kListener{.number = cmvz::kListener,
                                      .keyword = "LISTENER",
                                      .defaultObject = "LISTENER",
                                      .newObject = "NewListener",
                                      .nameAttribute = 3554,
                                      .possible = cmvz::kListenerList};
constexpr CMVZItemConstants kService{.number = cmvz::kService,
                                     .keyword = "SERVICE",
                                     .defaultObject = "SERVICE",
                                     .newObject = "NewService",
                                     .nameAttribute = 2077,
                                     .maximumName = 32,
                                     .possible = cmvz::kServiceList};

// Attribute numbers the rules here read.
constexpr short kApplicationType = 1;        // APPLTYPE
constexpr short kTrigger = 24;               // TRIGGER of a queue
constexpr short kAuthenticationType = 66;    // AUTHTYPE
constexpr short kNamelistType = 72;          // NLTYPE
constexpr short kServiceType = 121;          // SERVTYPE
constexpr short kServiceControl = 139;       // CONTROL of a service
constexpr short kTransport = 1501;           // TRPTYPE
constexpr short kNetbiosNames = 1513;        // NTBNAMES
constexpr short kSessions = 1518;            // SESSIONS
constexpr short kAdapter = 1519;             // ADAPTER
constexpr short kCommands = 1520;            // COMMANDS
constexpr short kSocket = 1521;              // SOCKET
constexpr short kPort = 1522;                // PORT
constexpr short kListenerControl = 1601;     // CONTROL of a listener
constexpr short kBacklog = 1602;             // BACKLOG
constexpr short kProcessName = 2012;         // PROCESS
constexpr short kConnectionName = 2053;      // CONNAME
constexpr short kPassword = 2048;            // LDAPPWD
constexpr short kTransactionProgram = 3504;  // TPNAME
constexpr short kLocalName = 3521;           // LOCLNAME
constexpr short kAddress = 3552;             // ADDR
constexpr short kCouplingMember = 4075;      // XCFMNAME
constexpr short kCouplingGroup = 4076;       // XCFGNAME
constexpr short kStorageClassName = 4079;    // STGCLASS
constexpr short kNames = 4093;               // NAMES
constexpr short kNamelistName = 4095;        // NAMELIST

// Validation switches.
constexpr short kProcessReferenceSwitch = 2792;  // VALPRQREF
constexpr short kNamelistQueueSwitch = 2793;     // VALNMQNAM
constexpr short kValueSwitch = 2799;             // VALRESPRP

// TRPTYPE values.
constexpr long kLU62 = 1;
constexpr long kTCP = 2;
constexpr long kNetbios = 3;
constexpr long kSPX = 4;

// A marker rather than a real application type: CMVZProcess::getResolvedAttributes replaces it
// with the platform's number, and validateAttribute lets it through.
constexpr long kPlatformDependent = 65535;  // APPLTYPE left to the platform
constexpr long kQueueManagerControl = 2;    // CONTROL QMGR
constexpr int kNameSize = 100;              // lookups cut names as a buffer of this size would
constexpr std::size_t kPasswordSize = 32;   // the longest LDAPPWD
// Compared in full with the reported LDAPPWD, so the cut made by textIn must not be shorter than
// this text.
constexpr std::string_view kHiddenPassword =
    "********************************";  // the real system's LDAPPWD

// The CannotExist codes are what canActualObjectExist returns, where 0 means that the object can
// exist. The other codes go into the error set through addError.
constexpr unsigned kNamelistCannotExist = 0x841804;
constexpr unsigned kStorageClassCannotExist = 0x841805;
constexpr unsigned kProcessCannotExist = 0x841810;
constexpr unsigned kListenerCannotExist = 0x84184E;
constexpr unsigned kServiceCannotExist = 0x841850;
constexpr unsigned kServiceLevel = 0x8418A9;
constexpr unsigned kListenerLevel = 0x8418AA;
constexpr unsigned kNoConnectionName = 0x84193F;
constexpr unsigned kCFStructureLevel = 0x84194D;
constexpr unsigned kAuthInfoLevel = 0x84194E;
constexpr unsigned kNoQueueNamesProcess = 0x84199C;
constexpr unsigned kNoQueueTriggersProcess = 0x84199D;
constexpr unsigned kNamedQueueMissing = 0x84199E;
constexpr unsigned kNamelistLevel = 0x8419AD;
constexpr unsigned kStorageClassLevel = 0x8419E4;
constexpr unsigned kProcessLevel = 0x8419E7;

// The authority the middleware grants on a new namelist or process.
constexpr const char* kDefaultAuthorization = "vzm,G,917520";

// APPLTYPE by platform: the application type the middleware gives a process there.
struct ApplicationTypeRow {
  int platform;
  long type;
};
// The refinements of Unix have no rows of their own here; getResolvedAttributes maps them to kUnix
// before it looks.
constexpr ApplicationTypeRow kApplicationTypes[] = {
    {CMVZAttributes::kBrandoc, 1},    {CMVZAttributes::kSelkit, 4},
    {CMVZAttributes::kUnix, 6},       {CMVZAttributes::kKestrin, 8},
    {CMVZAttributes::kWindowsNT, 11}, {CMVZAttributes::kWindows95, 11},
    {CMVZAttributes::kVMS, 12},       {CMVZAttributes::kNSK, 13},
};

// The key carries the application as well as the attribute number. The remainder drops the
// application, so the result can be compared with the constants above.
int numberOf(int key) {
  return key % CMResourceType::kApplicationFactor;
}

CMAttributeKey key(short number) {
  return CMAttributeKey(number, cmvz::kApplicationId);
}

// INT_MAX, the level of a queue manager that reports none, has every bit.
bool hasBit(int level, int bit) {
  // An unknown level passes, so a validation that looks for a capability this way raises no error
  // when the level is not known: hasBit(INT_MAX, 0x1000) is true, while a known level of 0x200
  // fails the same test.
  return (level & bit) != 0;
}
bool knownWithBit(int level, int bit) {
  // False for an unknown level whatever the bit. With no level known, a listener's validateObject
  // therefore stays quiet while its canActualObjectExist refuses.
  return level != INT_MAX && hasBit(level, bit);
}

// The attribute of the set when it is there with a value; null otherwise.
const CMAttribute* given(const CMAttributeSet& set, short number) {
  const CMAttribute* attribute = set.findAttrKey(key(number));
  return attribute != nullptr && !attribute->isNull() ? attribute : nullptr;
}

// A value that cannot be read comes back as 0, just like a real 0. The callers compare the result
// with non-zero numbers such as 65535 or TRPTYPE 2, which a failed read cannot match.
long numberIn(const CMAttribute& attribute) {
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  return ok ? value : 0;
}

// The first value, cut as a buffer of `size` bytes would hold it; empty for none.
std::string textIn(const CMAttribute& attribute, std::size_t size) {
  std::string text;
  if (attribute.getCount() > 0) attribute.getValue(text, 0);
  // One place is kept for a terminating NUL, so a size of 100 leaves at most 99 characters. The
  // size must be at least 1, because size - 1 is unsigned and would wrap.
  if (text.size() > size - 1) text.resize(size - 1);
  return text;
}

// The item's attribute, resolved or default; false when it has none.
bool resolvedOrDefault(const CMConfigItem& item, short number, CMAttribute& out) {
  return item.getResolvedAttributeOrDefault(out, key(number)) != 0 && out.getCount() > 0;
}

// The pieces of a comma-separated list; empty pieces are skipped.
template <typename Each>
void forEachName(std::string_view list, Each each) {
  // `each` returns false to end the walk early. The list "A,,B" calls it with A and then B, and a
  // comma at the end adds no further call. Without a comma, substr takes the whole rest and the
  // list becomes empty.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty() && !each(name)) return;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

// The application type a process gets by default on the platform; none when the table
// has no row for it.
bool applicationTypeOf(int platform, long& type) {
  for (const ApplicationTypeRow& row : kApplicationTypes) {
    if (row.platform == platform) {
      type = row.type;
      return true;
    }
  }
  // `type` keeps what the caller put in it. CMVZProcess::getDefaultAttribute relies on that to
  // keep its preset of 65535.
  return false;
}

void setNumber(CMAttribute& attribute, long value) {
  attribute.clearValues();
  attribute.setValue(value);
}

void setText(CMAttribute& attribute, const std::string& value) {
  attribute.clearValues();
  attribute.setValue(value);
}

// The middleware's grant, written in capitals where principals are.
std::string defaultAuthorization(int platform) {
  std::string authority = kDefaultAuthorization;
  if (platform == CMVZAttributes::kNSK) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : authority) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return authority;
}

// Adds a definition error of `item` naming `named` (none when null) with up to one insert.
void addError(const CMConfigItem& item, CMDefErrorSet& errors, unsigned code,
              const CMAttribute* named, const char* insert = nullptr,
              CMDefError::_Severity severity = CMDefError::kSeverityDefault) {
  const int inserts = insert != nullptr ? 1 : 0;
  // Two calls are needed because the attribute is passed by reference when there is one and as a
  // null pointer when there is none; a null `named` must not be dereferenced.
  if (named != nullptr) {
    errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, *named, severity,
                                 CMResourceType(0), CMObjectType(0), inserts, insert));
  } else {
    errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, nullptr, severity,
                                 CMResourceType(0), CMObjectType(0), inserts, insert));
  }
}

// The update of a listener or service that creates or replaces the real object carries
// the item's TRPTYPE; a TRPTYPE the update already holds stands.
void carryTransport(const CMConfigItem& item, int kind, CMAttributeSet& update) {
  // Only the two kinds that write the definition to the real object go on; a report of
  // discrepancies, for instance, gets nothing added.
  if (kind != CMConfigResource::kUpdateActualFromDefined &&
      kind != CMConfigResource::kUpdateActualFromDefinedScheduled) {
    return;
  }
  CMAttributeSet resolved;
  item.getResolvedAttributes(resolved, nullptr, CMAttributeKey());
  const CMAttribute* transport = resolved.findAttrKey(key(kTransport));
  if (transport == nullptr || transport->getCount() == 0) return;
  auto* copy = new CMAttribute(*transport);
  // A return of 0 means that the set did not take the copy, so it is still owned here and has to
  // be deleted. Otherwise it belongs to the update.
  if (update.insertIfUnique(copy) == 0) delete copy;
}

// The value as a trace may show it.
std::string masked(const std::string& value) {
  // An empty value stays empty, so the trace still shows whether there was a password at all
  // without showing its text.
  return value.empty() ? value : CMVZAttributes::kSecretMask;
}

}  // namespace vz_objects

// ---- Namelist ----

CMVZNameList::CMVZNameList(const CMVZResourceArgs& args)
    : CMVZResource(args, vz_objects::kNameList) {}

void CMVZNameList::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_objects;
  CMVZResource::getDefaultAttribute(attribute);
  // A value from the base class wins. The numbers in the switch have their meaning only within
  // this application, so an attribute of another one leaves unchanged. The other classes here
  // begin with the same guard.
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kValueSwitch:
    case local::kNamelistQueueSwitch:
      local::setNumber(attribute, 3);  // the enclosing queue manager's setting
      break;
    case cmvz::kAuthorizationAttribute:
      local::setText(attribute, local::defaultAuthorization(getPlatform(*this)));
      break;
    case local::kNamelistType:
      // hasBit counts an unknown level as having 0x200, so NLTYPE gets its default of 0 on such a
      // Brandoc system even though canExistInActual answers no for it. On other platforms the
      // attribute stays empty.
      if (getPlatform(*this) == kBrandoc && local::hasBit(getVZCapabilitiesLevel(*this), 0x200)) {
        local::setNumber(attribute, 0);
      }
      break;
    default:
      break;
  }
}

unsigned CMVZNameList::canActualObjectExist() const {
  // Brandoc takes namelists at any level. Elsewhere bit 0x20 must be known to be set, so an
  // unknown level is refused there.
  if (getPlatform(*this) != kBrandoc &&
      !vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x20)) {
    return vz_objects::kNamelistCannotExist;
  }
  return 0;
}

int CMVZNameList::canExistInActual(int key) const {
  if (CMVZResource::canExistInActual(key) == 0) return 0;
  // Only NLTYPE needs more than the base class's consent: it exists on Brandoc alone, and only
  // from a known level with bit 0x200.
  if (vz_objects::numberOf(key) != vz_objects::kNamelistType) return 1;
  return getPlatform(*this) == kBrandoc &&
                 vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x200)
             ? 1
             : 0;
}

int CMVZNameList::canBeSetInActual(int key) const {
  namespace local = vz_objects;
  if (CMVZResource::canBeSetInActual(key) == 0) return 0;
  switch (local::numberOf(key)) {
    case local::kNamelistName:
      // The name identifies the object and is not settable as an attribute, even when the base
      // class would allow it.
      return 0;
    case local::kNamelistType:
      return getPlatform(*this) == kBrandoc &&
                     local::knownWithBit(getVZCapabilitiesLevel(*this), 0x200)
                 ? 1
                 : 0;
    default:
      return 1;
  }
}

int CMVZNameList::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                               const CMAttribute* actual, int kind) {
  namespace local = vz_objects;
  // The base class is asked first, and its 0 is final. What follows can only turn a difference
  // into none, never the reverse.
  if (CMVZResource::shouldBeTreatedAsDiscrepancy(key, defined, actual, kind) == 0) return 0;
  // Only a report on NAMES for Brandoc is compared in the lenient way below. For the update kinds,
  // the difference stands as the base class saw it.
  if (getPlatform(*this) != kBrandoc || key != local::key(local::kNames) ||
      kind != kReportDiscrepancies || defined == nullptr || actual == nullptr) {
    return 1;
  }
  std::string reported;
  if (actual->getCount() > 0) actual->getValue(reported, 0);
  std::string normalised;
  local::forEachName(reported, [&normalised](std::string_view name) {
    // Trailing blanks are cut from each reported name, so "A   ,B  " becomes "A,B". A piece of
    // blanks alone shrinks to nothing but keeps its comma, whereas a piece that was empty from the
    // start is skipped by forEachName.
    const std::size_t end = name.find_last_not_of(' ');
    normalised.append(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
    normalised += ',';
    return true;
  });
  // Takes off the comma after the last name. A list that is empty or holds only commas leaves
  // nothing to remove, and pop_back on an empty string is undefined.
  if (!normalised.empty()) normalised.pop_back();
  std::string wanted;
  if (defined->getCount() > 0) defined->getValue(wanted, 0);
  // Only the reported side was normalised; the defined list is compared exactly as it is written,
  // including the order of its names.
  return normalised == wanted ? 0 : 1;
}

void CMVZNameList::validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                                  CMDefError::_Severity) {
  namespace local = vz_objects;
  const int platform = getPlatform(*this);
  const int level = getVZCapabilitiesLevel(*this);
  if (local::hasBit(level, 0x20)) return;
  if (platform != kNoPlatform && platform != kBrandoc)
    vz_objects::addError(*this, errors, local::kNamelistLevel, nullptr);
  if (!OKToValidateAttribute(*this, local::kNamelistQueueSwitch, &set)) return;
  const CMAttribute* names = local::given(set, local::kNames);
  CMQueueManager* system = queueManager();
  if (names == nullptr || system == nullptr) return;
  std::string list;
  names->getValue(list, 0);
  const CMResourceType queues[] = {
      CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
      CMResourceType(cmvz::kApplicationId, cmvz::kRemoteQueue),
      CMResourceType(cmvz::kApplicationId, cmvz::kAliasQueue),
      CMResourceType(cmvz::kApplicationId, cmvz::kModelQueue),
  };
  // The hold lasts until the method returns, so one shared lock on the queue manager spans the
  // whole series of lookups.
  CMItemHold hold(*system, kLockShared);
  local::forEachName(list, [&](std::string_view name) {
    const std::string wanted(name);
    // A name counts as found when a local, remote, alias or model queue bears it.
    if (system->findResource(wanted.c_str(), CMObjectType(CMObjectType::kResource), queues,
                             static_cast<int>(std::size(queues)), kLockShared,
                             kLockWait) != nullptr) {
      return true;
    }
    if (local::kTrace.on(zebhost::kTraceDetail))
      CMTraceLine(local::kTrace.name(), "Queue Name Not Found");
    local::addError(*this, errors, local::kNamedQueueMissing, names, wanted.c_str());
    // Ends the walk at the first name without a queue, so one validation reports one missing queue
    // at most, with its name as the insert.
    return false;
  });
}

// ---- Process ----

CMVZProcess::CMVZProcess(const CMVZResourceArgs& args) : CMVZResource(args, vz_objects::kProcess) {}

// Callback for forEachResource, with a QueueSearch as context. It records a matching queue in
// `found` and returns 1; otherwise it returns 0 and leaves `found` alone, so a null `found` after
// the walk means that there was no match.
int CMVZProcess::findQueueReferencingProcess(CMConfigItem* item, void* context) {
  auto* search = static_cast<QueueSearch*>(context);
  if (item == nullptr || search == nullptr) return 0;
  const CMResourceType type = item->getResourceType();
  if (type.getApplId() != search->applicationId || (type.getResourceType() != cmvz::kLocalQueue &&
                                                    type.getResourceType() != cmvz::kModelQueue)) {
    return 0;
  }
  const CMAttributeKey process(vz_objects::kProcessName, static_cast<short>(search->applicationId));
  CMAttribute value(process);
  // The queue's PROCESS is cut to the same 99 characters as the name that validateObject puts in
  // the search. With different cuts, a long name would not match itself.
  if (!item->getResolvedAttributeOrDefault(value, process) ||
      vz_objects::textIn(value, vz_objects::kNameSize) != search->processName) {
    return 0;
  }
  search->found = item;
  return 1;
}

int CMVZProcess::findQueueReferencingTriggeredProcess(CMConfigItem* item, void* context) {
  auto* search = static_cast<QueueSearch*>(context);
  if (item == nullptr || search == nullptr) return 0;
  // The name test runs on a search of its own. With the shared one, a queue that names the process
  // but has triggering off would already have set `found`, and the caller would take it for a
  // triggered queue.
  QueueSearch named{search->processName, search->applicationId, nullptr};
  if (!findQueueReferencingProcess(item, &named)) return 0;
  const CMAttributeKey trigger(vz_objects::kTrigger, static_cast<short>(search->applicationId));
  CMAttribute value(trigger);
  // A queue without a TRIGGER value counts as not triggered, as does one whose value is anything
  // but 1.
  if (!item->getResolvedAttributeOrDefault(value, trigger) || value.getCount() == 0 ||
      vz_objects::numberIn(value) != 1) {
    return 0;
  }
  search->found = item;
  return 1;
}

void CMVZProcess::getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms,
                                        CMAttributeKey key) const {
  namespace local = vz_objects;
  CMVZResource::getResolvedAttributes(attributes, parms, key);
  CMAttribute* type = attributes.findAttrKey(local::key(local::kApplicationType));
  // The type can be absent when the caller's key asked for something else. A type other than 65535
  // was chosen explicitly and stays as it is.
  if (type == nullptr || type->getCount() == 0 ||
      local::numberIn(*type) != local::kPlatformDependent)
    return;
  // A Unix refinement is looked up as kUnix and gets 6. kWindows95 is left out of the mapping, so
  // it keeps its own row and gets 11.
  int platform = getPlatform(*this);
  // The refinements of Unix run Unix applications.
  if (platform >= kLinuxTirrow && platform <= kDorvan && platform != kWindows95) platform = kUnix;
  long resolved = 0;
  // A platform without a row, or no platform at all, ends as 0, so the marker 65535 does not reach
  // the caller.
  if (platform != kNoPlatform && !local::applicationTypeOf(platform, resolved)) resolved = 0;
  local::setNumber(*type, resolved);
}

void CMVZProcess::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_objects;
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kValueSwitch:
    case local::kProcessReferenceSwitch:
      local::setNumber(attribute, 3);
      break;
    case cmvz::kAuthorizationAttribute:
      local::setText(attribute, local::defaultAuthorization(getPlatform(*this)));
      break;
    case local::kApplicationType: {
      // Preset because the lookup leaves it alone when it finds no row. Such a platform gets 65535
      // as its default, which getResolvedAttributes turns into a number later.
      long type = local::kPlatformDependent;
      local::applicationTypeOf(getPlatform(*this), type);
      local::setNumber(attribute, type);
      break;
    }
    default:
      break;
  }
}

void CMVZProcess::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  namespace local = vz_objects;
  // The marker 65535 is accepted here without asking the base class, since it stands for a type
  // that is settled only on resolving. Every other value takes the ordinary check.
  if (attribute.getAttrKey() ==
          CMAttributeKey(local::kApplicationType, static_cast<short>(getApplicationId())) &&
      attribute.getCount() > 0 && local::numberIn(attribute) == local::kPlatformDependent) {
    return;
  }
  CMVZResource::validateAttribute(attribute, errors);
}

unsigned CMVZProcess::canActualObjectExist() const {
  // Bit 0x10 works the opposite way to the 0x20 of namelists: it marks a level that has no
  // processes. An unknown level is therefore taken as having them.
  return vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x10)
             ? vz_objects::kProcessCannotExist
             : 0;
}

int CMVZProcess::canBeSetInActual(int key) const {
  if (CMVZResource::canBeSetInActual(key) == 0) return 0;
  return vz_objects::numberOf(key) == vz_objects::kProcessName ? 0 : 1;
}

void CMVZProcess::validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                                 CMDefError::_Severity severity) {
  namespace local = vz_objects;
  // The level error is raised whatever the severity asked for, because it concerns the process
  // itself and needs no other item.
  if (local::knownWithBit(getVZCapabilitiesLevel(*this), 0x10))
    vz_objects::addError(*this, errors, local::kProcessLevel, nullptr);
  // The queues are other items: looked at only when those are validated too.
  if (severity != 0 || !OKToValidateAttribute(*this, local::kProcessReferenceSwitch, &set)) return;
  CMQueueManager* system = queueManager();
  const CMAttribute* process = local::given(set, local::kProcessName);
  if (system == nullptr || process == nullptr) return;
  // The two queue errors are inserted with severity 0, the value this method has just required of
  // its caller. The level error above keeps the default severity.
  const auto others = static_cast<CMDefError::_Severity>(0);
  CMItemHold hold(*system, kLockShared);
  QueueSearch search{local::textIn(*process, local::kNameSize), getApplicationId(), nullptr};
  system->forEachResource(&CMVZProcess::findQueueReferencingProcess, &search, kLockShared,
                          kLockWait);
  // When no queue names the process, none can trigger it either, so the second walk is skipped and
  // only this error is reported.
  if (search.found == nullptr) {
    vz_objects::addError(*this, errors, local::kNoQueueNamesProcess, process, nullptr, others);
    return;
  }
  // Must be cleared before the second walk. Left over from the first, it would hide the case of a
  // process that is named by a queue but triggered by none.
  search.found = nullptr;
  system->forEachResource(&CMVZProcess::findQueueReferencingTriggeredProcess, &search, kLockShared,
                          kLockWait);
  if (search.found == nullptr)
    vz_objects::addError(*this, errors, local::kNoQueueTriggersProcess, process, nullptr, others);
}

// ---- Storage class ----

CMVZStorageClass::CMVZStorageClass(const CMVZResourceArgs& args)
    : CMVZResource(args, vz_objects::kStorageClass) {}

void CMVZStorageClass::getDefaultAttribute(CMAttribute& attribute) const {
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  if (attribute.getApplAttrKey() == vz_objects::kValueSwitch) vz_objects::setNumber(attribute, 3);
}

unsigned CMVZStorageClass::canActualObjectExist() const {
  // Asks for Brandoc itself, so an unknown platform is refused here, while validateObject reports
  // nothing for it. Bit 0x08 marks a level without storage classes; an unknown level does not
  // count as one.
  if (getPlatform(*this) != kBrandoc ||
      vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x08)) {
    return vz_objects::kStorageClassCannotExist;
  }
  return 0;
}

int CMVZStorageClass::canExistInActual(int key) const {
  namespace local = vz_objects;
  if (CMVZResource::canExistInActual(key) == 0) return 0;
  const int number = local::numberOf(key);
  if (number != local::kCouplingMember && number != local::kCouplingGroup) return 1;
  // The two coupling attributes need bit 0x01 in a known level; with an unknown level they are
  // taken as absent from the real object.
  return local::knownWithBit(getVZCapabilitiesLevel(*this), 0x01) ? 1 : 0;
}

int CMVZStorageClass::canBeSetInActual(int key) const {
  if (CMVZResource::canBeSetInActual(key) == 0) return 0;
  return vz_objects::numberOf(key) == vz_objects::kStorageClassName ? 0 : 1;
}

void CMVZStorageClass::validateObject(CMDefErrorSet& errors, const CMAttributeSet&,
                                      CMDefError::_Severity) {
  const int platform = getPlatform(*this);
  // An unknown platform is not held against the definition; only a platform known to be something
  // other than Brandoc is an error.
  const bool elsewhere = platform != kNoPlatform && platform != kBrandoc;
  // The level as a bit, as canActualObjectExist reads it: a level that has 0x08 among
  // other bits has no storage classes either.
  if (elsewhere || vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x08)) {
    vz_objects::addError(*this, errors, vz_objects::kStorageClassLevel, nullptr);
  }
}

// ---- Listener ----

CMVZListener::CMVZListener(const CMVZResourceArgs& args)
    : CMVZResource(args, vz_objects::kListener) {}

void CMVZListener::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_objects;
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kValueSwitch:
      local::setNumber(attribute, 3);
      break;
    case local::kTransport:
      // This default also decides which attributes apply: canExistInActual reads TRPTYPE as
      // resolved or default, so a listener that sets none is treated as TCP and has PORT and ADDR.
      local::setNumber(attribute, local::kTCP);
      break;
    case local::kListenerControl:
      local::setNumber(attribute, local::kQueueManagerControl);
      break;
    case local::kNetbiosNames:
    case local::kSessions:
    case local::kAdapter:
    case local::kCommands:
    case local::kSocket:
    case local::kPort:
    case local::kBacklog:
      // These start at 0 whatever the transport is; canExistInActual sorts out which of them the
      // real listener can have.
      local::setNumber(attribute, 0);
      break;
    default:
      break;
  }
}

unsigned CMVZListener::canActualObjectExist() const {
  // Here the bit grants the object, so a level that is unknown, or known without 0x1000, gives the
  // error code.
  return vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x1000)
             ? 0
             : vz_objects::kListenerCannotExist;
}

int CMVZListener::canExistInActual(int key) const {
  namespace local = vz_objects;
  if (CMVZResource::canExistInActual(key) == 0) return 0;
  const int number = local::numberOf(key);
  // The first switch only picks out the attributes that depend on the transport. All others are
  // answered at once, which saves resolving TRPTYPE for them. An attribute added to the second
  // switch must be listed here as well, or its case is not reached.
  switch (number) {
    case local::kNetbiosNames:
    case local::kSessions:
    case local::kAdapter:
    case local::kCommands:
    case local::kLocalName:
    case local::kSocket:
    case local::kPort:
    case local::kAddress:
    case local::kBacklog:
    case local::kTransactionProgram:
      break;
    default:
      return 1;
  }
  CMAttribute value(local::key(local::kTransport));
  // Without a TRPTYPE the transport is 0, which equals none of the four values, so all the
  // attributes listed above are answered with 0.
  const long transport =
      local::resolvedOrDefault(*this, local::kTransport, value) ? local::numberIn(value) : 0;
  // Only kWindowsNT counts; kWindows95 is a separate platform value and does not open the
  // attributes that are tied to Windows.
  const bool windows = getPlatform(*this) == kWindowsNT;
  switch (number) {
    case local::kNetbiosNames:
    case local::kSessions:
      return transport == local::kNetbios ? 1 : 0;
    case local::kAdapter:
    case local::kCommands:
    case local::kLocalName:
      return windows && transport == local::kNetbios ? 1 : 0;
    case local::kSocket:
      return transport == local::kSPX ? 1 : 0;
    case local::kPort:
    case local::kAddress:
      return transport == local::kTCP ? 1 : 0;
    case local::kBacklog:
      // TCP has a backlog on every platform, SPX only on Windows NT: TRPTYPE 4 gives 1 there and 0
      // elsewhere.
      return transport == local::kTCP || (windows && transport == local::kSPX) ? 1 : 0;
    default:  // TPNAME
      // The first switch lets only its ten numbers through and nine are handled above, so TPNAME
      // is the one left. A further number added up there would land here too.
      return windows && transport == local::kLU62 ? 1 : 0;
  }
}

void CMVZListener::preUpdate(int kind, CMAttributeSet& attributes) {
  CMVZResource::preUpdate(kind, attributes);
  // Runs after the base class, so a TRPTYPE already in the update by then is kept and the item's
  // own is not inserted.
  vz_objects::carryTransport(*this, kind, attributes);
}

void CMVZListener::validateObject(CMDefErrorSet& errors, const CMAttributeSet&,
                                  CMDefError::_Severity) {
  // hasBit lets an unknown level through, so the error appears only for a level known to lack
  // 0x1000.
  if (!vz_objects::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) {
    vz_objects::addError(*this, errors, vz_objects::kListenerLevel, nullptr);
  }
}

// ---- Service ----

CMVZService::CMVZService(const CMVZResourceArgs& args) : CMVZResource(args, vz_objects::kService) {}

void CMVZService::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_objects;
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kValueSwitch:
      local::setNumber(attribute, 3);
      break;
    case local::kServiceType:
      local::setNumber(attribute, 0);
      break;
    case local::kServiceControl:
      local::setNumber(attribute, local::kQueueManagerControl);
      break;
    default:
      break;
  }
}

unsigned CMVZService::canActualObjectExist() const {
  // Services hang on the same bit as listeners, 0x1000, so a queue manager level has both or
  // neither.
  return vz_objects::knownWithBit(getVZCapabilitiesLevel(*this), 0x1000)
             ? 0
             : vz_objects::kServiceCannotExist;
}

void CMVZService::preUpdate(int kind, CMAttributeSet& attributes) {
  CMVZResource::preUpdate(kind, attributes);
  vz_objects::carryTransport(*this, kind, attributes);
}

void CMVZService::validateObject(CMDefErrorSet& errors, const CMAttributeSet&,
                                 CMDefError::_Severity) {
  // As with listeners, an unknown level raises no error here, although canActualObjectExist
  // refuses the object for it.
  if (!vz_objects::hasBit(getVZCapabilitiesLevel(*this), 0x1000)) {
    vz_objects::addError(*this, errors, vz_objects::kServiceLevel, nullptr);
  }
}

// ---- Authentication information ----

CMVZAuthInfo::CMVZAuthInfo(const CMVZResourceArgs& args)
    : CMVZResource(args, vz_objects::kAuthInfo) {}

void CMVZAuthInfo::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_objects;
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  switch (attribute.getApplAttrKey()) {
    case local::kValueSwitch:
      local::setNumber(attribute, 3);
      break;
    case local::kAuthenticationType:
      local::setNumber(attribute, 1);  // CRLLDAP
      break;
    case local::kConnectionName:
      // A single blank rather than an empty text, so the attribute does have a value.
      // validateObject has to allow for this when it looks for a missing name.
      local::setText(attribute, " ");
      break;
    default:
      break;
  }
}

int CMVZAuthInfo::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                               const CMAttribute* actual, int kind) {
  namespace local = vz_objects;
  // Decides on LDAPPWD alone. Differences in other attributes stand, and the base class is not
  // asked.
  if (key != CMAttributeKey(local::kPassword, static_cast<short>(getApplicationId()))) return 1;
  // The extra place is for the NUL, so up to 32 characters are compared. A null or valueless
  // attribute becomes an empty text.
  const std::string wanted =
      defined != nullptr ? local::textIn(*defined, local::kPasswordSize + 1) : std::string();
  const std::string reported =
      actual != nullptr ? local::textIn(*actual, local::kPasswordSize + 1) : std::string();
  if (local::kTrace.on(zebhost::kTraceDetail)) {
    CMTraceLine(local::kTrace.name(), "Defined='" + local::masked(wanted) + "', Actual='" +
                                          local::masked(reported) + "'");
  }
  // The answer depends on the direction of the comparison, because the real system does not give
  // back the password itself.
  switch (kind) {
    case kUpdateDefinedFromActual:
    case kReportDiscrepancies:
    case kUpdateDefinedFromActualScheduled:
      // When reading from the real system, the row of asterisks says nothing about the password.
      // Counting it as a difference would report a mismatch on every comparison, or let an update
      // overwrite the defined password with asterisks.
      return reported == local::kHiddenPassword ? 0 : 1;
    case kUpdateActualFromDefined:
    case kUpdateActualFromDefinedScheduled:
      // When writing to the real system, an empty defined password is no difference to carry over;
      // any other one is, since it cannot be compared with the hidden text.
      return wanted.empty() ? 0 : 1;
    default:
      return 1;
  }
}

void CMVZAuthInfo::validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                                  CMDefError::_Severity) {
  namespace local = vz_objects;
  // Reported independently of the switch tested next, so both this error and the one for a missing
  // connection name can come from one validation.
  if (!local::hasBit(getVZCapabilitiesLevel(*this), 0x200))
    vz_objects::addError(*this, errors, local::kAuthInfoLevel, nullptr);
  if (!OKToValidateAttribute(*this, local::kValueSwitch, &set)) return;
  // Looked up directly rather than through given(), which returns null both for an attribute that
  // is absent and for one without a value. Here an absent one is missing at once, while an empty
  // one is examined further.
  const CMAttribute* connection = set.findAttrKey(local::key(local::kConnectionName));
  bool missing = connection == nullptr;
  // INT_MAX as the size means that the name is in practice not cut, as only its emptiness matters.
  if (!missing && (connection->isNull() || local::textIn(*connection, INT_MAX).empty())) {
    // The default is one blank, which a value keeps as empty text: only an empty name
    // the object gives itself is missing.
    CMAttribute own(local::key(local::kConnectionName));
    // A non-zero result means that the object holds the empty name itself. With 0 the emptiness
    // came from the default, and no error is raised.
    missing = getResolvedAttribute(own, own.getAttrKey()) != 0;
  }
  // `connection` is null when the attribute was absent; addError then reports the error without
  // naming an attribute.
  if (missing) vz_objects::addError(*this, errors, local::kNoConnectionName, connection);
}

// ---- Coupling-facility structure ----

CMVZCFStruct::CMVZCFStruct(const CMVZResourceArgs& args)
    : CMVZResource(args, vz_objects::kCFStruct) {}

void CMVZCFStruct::getDefaultAttribute(CMAttribute& attribute) const {
  CMVZResource::getDefaultAttribute(attribute);
  if (attribute.getCount() > 0 || attribute.getAttrApplType() != getApplicationId()) return;
  // The value switch is the only default this class adds; other attributes stay as the base class
  // left them.
  if (attribute.getApplAttrKey() == vz_objects::kValueSwitch) vz_objects::setNumber(attribute, 3);
}

void CMVZCFStruct::validateObject(CMDefErrorSet& errors, const CMAttributeSet&,
                                  CMDefError::_Severity) {
  const int platform = getPlatform(*this);
  // Either reason gives the same single error: a known platform other than Brandoc, or a known
  // level without 0x200. An unknown platform or level passes, so a definition with neither known
  // is not reported.
  if ((platform != kNoPlatform && platform != kBrandoc) ||
      !vz_objects::hasBit(getVZCapabilitiesLevel(*this), 0x200)) {
    vz_objects::addError(*this, errors, vz_objects::kCFStructureLevel, nullptr);
  }
}
