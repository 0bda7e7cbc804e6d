/*
 * Builds a command script from a list of item handles and hands it out block by block. The caller
 * adds the start items, has the header written and then calls fillBlock until it answers true.
 * Each call turns further handles into commands through commandOf, which gathers the attributes
 * with collect and leaves the wording to the item's application. Between calls the object keeps
 * its place in the list, the command count and the one command that did not fit.
 */
#include "frontend/script_export.h"

#include <memory>
#include <string_view>
#include <utility>

#include "frontend/anchor.h"
#include "frontend/xml_document.h"
#include "frontend/xml_export.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resource_type.h"

namespace {

// Kind value of belongsInExport for a script (as for a partial export).
constexpr int kScriptKind = 1;
// Keys and resource types are split by this factor; a resource type with remainder 0 is treated as
// the managed system itself.
constexpr int kApplicationFactor = 4096;
constexpr std::size_t kFirstBreak = 72;
constexpr std::size_t kBreakStep = 73;  // the two characters put in and 71 more

const char* unit() { return kZebFrontEndTrace.name(); }

}  // namespace

std::string zeb_FoldScriptCommand(std::string command) {
  // The break goes in just before position at, so the dash lands in column 72. 150 characters
  // become lines of 71, 71 and 8: breaks go in at 71 and 144, and the loop stops at 218 because
  // the text has grown to 154. Exactly 72 characters stay whole.
  for (std::size_t at = kFirstBreak; command.size() > at; at += kBreakStep) command.insert(at - 1, "-\n");
  return command;
}

ZebScriptExport::ZebScriptExport(CMClientPort& configuration, std::time_t when, const char* appl,
                                 Applications applications)
    : configuration_(configuration), appl_(appl), lookup_(std::move(applications)) {
  zeb_XmlDateTime(when, date_, time_);
}

void ZebScriptExport::addSubtree(CMConfigItem& item) {
  // Nothing removes duplicates: an item reached from two start items is listed and exported twice.
  handles_.push_back(item.getHandle());
  if (item.getNumberChildren() == 0) return;
  item.getChildren(1, nullptr);
  for (CMConfigItem* child : item.childItems()) addSubtree(*child);
}

void ZebScriptExport::writeHead(std::int32_t level) {
  // Replaces the whole block, so it has to run before the first fillBlock, the only one that keeps
  // what the block already holds.
  block_ = std::string("* <CNFG Ver=\"") + kZebXmlVersion + "\" Appl=\"" + appl_ + "\" Type=\"VZSC\" Level=\"" +
           std::to_string(level) + "\" Date=\"" + date_ + "\" Time=\"" + time_ + "\">\n\n";
}

std::string ZebScriptExport::tail() const {
  return "\n* <Total VZSC commands exported=" + std::to_string(commands_) + ", Date=\"" + date_ + "\" Time=\"" +
         time_ + "\">\n\n";
}

const CMApplication* ZebScriptExport::application(int applicationId) {
  for (const auto& [id, known] : applications_) {
    if (id == applicationId) return known;
  }
  const CMApplication* found = lookup_ != nullptr ? lookup_(applicationId)
                                                  : configuration_.applicationRegistry().findApplication(applicationId);
  applications_.emplace_back(applicationId, found);
  return found;
}

bool ZebScriptExport::fillBlock() {
  if (!firstBlock_) block_.clear();
  firstBlock_ = false;
  if (!waiting_.empty()) {
    // A command longer than a block goes out in pieces, a row each; one that did not fit
    // in the last row starts this one.
    if (waiting_.size() > kMostBlock) {
      // 9000 characters go out as 3999 and 3999; the last 1002 start a block that may take further
      // commands, and only then is the command counted.
      block_.assign(waiting_, 0, kMostBlock);
      waiting_.erase(0, kMostBlock);
      return false;
    }
    block_ = std::move(waiting_);
    waiting_.clear();
    if (waitingCounts_) ++commands_;
  }
  while (block_.size() < kFillMark && next_ < handles_.size()) {
    CMConfigItem* item = configuration_.ports().directory().find(handles_[next_++]);
    if (item == nullptr) {
      zebhost::tracePrintf(unit(), "VZSC Returned Item %d not found", static_cast<int>(next_));
      continue;
    }
    std::string command;
    bool counts = false;
    // A refusal ends the script here: the block keeps the commands gathered so far and gets no
    // tail.
    if (!commandOf(*item, command, counts)) return true;
    if (command.empty()) continue;
    const bool last = next_ >= handles_.size();
    // The last command has to leave room for the tail, and the extra 1 covers the count gaining a
    // digit, as from 9 to 10.
    const std::size_t length = command.size() + (last ? tail().size() + 1 : 0);
    if (length > kMostBlock || block_.size() + length > kMostBlock) {
      // The next rows hand it out; a command in pieces counts once, whatever it is.
      waitingCounts_ = counts || command.size() > kMostBlock;
      waiting_ = std::move(command);
      return false;
    }
    block_ += command;
    if (counts) ++commands_;
  }
  if (next_ < handles_.size()) return false;
  // Also reached when the last items gave no command, so that no room was reserved. If the tail
  // does not fit, the next call finds no handles left and writes only the tail.
  const std::string closing = tail();
  if (block_.size() + closing.size() > kMostBlock) return false;  // the tail gets a row of its own
  block_ += closing;
  return true;
}

