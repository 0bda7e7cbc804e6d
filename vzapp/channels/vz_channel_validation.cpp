// The channel's validation and the search for its partner on another queue manager.

#include "vzapp/channels/vz_channel.h"

#include <array>
#include <climits>
#include <optional>
#include <string>

#include "foundation/lock_types.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_validation {

constexpr short kTransportType = 1501;         // TRPTYPE
constexpr short kBatchSize = 1502;             // BATCHSZ
constexpr short kDisconnectInterval = 1503;    // DISCINT
constexpr short kMaxMessageLength = 1510;      // MAXMSGL of a channel
constexpr short kHeartbeatInterval = 1563;     // HBINT
constexpr short kAttachedQueueManager = 3327;  // ATCHQMGR
constexpr short kChannelName = 3501;           // CHANNEL
constexpr short kTransmissionQueue = 3505;     // XMITQ
constexpr short kQSGDisposition = 3570;        // QSGDISP
constexpr short kQueueUsage = 12;              // USAGE of a queue
constexpr short kQueueMaxMessageLength = 13;   // MAXMSGL of a queue
constexpr short kDefaultTransmissionQueue = 2025;  // DEFXMITQ of the queue manager
constexpr short kChannelAutoDefinition = 55;   // CHAD of the queue manager

// Validation switches.
constexpr short kPartnerSwitch = 2794;           // VALRCVCH
constexpr short kTransmissionQueueSwitch = 2795;  // VALCHXMTQ
constexpr short kValueSwitch = 2799;             // VALRESPRP

constexpr long kTransmissionUsage = 1;  // USAGE XMITQ
constexpr long kShared = 4;             // QSGDISP SHARED
constexpr int kAutoDefinitionBit = 0x4;
constexpr int kHeartbeatBit = 0x2;

constexpr unsigned kNoTransmissionQueue = 0x8419A0;
constexpr unsigned kNoSuchTransmissionQueue = 0x8419A1;
constexpr unsigned kNotATransmissionQueue = 0x8419A2;
constexpr unsigned kQueueMessagesLonger = 0x8419A3;
constexpr unsigned kSharedChannelQueueNotShared = 0x1080000;
constexpr unsigned kNoSuchQueueManager = 0x8419A4;
constexpr unsigned kNoPartner = 0x8419A5;
constexpr unsigned kPartnerTransport = 0x8419A6;
constexpr unsigned kPartnerBatchSize = 0x8419AB;
constexpr unsigned kPartnerMessageLength = 0x8419A7;
constexpr unsigned kHeartbeatAboveDisconnect = 0x84199F;
constexpr unsigned kPartnerAddOnDiffers = 0x841A21;

// The finding of the add-on's use at both ends names this attribute, without a value.
constexpr short kAddOnEnabled = 3326;  // BRLENABLE

// The add-on's objects a secured channel needs on its queue manager: the platform code
// that does without the object (0: none does), its resource number and the code when
// it is missing.
struct AddOnObject {
  const char* name;
  short resourceNumber;
  int exemptPlatform;
  unsigned missing;
};
constexpr AddOnObject kAddOnObjects[] = {
    {"SYSTEM.BRELLIN.COMMANDS", cmvz::kLocalQueue, 0, 0x841A23},
    {"SYSTEM.BRELLIN.PROBLEMS", cmvz::kLocalQueue, 0, 0x841A24},
    {"BRELLINCMD", cmvz::kProcess, 1, 0x841A25},
};

const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);

// Names are compared as buffers of these sizes would hold them.
constexpr int kChannelNameSize = 100;
constexpr int kAttachedNameSize = 150;
constexpr int kQueueManagerNameSize = 256;

CMAttributeKey key(const CMConfigItem& item, short number) {
  return CMAttributeKey(number, static_cast<short>(item.getApplicationId()));
}

