/*
 * Implements the behaviour shared by the two kinds of agent item: fixed answers to the item slots,
 * attribute reads, statement substitution and the steps a derived bringOnline is built from.
 * Attribute reads take the set's shared lock briefly and copy the value out; platform, alternate
 * host and affinity are then kept in caches. A bringOnline starts with beginBringOnline, goes on
 * with switchOnlineFlag and has to finish with endBringOnline, since the at-work mark stays set
 * until then. The item lock covers just the first step; the atomic mark keeps other calls out
 * during the rest.
 */
#include "agents/agent_item_base.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCAGNT");

constexpr int kOnlineMessage = 35;
constexpr int kOfflineMessage = 36;
constexpr int kContactAgentOperation = 3;

// The arguments are evaluated even when tracing is off, so callers should pass only cheap ones;
// they must match the printf format.
template <typename... Args>
void traceDetail(const char* format, Args... args) {
  if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

}  // namespace

// Creates the item lock that beginBringOnline later holds exclusively. The sizes are buffer sizes:
// readText cuts the cached texts to one character less.
template <class Base>
CMAgentItemBase<Base>::CMAgentItemBase(CMObjectType type, const CMConfigHandle& handle,
                                       int applicationId, const char* attributeText,
                                       CMConfigurationPorts* configuration, int altHostSize,
                                       int affinitySize, bool listsAgentType)
    : Base(type, handle, nullptr, nullptr, attributeText, configuration, 0),
      applicationId_(applicationId),
      listsAgentType_(listsAgentType),
      altHostSize_(altHostSize),
      affinitySize_(affinitySize) {
  this->createLock("ConfigAgent", 0);
}

template <class Base>
CMAgentItemBase<Base>::~CMAgentItemBase() = default;

template <class Base>
CMAttributeKey CMAgentItemBase<Base>::getNameAttributeKey() const {
  return CMAttributeKey(cmagent::kName, 0);
}

// Application 1 gives 4096, application 3 gives 12288.
template <class Base>
CMResourceType CMAgentItemBase<Base>::getResourceType() const {
  return CMResourceType(applicationId_ * kApplicationStep);
}

template <class Base>
int CMAgentItemBase<Base>::getApplicationId() const {
  return applicationId_;
}

template <class Base>
int CMAgentItemBase<Base>::isLeaf() const {
  return 1;
}

template <class Base>
int CMAgentItemBase<Base>::expandChildrenWhenCreated() const {
  return 0;
}

// Must match what getPossibleAttibutes writes: 9 keys before the type and 8 after it make 17, and
// the agent type makes 18. A key added there has to be counted here.
template <class Base>
int CMAgentItemBase<Base>::getNumPossibleAttributes() const {
  return listsAgentType_ ? 18 : 17;
}

// Writes without a bound, so the caller's array needs room for getNumPossibleAttributes() keys.
// The agent type goes between the two groups, which keeps the order of the others the same for
// both kinds.
template <class Base>
void CMAgentItemBase<Base>::getPossibleAttibutes(int* keys) const {
  const int before[] = {cmagent::kName,     cmagent::kTimeDifference, cmattr::kAgentOnline,
                        cmagent::kUserId,   cmagent::kIpAddress,      cmagent::kIpName,
                        cmagent::kPlatform, cmagent::kAltHost,        cmattr::kAgentVersion};
  const int after[] = {cmattr::kAgentProduct,     cmattr::kAgentHost,
                       cmattr::kAgentOriginNode,  cmattr::kAgentStatus,
                       cmattr::kAgentAffinities,  cmagent::kVariables,
                       cmattr::kTimeLastModified, cmattr::kUserLastModified};
  keys = std::copy(std::begin(before), std::end(before), keys);
  if (listsAgentType_) *keys++ = cmattr::kAgentType;
  std::copy(std::begin(after), std::end(after), keys);
}

template <class Base>
unsigned CMAgentItemBase<Base>::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired,
                                                     int, CMCollection*,
                                                     CMAuthorizationRequest::_Granularity, int,
                                                     CMSubstitutionText*) {
  return 0;
}

