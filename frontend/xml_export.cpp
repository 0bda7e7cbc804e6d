#include "frontend/xml_export.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/anchor.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"

namespace {

// Kind values of belongsInExport.
constexpr int kFullOrExtended = 0;
constexpr int kPartialKind = 1;
// The client version from which a product option is written as such.
constexpr std::string_view kProductOptionVersion = "03.50.00";
// The prototype roots a full export walks after the groups, in this order.
constexpr int kPrototypeRoots[] = {CMObjectType::kSystemModelRoot, CMObjectType::kGroupModelRoot,
                                   CMObjectType::kResourceModelRoot};
constexpr int kGlobalIndent = 2;

}  // namespace

ZebXmlExport::ZebXmlExport(CMClientPort& configuration, Options options)
    : configuration_(configuration), options_(std::move(options)) {}

std::vector<CMConfigItem*> ZebXmlExport::topLevelItems(CMClientPort& configuration) {
  std::vector<CMConfigItem*> items;
  for (int i = 0;; ++i) {
    CMConfigItem* group =
        configuration.ports().directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), i);
    if (group == nullptr) break;
    items.push_back(group);
  }
  for (int type : kPrototypeRoots) {
    if (CMConfigItem* root = configuration.ports().directory().getObject(CMObjectType(type), 0)) items.push_back(root);
  }
  return items;
}

void ZebXmlExport::addSubtree(CMConfigItem& item) {
  if (options_.kind == ZebXmlKind::kFull && rootsStart_ == static_cast<std::size_t>(-1) &&
      std::ranges::find(kPrototypeRoots, item.getType().getType()) != std::end(kPrototypeRoots))
    rootsStart_ = handles_.size();
  handles_.push_back(item.getHandle());
  if (item.getNumberChildren() == 0) return;
  item.getChildren(1, nullptr);
  for (CMConfigItem* child : item.childItems()) addSubtree(*child);
}

void ZebXmlExport::writeHead(std::int32_t level, std::time_t when) {
  const std::string head = zeb_XmlHead(options_.kind, options_.appl, level, when);
  std::string_view rest = head;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    blocks_.line(0, rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
}

bool ZebXmlExport::fillBlock() {
  if (!firstBlock_) blocks_.nextBlock();
  firstBlock_ = false;
  const bool full = options_.kind == ZebXmlKind::kFull;
  if (full && !globalsWritten_) {
    writeGlobalVariables();
    globalsWritten_ = true;
    endPhase(1);
  }
  while (!blocks_.full() && next_ < handles_.size()) {
    if (full && next_ == rootsStart_) endPhase(2);
    const CMConfigHandle handle = handles_[next_++];
    CMConfigItem* item = configuration_.ports().directory().find(handle);
    if (item == nullptr) {
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "XML Returned Item %d not found", static_cast<int>(next_));
      continue;
    }
    writeItem(*item);
  }
  if (next_ >= handles_.size() && !closed_) {
    if (full) {
      endPhase(2);
      endPhase(3);
    }
    closeAll();
    blocks_.line(0, "</CNFG>");
    closed_ = true;
    if (full) endPhase(4);
  }
  return closed_ && !blocks_.waiting();
}

void ZebXmlExport::endPhase(int phase) {
  // Each stage ends once, and the ones before it with it.
  for (; phasesEnded_ < phase; ++phasesEnded_) {
    if (kZebFrontEndTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "End of Phase %d", phasesEnded_ + 1);
  }
}

const CMApplication* ZebXmlExport::application(int applicationId) {
  for (const auto& [id, known] : applications_) {
    if (id == applicationId) return known;
  }
  const CMApplication* found = configuration_.applicationRegistry().findApplication(applicationId);
  applications_.emplace_back(applicationId, found);
  return found;
}

void ZebXmlExport::writeGlobalVariables() {
  CMSymParmSet parms;
  configuration_.ports().globals().getSymParms(parms, nullptr);
  // None at all only while the configuration shuts down: the group is left out.
  if (parms.isEmpty()) return;
  const bool productOptions = options_.clientVersion >= kProductOptionVersion;
  blocks_.line(kGlobalIndent, "<GLOBALVARS>");
  for (const CMSymParm* parm : parms) {
    int kind = parm->getType();
    std::string type;
    if (kind == CMSymParm::kUserParm) {
      type = "User";
    } else if (kind == CMSymParm::kSystemParm) {
      type = "Context";
    } else if (kind == CMSymParm::kProductOption) {
      type = productOptions ? "Product" : "Explicit";
      if (!productOptions) kind = CMSymParm::kUserParm;
    } else {
      type = std::to_string(kind);
    }
    const std::string description = kind == CMSymParm::kUserParm
                                        ? std::string(parm->getUserParmDescription()).substr(0, kTextSize - 1)
                                        : std::to_string(parm->getDescriptionResid());
    blocks_.line(kGlobalIndent, "<GVAR>");
    blocks_.element(kGlobalIndent, "GVNAME", parm->getName());
    blocks_.element(kGlobalIndent, "GVVALUE", parm->getValue());
    blocks_.element(kGlobalIndent, "GVTYPE", type);
    blocks_.element(kGlobalIndent, "GVDESC", description);
    blocks_.line(kGlobalIndent, "</GVAR>");
  }
  blocks_.line(kGlobalIndent, "</GLOBALVARS>");
}