// The attribute of the set when it is there with a value; null otherwise.
const CMAttribute* given(const CMConfigItem& item, const CMAttributeSet& set, short number) {
  const CMAttribute* attribute = set.findAttrKey(key(item, number));
  return attribute != nullptr && !attribute->isNull() ? attribute : nullptr;
}

// The item's resolved or default value of the attribute; none when it has no value.
std::optional<CMAttribute> resolvedOf(const CMConfigItem& item, const CMAttributeKey& wanted) {
  CMAttribute value(wanted);
  if (!item.getResolvedAttributeOrDefault(value, wanted) || value.isNull()) return std::nullopt;
  return value;
}

// The first value as a number; 0 when it reads as none.
long numberIn(const CMAttribute& attribute) {
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  return ok ? value : 0;
}

// A definition error of the channel, naming `named` (none when null), with up to two
// inserts.
void addError(CMDefErrorSet& errors, const CMConfigItem& channel, unsigned code, const CMAttribute* named,
              CMDefError::_Severity severity, const char* first = nullptr, const char* second = nullptr) {
  const int inserts = second != nullptr ? 2 : first != nullptr ? 1 : 0;
  if (named != nullptr) {
    errors.insert(new CMDefError(channel.getHandle(), static_cast<int>(code), 0, *named, severity, CMResourceType(0),
                                 CMObjectType(0), inserts, first, second));
  } else {
    errors.insert(new CMDefError(channel.getHandle(), static_cast<int>(code), 0, nullptr, severity,
                                 CMResourceType(0), CMObjectType(0), inserts, first, second));
  }
}