// The difference is agent clock minus local clock: 120 gives a time two minutes ahead of now, -30
// one half a minute behind. An absent, null or unreadable difference returns 0 before `time` is
// written.
template <class Base>
int CMAgentItemBase<Base>::getLocalTime(CMTime& time) {
  const CMAttributeSet& attributes = this->getAttributeSet();
  long difference = 0;
  int ok = 0;
  {
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* attribute =
        attributes.findAttrKey(CMAttributeKey(cmagent::kTimeDifference, 0));
    if (attribute == nullptr || attribute->isNull()) return 0;
    difference = attribute->getValue(ok, 0);
  }
  if (!ok) return 0;
  time = CMConfigItemAttributeSet::now() + static_cast<CMTime::Seconds>(difference);
  return 1;
}

template <class Base>
RCMStatus CMAgentItemBase<Base>::isOnline() const {
  return online_.load() ? RCMStatus(0) : RCMStatus(cmrc::kAgentNotOnline);
}

// Zero doubles as "not read yet", so an absent, null or zero platform is looked up again on the
// next call. Once a nonzero number is stored, later calls return it without looking at the
// attribute. No mutex is needed, as the cache is a single atomic number.
template <class Base>
int CMAgentItemBase<Base>::getPlatformType() {
  if (platformType_.load() != 0) return platformType_.load();
  const CMAttributeSet& attributes = this->getAttributeSet();
  int ok = 0;
  long value = 0;
  {
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* attribute = attributes.findAttrKey(CMAttributeKey(cmagent::kPlatform, 0));
    if (attribute != nullptr && !attribute->isNull()) value = attribute->getValue(ok, 0);
  }
  if (ok) platformType_.store(static_cast<int>(value));
  return platformType_.load();
}

// False means that the attribute is missing, and `value` is then untouched; a null attribute gives
// true with empty text. Size 9 keeps at most 8 characters, and size 0 means no limit.
template <class Base>
bool CMAgentItemBase<Base>::readText(short key, int size, std::string& value) const {
  const CMAttributeSet& attributes = this->getAttributeSet();
  CMAttributeSetHold hold(attributes, kLockShared);
  const CMAttribute* attribute = attributes.findAttrKey(CMAttributeKey(key, 0));
  if (attribute == nullptr) return false;
  std::string text;
  if (!attribute->isNull()) attribute->getValue(text, 0);
  if (size > 0 && text.size() > static_cast<std::size_t>(size - 1))
    text.resize(static_cast<std::size_t>(size - 1));
  value = std::move(text);
  return true;
}

// The flag is tested without the mutex for the common case and again under it, since another
// thread may have filled the cache meanwhile. The mutex is held while readText takes the attribute
// set's lock, so the order is cache mutex first, then attribute set.
template <class Base>
const char* CMAgentItemBase<Base>::cachedText(short key, int size, std::string& cache,
                                              std::atomic<bool>& filled, const char* missing) {
  if (filled.load()) return cache.c_str();
  std::lock_guard<std::mutex> hold(cacheMutex_);
  if (!filled.load()) {
    std::string value;
    if (!readText(key, size, value)) {
      if (missing != nullptr) traceDetail("%s", missing);
    }
    // An empty value counts as not read: the next call looks again.
    if (!value.empty()) {
      // The text must be in place before the flag is set: a reader that sees true uses the cache
      // without the mutex.
      cache = std::move(value);
      filled.store(true);
    }
  }
  return cache.c_str();
}

// A missing alternate host is traced for the plain agent only; the configuration agent passes null
// and stays silent.
template <class Base>
const char* CMAgentItemBase<Base>::getAltHostName() {
  return cachedText(cmagent::kAltHost, altHostSize_, altHostName_, altHostRead_,
                    this->getType().getType() == CMObjectType::kVantorAgent
                        ? "AltHost Attribute not found"
                        : nullptr);
}

template <class Base>
const char* CMAgentItemBase<Base>::getCharAffinity() {
  return cachedText(cmattr::kAgentAffinities, affinitySize_, affinity_, affinityRead_,
                    "Affinity Attribute not found");
}

template <class Base>
std::string CMAgentItemBase<Base>::getThruNodeName() const {
  std::lock_guard<std::mutex> hold(thruMutex_);
  return thruNode_;
}