void ZebScriptExport::collect(CMConfigItem& item, CMAttributeSet& set) {
  const int count = item.getNumPossibleAttributes();
  std::vector<int> keys(static_cast<std::size_t>(count), 0);
  item.getPossibleAttibutes(keys.data());
  const bool ownType = item.getResourceType().getType() % kApplicationFactor != 0;
  const CMApplication* framework = application(CMApplication::kFrameworkId);
  const CMDefaultAttributesHold defaults(item);
  for (const int key : keys) {
    const CMAttributeKey attributeKey(key);
    const int applicationId = attributeKey.getAttrApplType();
    const CMApplication* owner = application(applicationId);
    if (owner == nullptr || framework == nullptr) continue;
    CMAttribute attribute(attributeKey);
    if (owner->belongsInExport(attribute, kScriptKind) == 0) continue;
    if (item.getResolvedAttributeOrDefault(attribute, attributeKey) == 0) continue;
    // Within a managed system every attribute goes (its level is never known here).
    if (ownType && item.getManagedSystem() == nullptr && item.canExistInActual(key) == 0) continue;
    char name[ZebXmlExport::kNameSize];
    char text[ZebXmlExport::kTextSize];
    // The texts serve only as a test: an attribute without a name or a value to show is left out,
    // while the copy carries the value.
    ZebXmlExport::displayTexts(*framework, item, attribute, applicationId == CMApplication::kFrameworkId, name, text);
    if (name[0] == '\0' || text[0] == '\0') continue;
    auto* copy = new CMAttribute(attribute);
    // The set gets the key without its application part: 8197, which is 2 * 4096 + 5, goes in as
    // 5.
    copy->setKey(CMAttributeKey(key % kApplicationFactor));
    set.insert(copy);
  }
}

bool ZebScriptExport::commandOf(CMConfigItem& item, std::string& command, bool& counts) {
  command.clear();
  counts = false;
  const CMApplication* owner = application(item.getApplicationId());
  if (owner == nullptr || owner->belongsInExport(item, kScriptKind) == 0) return true;
  if (item.getNumPossibleAttributes() <= 0) return true;
  CMAttributeSet set;
  collect(item, set);
  const std::string name = item.getNameText(49);
  if (set.entries() == 0) {
    zebhost::tracePrintf(unit(), "There are no attributes for resource %s", name.c_str());
    return true;
  }
  const CMResourceType resourceType = item.getResourceType();
  if (resourceType.getType() % kApplicationFactor == 0) {
    // The managed system's own settings: as the application writes them.
    const std::unique_ptr<std::string> text(owner->CMQmgrSetToVZSC(name.c_str(), set));
    if (text != nullptr) command = *text;
    // Leaves before the validation, the folding and the count, so the tail's total omits this text
    // unless it is longer than a block.
    return true;
  }
  CMDefErrorSet errors;
  item.validate(errors, nullptr, CMDefError::kSeverityDefault);
  if (errors.entries() != 0) {
    zebhost::tracePrintf(unit(), "Validation of item %s failed, exiting export->VZSC Commands.", name.c_str());
    refused_ = kValidationFailed;
    refusedName_ = name;
    return false;
  }
  const std::unique_ptr<std::string> text(owner->CMAttributeSetToVZSC(resourceType, name.c_str(), 1, set));
  // The line feeds go on after the folding, so they take no part in the column count.
  command = zeb_FoldScriptCommand(text != nullptr ? *text : std::string()) + "\n\n";
  counts = true;
  return true;
}