// The first value, cut as a buffer of `size` bytes would hold it.
std::string textIn(const CMAttribute& attribute, int size) {
  std::string text;
  attribute.getValue(text, 0);
  if (text.size() > static_cast<std::size_t>(size - 1)) text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

bool sendsMessages(short number) { return number == cmvz::kSenderChannel || number == cmvz::kServerChannel; }

// What the walk over the queue managers looks for and what it found so far.
struct PartnerSearch {
  const CMVZChannel* channel;
  std::string name;
  CMConfigItem* found = nullptr;
  bool unique = false;
  CMResourceType partners[2];
};

// The item's resolved TRPTYPE; empty (no values) when it has none.
CMAttribute transportOf(const CMConfigItem& item) {
  const CMAttributeKey key(kTransportType, static_cast<short>(item.getApplicationId()));
  CMAttribute value(key);
  if (!item.getResolvedAttribute(value, key)) value.clearValues();
  return value;
}

// The add-on's answers for the channel's own stored attributes: connection
// authentication, and the marks of message authentication and encryption.
std::array<int, 3> addOnUse(const CMVZChannel& channel) {
  return {channel.isConnectionBrellinAuthenticated(nullptr), channel.isMessageBrellinAuthenticated(nullptr),
          channel.isMessageBrellinEncrypted(nullptr)};
}

// The partner a sender or server pairs with on the queue manager ATCHQMGR names: there,
// unless the queue manager defines channels on demand, and alike in transport, the
// security add-on's use, batch size and message length. A queue manager whose lock is
// busy is passed over.
void validatePartner(const CMVZChannel& channel, CMDefErrorSet& errors, const CMAttributeSet& set) {
  const CMAttribute* attached = given(channel, set, kAttachedQueueManager);
  CMConfigurationPorts* configuration = channel.getConfiguration();
  if (attached == nullptr || configuration == nullptr) return;
  const std::string attachedName = textIn(*attached, kAttachedNameSize);
  if (attachedName.empty()) return;
  CMConfigItem* system = configuration->agents().systems.findManagedSystem(attachedName.c_str(),
                                                                            channel.getApplicationId());
  if (system == nullptr) {
    addError(errors, channel, kNoSuchQueueManager, attached, kOthersToo, attachedName.c_str());
    return;
  }
  CMItemHold systemHold(*system, kLockShared, kLockNoWait);
  if (!systemHold.granted()) return;
  const std::string systemName = system->getNameText(kQueueManagerNameSize);
  bool autoDefinition = false;
  if (auto* queueManager = dynamic_cast<CMQueueManager*>(system); queueManager != nullptr) {
    const CMAttributeKey chad = key(*system, kChannelAutoDefinition);
    CMAttribute value(chad);
    autoDefinition = (queueManager->getLevel() & kAutoDefinitionBit) != 0 &&
                     system->getResolvedAttribute(value, chad) && !value.isNull() && numberIn(value) == 1;
  }
  if (given(channel, set, kChannelName) == nullptr) return;
  const short application = static_cast<short>(channel.getApplicationId());
  const CMResourceType partnerType(application, channel.getResourceType().getResourceType() == cmvz::kServerChannel
                                                    ? cmvz::kRequesterChannel
                                                    : cmvz::kReceiverChannel);
  const std::string name = channel.getResourceNameText(kChannelNameSize);
  const CMConfigItem* partner = system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource),
                                                     &partnerType, 1, kLockShared, kLockWait);
  if (partner == nullptr) {
    if (!autoDefinition) addError(errors, channel, kNoPartner, attached, kOthersToo, systemName.c_str());
    return;
  }
  CMItemHold partnerHold(*partner, kLockShared);
  // Each value compared only where both sides have one.
  const auto differs = [&](short number) -> const CMAttribute* {
    const CMAttribute* mine = given(channel, set, number);
    const std::optional<CMAttribute> theirs = resolvedOf(*partner, key(*partner, number));
    return mine != nullptr && theirs && !(*mine == *theirs) ? mine : nullptr;
  };
  if (const CMAttribute* transport = differs(kTransportType)) {
    addError(errors, channel, kPartnerTransport, transport, kOthersToo, systemName.c_str());
  }
  // The add-on's use at both ends, each end as it is stored.
  const auto* other = dynamic_cast<const CMVZChannel*>(partner);
  if (other != nullptr && addOnUse(channel) != addOnUse(*other)) {
    const CMAttribute enabled(key(channel, kAddOnEnabled));
    addError(errors, channel, kPartnerAddOnDiffers, &enabled, kOthersToo, systemName.c_str());
  }
  if (const CMAttribute* batch = differs(kBatchSize)) {
    addError(errors, channel, kPartnerBatchSize, batch, kOthersToo, systemName.c_str());
  }
  if (const CMAttribute* length = differs(kMaxMessageLength)) {
    addError(errors, channel, kPartnerMessageLength, length, kOthersToo, systemName.c_str());
  }
}

}  // namespace vz_channel_validation

CMConfigItem* CMVZChannel::findConnectedQueueManager(const CMAttributeSet* attributes) const {
  namespace local = vz_channel_validation;
  const CMAttributeKey key(local::kAttachedQueueManager, static_cast<short>(getApplicationId()));
  CMAttribute resolved(key);
  const CMAttribute* attached = nullptr;
  if (attributes != nullptr) {
    attached = attributes->findAttrKey(key);
  } else if (getResolvedAttribute(resolved, key)) {
    attached = &resolved;
  }
  if (attached == nullptr || attached->isNull()) return nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  const std::string name = local::textIn(*attached, local::kAttachedNameSize);
  return configuration->agents().systems.findManagedSystem(name.c_str(), getApplicationId());
}

int CMVZChannel::findMatchingChannelWithinQueueManager(CMConfigItem* queueManager, void* context) {
  namespace local = vz_channel_validation;
  auto* search = static_cast<local::PartnerSearch*>(context);
  if (queueManager == nullptr || search == nullptr) return 0;
  CMConfigItem* hit = queueManager->findResource(search->name.c_str(), CMObjectType(CMObjectType::kResource),
                                                 search->partners, 2, kLockShared, kLockNoWait);
  if (hit == nullptr) return 0;
  const CMResourceType type = hit->getResourceType();
  if (type != search->partners[0] && type != search->partners[1]) return 0;
  if (!(local::transportOf(*hit) == local::transportOf(*search->channel))) return 0;
  if (search->unique) {
    // A second partner: the channel has none it could be told apart by.
    search->unique = false;
    search->found = nullptr;
    return 1;
  }
  search->found = hit;
  search->unique = true;
  return 0;
}