// Not cached, so a changed version shows on the next call. A missing attribute leaves `version`
// empty, and the caller's buffer gets empty text.
template <class Base>
void CMAgentItemBase<Base>::getVersion(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  std::string version;
  readText(cmattr::kAgentVersion, size, version);
  CMCopyText(buffer, size, version);
}

template <class Base>
int CMAgentItemBase<Base>::isAgentVersionSupported(const char*) const {
  return 1;
}

template <class Base>
int CMAgentItemBase<Base>::supportsAutoDefineAttributes(const char*) const {
  return 0;
}

// With product "XN", "APP" becomes "JXN". A product attribute that is present but null counts as
// found and gives "J" alone. A null token is treated as empty.
template <class Base>
std::string CMAgentItemBase<Base>::getSubstitutionValueForSQL(const char* token) const {
  const std::string name = token != nullptr ? token : "";
  if (name != "APP") return name;
  std::string product;
  if (!readText(cmattr::kAgentProduct, 0, product)) {
    traceDetail("ProdName Attribute not found");
    return name;
  }
  traceDetail("ProdName Attribute found");
  return "J" + product;
}

// "FROM $APP$.T" splits into "FROM ", "APP" and ".T" and, with product "XN", gives "FROM JXN.T".
// The first piece counts as plain text, so a statement has to begin with some. An unknown token
// stays in the text without its dollar signs.
template <class Base>
std::string CMAgentItemBase<Base>::transformSQL(const char* text) const {
  std::string result;
  if (text == nullptr) return result;
  // Pieces between runs of "$", empty ones skipped, alternate: copied, token, copied...
  bool token = false;
  const char* at = text;
  while (*at != '\0') {
    const char* end = std::strchr(at, '$');
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (length > 0) {
      const std::string piece(at, length);
      result += token ? getSubstitutionValueForSQL(piece.c_str()) : piece;
      token = !token;
    }
    at += length;
    while (*at == '$') ++at;
  }
  return result;
}

// The thru node is replaced even when the call then returns false, so a new route is kept while
// another bringOnline is at work; null keeps the stored one. The exchange lets one caller at a
// time turn the mark from false to true, and that caller must see that endBringOnline is reached.
template <class Base>
bool CMAgentItemBase<Base>::beginBringOnline(const char* thruNode) {
  CMItemHold hold(*this, kLockExclusive);
  if (thruNode != nullptr) {
    std::lock_guard<std::mutex> thru(thruMutex_);
    if (thruNode_ != thruNode) thruNode_ = thruNode;
  }
  bool expected = false;
  return inProgress_.compare_exchange_strong(expected, true);
}

template <class Base>
void CMAgentItemBase<Base>::markContactOperation() const {
  if (CMConfigurationPorts* configuration = this->getConfiguration())
    configuration->background().setBackgroundOperation(kContactAgentOperation, this);
}

template <class Base>
void CMAgentItemBase<Base>::setTextAttribute(short key, const std::string& value) {
  CMAttribute attribute(key, 0);
  attribute.setValue(value);
  // A refused value leaves the attribute as it was.
  (void)this->changeAttribute(attribute);
}

// Does nothing without a configuration or a log. The temporary name lives until the call ends, so
// its text is valid for LogMessage.
template <class Base>
void CMAgentItemBase<Base>::logOnlineChange(bool online) const {
  CMConfigurationPorts* configuration = this->getConfiguration();
  CM_Log* log = configuration != nullptr ? configuration->runtime().getLog() : nullptr;
  if (log == nullptr) return;
  log->LogMessage(online ? kOnlineMessage : kOfflineMessage, agentName().c_str());
}

// The buffer starts as empty text, so the result is empty if getName writes nothing.
template <class Base>
std::string CMAgentItemBase<Base>::agentName() const {
  char name[kNameSize] = "";
  this->getName(name, sizeof name);
  return name;
}

// The member definitions are in this source, and the header's extern declarations keep other
// sources from instantiating them; a further Base needs a line in both places.
template class CMAgentItemBase<CMConfigAgentItem>;
template class CMAgentItemBase<CMConfigItem>;