void ZebXmlExport::writeItem(CMConfigItem& item) {
  const CMConfigHandle parent = item.getParentHandle();
  closeNonAncestors(parent);
  const int exportKind = options_.kind == ZebXmlKind::kPartial ? kPartialKind : kFullOrExtended;
  const CMApplication* owner = application(item.getApplicationId());
  const bool included = owner == nullptr || owner->belongsInExport(item, exportKind) != 0;
  Open element{included ? zeb_XmlItemTag(static_cast<int>(item.getType())) : std::string(), item.getHandle()};
  if (included) {
    name_.assign(1, '<').append(element.tag).append(1, '>');
    blocks_.line(zeb_XmlIndent(static_cast<int>(open_.size())), name_);
  }
  open_.push_back(std::move(element));
  // An item left out still counts as open: its children are written one level deeper.
  if (!included) return;
  if (options_.kind != ZebXmlKind::kPartial) {
    blocks_.element(attributeIndent(), "HANDLE", item.getHandle().externText().c_str());
    blocks_.element(attributeIndent(), "PARENT", parent.externText().c_str());
  }
  writeAttributes(item);
}

void ZebXmlExport::closeNonAncestors(const CMConfigHandle& parent) {
  // Only the elements below the parent's are closed; an item whose parent is not open
  // at all closes everything, so it never lands inside an element that is not its
  // ancestor's.
  while (!open_.empty() && !(open_.back().handle == parent)) {
    Open closing = std::move(open_.back());
    open_.pop_back();
    if (!closing.tag.empty()) {
      name_.assign("</").append(closing.tag).append(1, '>');
      blocks_.line(zeb_XmlIndent(static_cast<int>(open_.size())), name_);
    }
  }
}

void ZebXmlExport::closeAll() { closeNonAncestors(CMConfigHandle()); }

void ZebXmlExport::writeAttributes(CMConfigItem& item) {
  const int count = item.getNumPossibleAttributes();
  if (count <= 0) return;
  keys_.assign(static_cast<std::size_t>(count), 0);
  item.getPossibleAttibutes(keys_.data());
  // A managed system keeps its host name outside its class's list, yet without it a
  // system read back from the document could not reach its agent: it is written second,
  // after the class's first attribute.
  if (item.getType().getType() == CMObjectType::kManagedSystem &&
      std::find(keys_.begin(), keys_.end(), static_cast<int>(cmattr::kHostName)) == keys_.end()) {
    keys_.insert(keys_.empty() ? keys_.end() : keys_.begin() + 1, cmattr::kHostName);
  }
  // The product's mark is kept by an item whose class does not list it (a resource group
  // an application made): read back without it, the item would count as the user's, and
  // the application would make its own again beside it.
  if (item.isProductDefinedObject() != 0 &&
      std::find(keys_.begin(), keys_.end(), static_cast<int>(cmattr::kProductDefined)) == keys_.end()) {
    keys_.push_back(cmattr::kProductDefined);
  }
  const bool resolved = options_.kind == ZebXmlKind::kPartial;
  const int exportKind = resolved ? kPartialKind : kFullOrExtended;
  std::optional<CMDefaultAttributesHold> defaults;
  if (resolved) defaults.emplace(item);
  for (const int key : keys_) {
    const CMAttributeKey attributeKey(key);
    const int applicationId = attributeKey.getAttrApplType();
    const CMApplication* owner = application(applicationId);
    if (owner == nullptr) continue;
    if (resolved) {
      CMAttribute attribute(attributeKey);
      if (owner->belongsInExport(attribute, exportKind) == 0) continue;
      if (item.getResolvedAttributeOrDefault(attribute, attributeKey) == 0) continue;
      // Within a managed system every attribute goes (its level is never known here);
      // elsewhere only those that can exist in the actual object.
      if (item.getManagedSystem() == nullptr && item.canExistInActual(key) == 0) continue;
      writeAttribute(item, attribute, applicationId == CMApplication::kFrameworkId);
    } else {
      CMUnresolvedAttribute attribute(attributeKey);
      if (owner->belongsInExport(attribute, exportKind) == 0) continue;
      if (item.getUnresolvedAttribute(attribute, attributeKey) == 0) continue;
      writeAttribute(item, attribute, applicationId == CMApplication::kFrameworkId);
    }
  }
}

void ZebXmlExport::displayTexts(const CMApplication& framework, CMConfigItem& item, const CMAttribute& attribute,
                                bool isFramework, char (&name)[kNameSize], char (&text)[kTextSize]) {
  // Both are written terminated by every getCharAttribute; not cleared beforehand, which
  // would cost 8 KB of stores per attribute.
  name[0] = '\0';
  text[0] = '\0';
  if (isFramework) {
    framework.getCharAttribute(attribute, name, kNameSize, text, kTextSize, nullptr, nullptr, 1);
  } else {
    item.getCharAttribute(attribute, name, kNameSize, text, kTextSize, nullptr, nullptr);
  }
}

void ZebXmlExport::writeAttribute(CMConfigItem& item, const CMAttribute& attribute, bool framework) {
  char name[kNameSize];
  char text[kTextSize];
  displayTexts(*application(CMApplication::kFrameworkId), item, attribute, framework, name, text);
  text_ = text;
  if (text_.empty()) attribute.getValue(text_, 0);
  if (text_.empty() && !options_.nullParms) return;
  if (name[0] != '\0') {
    blocks_.element(attributeIndent(), name, text_);
    return;
  }
  const std::int32_t key = attribute.getAttrKey().getFullAttrKey();
  name_ = "<ATTR ActEnum=\"" + std::to_string(key) + "\" AppEnum=\"" + std::to_string(key % 4096) + "\" Value=\"";
  zeb_AppendEscapedXml(name_, text_);
  name_ += "\"/>";
  blocks_.line(attributeIndent(), name_);
}