CMConfigItem* CMVZChannel::findConnectedChannel(const CMConfigItem* scope) const {
  namespace local = vz_channel_validation;
  const short application = static_cast<short>(getApplicationId());
  local::PartnerSearch search{this, {}, nullptr, false,
                              {CMResourceType(application, cmvz::kReceiverChannel),
                               CMResourceType(application, cmvz::kRequesterChannel)}};
  CMItemHold hold(*this, kLockShared);
  if (!local::sendsMessages(getResourceType().getResourceType())) return nullptr;
  search.name = getResourceNameText(local::kChannelNameSize);
  if (CMConfigItem* attached = findConnectedQueueManager(nullptr)) {
    CMItemHold attachedHold(*attached, kLockShared, kLockNoWait);
    if (attachedHold.granted()) {
      if (scope != nullptr && !attached->isDescendedFrom(scope)) return nullptr;
      if (CMConfigItem* hit = attached->findResource(search.name.c_str(), CMObjectType(CMObjectType::kResource),
                                                     search.partners, 2, kLockShared, kLockWait)) {
        return hit;
      }
    }
  }
  // Not where ATCHQMGR points: the one partner of the name on all queue managers.
  const CMResourceType systems(application, 0);
  if (scope != nullptr) {
    const_cast<CMConfigItem*>(scope)->forEach(&CMVZChannel::findMatchingChannelWithinQueueManager, &search,
                                              CMObjectType(CMObjectType::kManagedSystem), &systems, 1, 1,
                                              kLockShared, kLockNoWait);
  } else if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->directory().forEach(&CMVZChannel::findMatchingChannelWithinQueueManager, &search,
                                       CMObjectType(CMObjectType::kManagedSystem), &systems, 1, 1, kLockShared,
                                       kLockNoWait, 0);
  }
  return search.unique ? search.found : nullptr;
}

// ---- Validation ----

void CMVZChannel::validateKind(CMDefErrorSet&, const CMAttributeSet&, CMDefError::_Severity) {}

void CMVZChannel::validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) {
  namespace local = vz_channel_validation;
  const bool sends = local::sendsMessages(getResourceType().getResourceType());
  CMQueueManager* system = queueManager();
  const CMDefError::_Severity own = CMDefError::kSeverityDefault;

  // The transmission queue a sender or server puts its messages on.
  if (sends && OKToValidateAttribute(*this, local::kTransmissionQueueSwitch, &set)) {
    const CMAttribute* xmitq = local::given(*this, set, local::kTransmissionQueue);
    std::optional<CMAttribute> named;
    std::string name;
    if (xmitq != nullptr) {
      named = *xmitq;
      name = local::textIn(*xmitq, local::kChannelNameSize);
    } else if (system != nullptr) {
      const CMAttributeKey defxmitq = local::key(*system, local::kDefaultTransmissionQueue);
      named = CMAttribute(defxmitq);
      if (!system->getResolvedAttributeOrDefault(*named, defxmitq)) named = CMAttribute(defxmitq);
      if (!named->isNull()) name = local::textIn(*named, local::kChannelNameSize);
    } else if (const CMAttribute* absent = set.findAttrKey(local::key(*this, local::kTransmissionQueue))) {
      named = *absent;
    } else {
      // Nothing to name: the attribute the channel lacks, without a value.
      named = CMAttribute(local::key(*this, local::kTransmissionQueue));
    }
    if (name.empty()) {
      local::addError(errors, *this, local::kNoTransmissionQueue, &*named, own);
    } else if (system != nullptr) {
      CMItemHold systemHold(*system, kLockShared);
      const CMResourceType localQueue(static_cast<short>(getApplicationId()), cmvz::kLocalQueue);
      const CMConfigItem* queue = system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource),
                                                       &localQueue, 1, kLockShared, kLockWait);
      if (queue == nullptr) {
        local::addError(errors, *this, local::kNoSuchTransmissionQueue, &*named, own, name.c_str());
      } else {
        CMItemHold queueHold(*queue, kLockShared);
        const std::optional<CMAttribute> usage = local::resolvedOf(*queue, local::key(*queue, local::kQueueUsage));
        if (!usage || local::numberIn(*usage) != local::kTransmissionUsage) {
          local::addError(errors, *this, local::kNotATransmissionQueue, &*named, own, name.c_str());
        }
        const CMAttribute* length = local::given(*this, set, local::kMaxMessageLength);
        const std::optional<CMAttribute> queueLength =
            local::resolvedOf(*queue, local::key(*queue, local::kQueueMaxMessageLength));
        if (length != nullptr && queueLength && local::numberIn(*queueLength) > local::numberIn(*length)) {
          local::addError(errors, *this, local::kQueueMessagesLonger, length, own, name.c_str());
        }
        const CMAttribute* disposition = local::given(*this, set, local::kQSGDisposition);
        const std::optional<CMAttribute> queueDisposition =
            local::resolvedOf(*queue, local::key(*queue, local::kQSGDisposition));
        if (disposition != nullptr && local::numberIn(*disposition) == local::kShared &&
            (!queueDisposition || local::numberIn(*queueDisposition) != local::kShared)) {
          local::addError(errors, *this, local::kSharedChannelQueueNotShared, disposition, own, name.c_str());
        }
      }
    }
  }

  // The partner on the queue manager the channel leads to; a check of other items.
  if (sends && severity == 0 && OKToValidateAttribute(*this, local::kPartnerSwitch, &set)) {
    local::validatePartner(*this, errors, set);
  }

  // HBINT against DISCINT where the level knows heartbeats.
  if (OKToValidateAttribute(*this, local::kValueSwitch, &set)) {
    const int level = getVZCapabilitiesLevel(*this);
    const CMAttribute* heartbeat = local::given(*this, set, local::kHeartbeatInterval);
    const CMAttribute* disconnect = local::given(*this, set, local::kDisconnectInterval);
    if (level != INT_MAX && (level & local::kHeartbeatBit) != 0 && heartbeat != nullptr && disconnect != nullptr) {
      const long hbint = local::numberIn(*heartbeat);
      const long discint = local::numberIn(*disconnect);
      if (discint != 0 && hbint > discint) {
        local::addError(errors, *this, local::kHeartbeatAboveDisconnect, heartbeat, own,
                        std::to_string(hbint).c_str(), std::to_string(discint).c_str());
      }
    }
  }
  if (OKToValidateAttribute(*this, local::kValueSwitch, &set) && isBrellinSecured()) validateBrellinObjects(errors);
  validateKind(errors, set, severity);
}

void CMVZChannel::validateBrellinObjects(CMDefErrorSet& errors) const {
  namespace local = vz_channel_validation;
  CMQueueManager* system = queueManager();
  if (system == nullptr) return;
  const int platform = getPlatform(*this);
  const short application = static_cast<short>(getApplicationId());
  CMItemHold systemHold(*system, kLockShared);
  for (const local::AddOnObject& object : local::kAddOnObjects) {
    if (object.exemptPlatform != 0 && platform == object.exemptPlatform) continue;
    const CMResourceType type(application, object.resourceNumber);
    if (system->findResource(object.name, CMObjectType(CMObjectType::kResource), &type, 1, kLockShared,
                             kLockWait) != nullptr) {
      continue;
    }
    const CMAttribute missing(CMAttributeKey(object.resourceNumber, application));
    local::addError(errors, *this, object.missing, &missing, local::kOthersToo, object.name);
  }
}
