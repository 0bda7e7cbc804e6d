#include "frontend/xml_import.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/xml_document.h"
#include "host/trace.h"
#include "host/xml_stream.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "manager/import_service.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace {

using namespace zebimport;

constexpr int kBlockRows = 20;         // rows that open blocks and end elements
constexpr std::int32_t kCnfgCode = -1;
constexpr std::int32_t kGlobalsCode = -10;
constexpr std::int32_t kVariableCode = -11;
constexpr std::int32_t kNameCode = -20;
constexpr std::int32_t kValueCode = -21;
constexpr std::int32_t kTypeCode = -22;
constexpr std::int32_t kDescriptionCode = -23;
constexpr std::int32_t kHandleCode = -30;
constexpr std::int32_t kParentCode = -31;
constexpr std::int32_t kResTypeCode = -32;
constexpr std::int32_t kAttrCode = -39;
constexpr int kApplicationFactor = CMResourceType::kApplicationFactor;
constexpr std::size_t kMostInsert = 256;
// The element around the document that the reader opens itself, so that the lines may
// hold any sequence of elements (a client's document need not have one root).
constexpr std::string_view kFrame = "<_>";
constexpr std::string_view kFrameEnd = "</_>";

const char* unit() { return kZebFrontEndTrace.name(); }

bool isItemCode(std::int32_t code) {
  return (code >= 1 && code <= 7) || (code >= 10 && code <= 12) || code == 15 || (code >= 26 && code <= 28) ||
         code == 64;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string cut(std::string_view text, std::size_t most = kMostInsert) {
  return std::string(text.substr(0, most));
}

// Whether a line as sent goes on in the next line: the writer cuts a line longer than
// its block into pieces that do not end with ">".
bool continues(std::string_view line) { return line.size() >= kContinuedLine && line.back() != '>'; }

class XmlImport : public ZebXmlImport, private zebhost::XmlStream::Handler {
 public:
  explicit XmlImport(const CMConfigHandle& start) : stream_(*this) {
    levels_.push_back({start, true});
    stream_.feed(kFrame);
    fed_ = static_cast<std::int64_t>(kFrame.size());
  }

  unsigned readLines(const char* lines, bool lastLine, ZebWorkArea& wa, CMSubstitutionText& inserts) override;

 private:
  enum class Kind { kBlock, kData, kAttr };
  // What an element name stands for.
  struct Element {
    Kind kind = Kind::kData;
    std::int32_t code = 0;     // tag code, or the attribute key of a named attribute
    bool itemFlag = false;     // a block element at whose start pending items are made
    bool dropped = false;      // data with no effect on reading (RESTYPE)
  };
  // An attribute of a pending block; its value lies in values_.
  struct Attr {
    std::int32_t code;
    std::size_t at;
    std::size_t size;
  };
  // A pending block; its attributes are attrs_[first, first + count), since attributes
  // only ever join the newest block.
  struct TagBlock {
    int level;
    std::int32_t code;
    std::int32_t resourceType = 0;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  // The item last made at a tree level; absent when the level's element made none, so
  // that nothing below it lands under an item of an earlier element.
  struct Level {
    CMConfigHandle handle;
    bool present;
  };

  // The reader's handlers; a refusal ends the reading.
  void startElement(const char* name, const char** attributes) override;
  void endElement(const char* name) override;
  void text(const char* data, std::size_t length) override;

  void readLine(std::string_view line);
  // Keeps a line for the reader; the kept lines go to it as one text at the next flush.
  void feed(std::string_view line);
  // Hands the kept lines to the reader. Their order with every other step of a request is
  // kept: a request flushes before it refuses a line itself and before its last steps.
  void flush();
  // The number of the kept line that holds the byte the reader is at.
  long lineOfOffset() const;
  // At the last line: ends the elements left open with the text; false, with the
  // refusal, when a tag or a comment is cut short.
  bool ended();
  void start(const char* name, const char** attributes);
  void end();
  bool resolve(const char* name, Element& element);
  int attributeKey(const char* name, std::int32_t& resourceType);
  void configAttribute(const std::string& name, const char* value);
  void chain(std::int32_t code, std::string_view value);
  std::span<const Attr> attrsOf(const TagBlock& block) const { return {attrs_.data() + block.first, block.count}; }
  std::string_view valueOf(const Attr& attr) const { return std::string_view(values_).substr(attr.at, attr.size); }
  bool processBlocks();
  // A prototype root at the top: the configuration's own root of that kind.
  bool rootAtTop(const TagBlock& block);
  bool createItem(const TagBlock& block);
  bool defineVariable(const TagBlock& block);
  // Bases the items made on the prototypes their BASEDON names, at the end.
  bool linkPrototypes();
  bool refuse(unsigned code, const CMSubstitutionText& inserts);
  bool refuse(unsigned code, std::string_view first, std::string_view second);
  bool failed() const { return status_ != 0; }
  CMClientPort& configuration() const { return *wa_->configuration; }

  zebhost::XmlStream stream_;
  std::int64_t fed_ = 0;        // bytes handed to the reader
  // Lines kept for the reader, joined as it reads them, and where each ends in all the
  // text fed (its last byte + 1) with its number: a call of the reader per line cost
  // more than reading the line.
  std::string batch_;
  std::vector<std::pair<std::int64_t, long>> batchLines_;
  // Kept from request to request.
  std::vector<Level> levels_;
  int treeLevel_ = 0;
  // The blocks read since items were last made, their attributes and the attributes'
  // values, emptied (their room kept) each time items are made: a vector and a string
  // made for each block cost more than the block's reading.
  std::vector<TagBlock> pending_;
  std::vector<Attr> attrs_;
  std::string values_;
  std::string appl_ = "VZ";
  std::string held_;            // a long line waiting for its continuation
  std::size_t heldIndent_ = 0;  // the blanks the writer put before each of its pieces
  bool holding_ = false;
  std::int32_t currentResourceType_ = 0;
  std::int32_t pendingResourceType_ = 0;
  bool resourceTypePending_ = false;
  // An element open inside the frame, with its name for the end of the text.
  struct Open {
    Element element;
    std::string name;
  };
  std::vector<Open> open_;
  int depth_ = 0;               // elements open, the frame included
  std::string text_;            // the data of the open data element
  bool collecting_ = false;
  long lineNumber_ = 0;
  std::unordered_map<std::string, Element> known_;  // names that resolve alike in every document
  std::vector<std::pair<CMConfigHandle, CMAttribute>> links_;  // items and the prototype they name
  // Per request.
  ZebWorkArea* wa_ = nullptr;
  // Makes the request's items in one unit, which its first item begins, so that a
  // request whose lines make nothing (most, sent a line a request) takes no unit.
  CMImportService* service_ = nullptr;
  unsigned status_ = 0;
  CMSubstitutionText inserts_;
};

void XmlImport::startElement(const char* name, const char** attributes) {
  if (failed()) return;
  start(name, attributes);
  if (failed()) stream_.stop();
}

void XmlImport::endElement(const char*) {
  if (failed()) return;
  end();
  if (failed()) stream_.stop();
}

void XmlImport::text(const char* data, std::size_t length) {
  if (!collecting_ || failed()) return;
  if (text_.size() + length > kMostValue) {
    refuse(kDocumentRefused, "value longer than 7999 characters", std::to_string(lineOfOffset()));
    stream_.stop();
    return;
  }
  text_.append(data, length);
}

unsigned XmlImport::readLines(const char* lines, bool lastLine, ZebWorkArea& wa, CMSubstitutionText& inserts) {
  wa_ = &wa;
  status_ = 0;
  inserts_ = CMSubstitutionText();
  std::string_view text = lines != nullptr ? lines : "";
  {
    // One unit, so one commit, for the items of the request; each item is a part of it
    // that is backed out alone when the item is refused. The parent of the items is owned
    // by the session while they are made. Every item made registers its name: the name
    // service takes the names up together instead of being woken for each, and, the
    // document sent a line or two a request, not at every request either: they wait for
    // a full batch or the import's end.
    CMImportService service(configuration().importParts(),
                            {.session = wa.session, .deferNames = true, .traceUnit = unit()});
    service_ = &service;
    while (!failed()) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) break;  // text after the last line feed is not read
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end + 1);
      ++lineNumber_;
      readLine(line);
    }
    flush();
    bool link = false;
    if (!failed() && lastLine) {
      if (holding_) {
        refuse(kDocumentRefused, "the continuation of a long line is missing", std::to_string(lineNumber_));
      } else if (ended() && processBlocks()) {
        link = true;
      }
    }
    if (service.endUnit(1) == 0) {
      refuse(cmrc::kNotStored, CMSubstitutionText());
    } else if (link) {
      // Basing an item on its prototype expands its children again from the store, which
      // holds the children this import made only once their unit has ended.
      linkPrototypes();
      if (service.endUnit(failed() ? 0 : 1) == 0 && !failed()) refuse(cmrc::kNotStored, CMSubstitutionText());
    }
    service_ = nullptr;
    if (lastLine || failed()) service.wakeNamesAtEnd();
  }
  inserts = inserts_;
  wa_ = nullptr;
  return status_;
}

void XmlImport::readLine(std::string_view line) {
  if (line.size() > kMostLine) {
    flush();
    refuse(kDocumentRefused, "line longer than " + std::to_string(kMostLine) + " characters",
           std::to_string(lineNumber_));
    return;
  }
  if (holding_) {
    // The writer starts every piece of a long line with the line's indentation: exactly
    // those blanks go, a blank of the value at the cut stays.
    std::size_t blanks = 0;
    while (blanks < heldIndent_ && blanks < line.size() && line[blanks] == ' ') ++blanks;
    held_.append(line.substr(blanks));
    if (held_.size() > kMostJoinedLine) {
      flush();
      refuse(kDocumentRefused, "joined line longer than " + std::to_string(kMostJoinedLine) + " characters",
             std::to_string(lineNumber_));
      return;
    }
    if (continues(line)) return;
    holding_ = false;
    const std::string joined = std::move(held_);
    held_.clear();
    feed(joined);
    return;
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return;
  if (continues(line)) {
    held_.assign(line.substr(first));
    heldIndent_ = first;
    holding_ = true;
    return;
  }
  feed(line.substr(first));
}

void XmlImport::feed(std::string_view line) {
  // Only lines that start with a tag are read; declarations, the document type and
  // comments are passed over.
  if (line.empty() || line[0] != '<' || line.substr(0, 2) == "<?" || line.substr(0, 2) == "<!") return;
  batch_.append(line);
  batchLines_.emplace_back(fed_ + static_cast<std::int64_t>(batch_.size()), lineNumber_);
}

void XmlImport::flush() {
  if (batch_.empty()) return;
  const bool read = stream_.feed(batch_);
  if (!read && !failed()) refuse(kDocumentRefused, stream_.error(), std::to_string(lineOfOffset()));
  fed_ += static_cast<std::int64_t>(batch_.size());
  batch_.clear();
  batchLines_.clear();
}

long XmlImport::lineOfOffset() const {
  const std::int64_t at = stream_.offset();
  const auto line = std::upper_bound(batchLines_.begin(), batchLines_.end(), at,
                                     [](std::int64_t offset, const auto& entry) { return offset < entry.first; });
  return line != batchLines_.end() ? line->second : lineNumber_;
}

bool XmlImport::ended() {
  // The last line may leave elements open: they end with the text, as their end tags
  // would end them, so that a value read up to the end of the text is kept, as the data
  // of an element always runs to the next tag or the end of the text. A tag or a comment
  // cut short cannot end so: the document is refused rather than read in part.
  std::string closing;
  for (auto open = open_.rbegin(); open != open_.rend(); ++open) closing.append("</").append(open->name) += '>';
  closing += kFrameEnd;
  if (stream_.finish(closing)) return !failed();
  return refuse(kDocumentRefused, stream_.error(), std::to_string(lineNumber_));
}

bool XmlImport::resolve(const char* name, Element& element) {
  const auto known = known_.find(name);
  if (known != known_.end()) {
    element = known->second;
    return true;
  }
  const ZebXmlTag(&tags)[kZebXmlTagCount] = zeb_XmlTags();
  bool tryAttribute = true;
  for (int row = 0; row < kZebXmlTagCount; ++row) {
    if (std::strcmp(tags[row].tag, name) != 0) continue;
    if (tags[row].level == -1) break;  // RESTYPE and ATTR: an attribute name first
    element.code = tags[row].code;
    element.kind = row < kBlockRows ? Kind::kBlock : Kind::kData;
    element.itemFlag = row < kBlockRows && tags[row].itemFlag == 1;
    known_.emplace(name, element);
    return true;
  }
  std::int32_t resourceType = -1;
  if (tryAttribute) {
    const int key = attributeKey(name, resourceType);
    if (key != 0) {
      element.kind = Kind::kData;
      element.code = key;
      if (resourceType != -1) {
        pendingResourceType_ = resourceType;
        resourceTypePending_ = true;
        currentResourceType_ = resourceType;
      }
      return true;
    }
  }
  if (std::strcmp(name, "ATTR") == 0) {
    element.kind = Kind::kAttr;
    element.code = kAttrCode;
    return true;
  }
  if (std::strcmp(name, "RESTYPE") == 0) {
    element.kind = Kind::kData;
    element.code = kResTypeCode;
    element.dropped = true;
    return true;
  }
  return false;
}

int XmlImport::attributeKey(const char* name, std::int32_t& resourceType) {
  CMApplicationRegistry& registry = configuration().applicationRegistry();
  std::int32_t type = 0;
  if (!pending_.empty() && pending_.front().code >= 0) type = pending_.front().code;
  int out = -1;
  if (const CMApplication* framework = registry.findApplication(CMApplication::kFrameworkId)) {
    const int number = framework->getAttributeForName(name, &out, CMObjectType(type));
    if (number != 0) {
      // The framework's table knows the name in every document.
      Element element;
      element.code = number;
      known_.emplace(name, element);
      return number;
    }
  }
  const int applicationId = registry.getApplicationId(appl_.c_str());
  if (applicationId == CMApplication::kFrameworkId) return 0;
  const CMApplication* application = registry.findApplication(applicationId);
  if (application == nullptr) return 0;
  out = currentResourceType_;
  const int number = application->getAttributeForName(name, &out, CMObjectType(type));
  if (number == 0) return 0;
  if (out != -1) resourceType = out + applicationId * kApplicationFactor;
  return number + applicationId * kApplicationFactor;
}

void XmlImport::start(const char* name, const char** attributes) {
  ++depth_;
  if (depth_ == 1) return;  // the frame
  if (depth_ > kMostDepth + 1) {
    refuse(kDocumentRefused, "more than " + std::to_string(kMostDepth) + " nested elements",
           std::to_string(lineOfOffset()));
    return;
  }
  Element element;
  if (!resolve(name, element)) {
    zebhost::tracePrintf(unit(), "*** Unknown Start Tag '%s'", name);
    refuse(kTagUnknown, "Start", name);
    return;
  }
  open_.push_back({element, name});
  text_.clear();
  collecting_ = false;
  if (element.kind == Kind::kBlock) {
    if (element.itemFlag && !processBlocks()) return;
    if (element.code > 0) ++treeLevel_;
    pending_.push_back({treeLevel_, element.code, 0, attrs_.size(), 0});
    resourceTypePending_ = false;
  }
  const char* key = nullptr;
  std::string_view value;
  bool hasKey = false;
  bool hasValue = false;
  for (const char** pair = attributes; *pair != nullptr; pair += 2) {
    const std::string attribute = lowered(pair[0]);
    if (element.code == kCnfgCode) {
      configAttribute(attribute, pair[1]);
      continue;
    }
    if (element.kind == Kind::kAttr) {
      // The full attribute number keeps an application's attribute the application's;
      // AppEnum alone is taken only when the number is missing.
      if (attribute == "value") {
        value = pair[1];
        hasValue = true;
        continue;
      }
      if (attribute == "actenum") {
        key = pair[1];
        hasKey = true;
        continue;
      }
      if (attribute == "appenum") {
        if (!hasKey) key = pair[1];
        hasKey = true;
        continue;
      }
    }
    zebhost::tracePrintf(unit(), "Unknown Attribute '%s' = '%s'", pair[0], pair[1]);
    refuse(kAttributeRefused, pair[0], pair[1]);
    return;
  }
  if (element.kind == Kind::kAttr && hasKey && hasValue) {
    if (value.size() > kMostValue) {
      refuse(kDocumentRefused, "value longer than 7999 characters", std::to_string(lineOfOffset()));
      return;
    }
    chain(static_cast<std::int32_t>(std::strtol(key, nullptr, 10)), value);
  }
  collecting_ = element.kind == Kind::kData && !element.dropped;
}

void XmlImport::end() {
  if (depth_ <= 1 || open_.empty()) {
    --depth_;
    return;
  }
  const Element element = open_.back().element;
  open_.pop_back();
  --depth_;
  if (collecting_ && !text_.empty()) chain(element.code, text_);
  text_.clear();
  collecting_ = false;
  if (element.kind == Kind::kBlock && element.code > 0) --treeLevel_;
}

void XmlImport::configAttribute(const std::string& name, const char* value) {
  // Ver, Type, Level, Date and Time change nothing; nor do names the head does not have.
  if (name == "appl") appl_ = value;
}

void XmlImport::chain(std::int32_t code, std::string_view value) {
  if (pending_.empty()) return;
  TagBlock& block = pending_.back();
  attrs_.push_back({code, values_.size(), value.size()});
  values_.append(value);
  ++block.count;
  if (resourceTypePending_) {
    block.resourceType = pendingResourceType_;
    resourceTypePending_ = false;
  }
}

bool XmlImport::processBlocks() {
  // Whatever happens to them, the blocks are done with when this returns.
  struct Done {
    XmlImport& import;
    ~Done() {
      import.pending_.clear();
      import.attrs_.clear();
      import.values_.clear();
    }
  } done{*this};
  for (const TagBlock& block : pending_) {
    if (isItemCode(block.code) || block.code == kCnfgCode) {
      if (rootAtTop(block)) continue;
      if (block.count == 0) {
        // No item for this element: its level holds none, so its children are refused
        // rather than made under an item of an earlier element.
        if (block.level > 0 && static_cast<std::size_t>(block.level) <= levels_.size()) {
          levels_.resize(static_cast<std::size_t>(block.level));
          levels_.push_back({CMConfigHandle(), false});
        }
        continue;
      }
      if (block.level <= 0) return refuse(kNoLevel, CMSubstitutionText());
      if (!createItem(block)) return false;
      currentResourceType_ = 0;
      continue;
    }
    if (block.code == kParentCode || block.code == kHandleCode ||
        (block.code >= kDescriptionCode && block.code <= kNameCode)) {
      return refuse(kBlockMisplaced, std::to_string(block.code), std::to_string(block.level));
    }
    if (block.code == kGlobalsCode || block.code == kVariableCode) {
      if (block.count != 0 && !defineVariable(block)) return false;
      continue;
    }
    zebhost::tracePrintf(unit(), "Block **Unknown** %d, Level=%d", block.code, block.level);
    return refuse(kBlockUnknown, std::to_string(block.code), std::to_string(block.level));
  }
  return true;
}

bool XmlImport::rootAtTop(const TagBlock& block) {
  const auto level = static_cast<std::size_t>(block.level);
  if (!CMObjectType(block.code).isModelRoot() || level == 0 || levels_.size() < level) return false;
  if (!levels_[level - 1].present || !levels_[level - 1].handle.isNull()) return false;
  // The prototype roots exist in every configuration: the document's root stands for
  // this one's, and its prototypes go under it.
  CMConfigItem* root = service_->getObject(CMObjectType(block.code));
  if (root == nullptr) return false;
  levels_.resize(level);
  levels_.push_back({root->getHandle(), true});
  return true;
}

bool XmlImport::createItem(const TagBlock& block) {
  const auto level = static_cast<std::size_t>(block.level);
  if (levels_.size() < level || !levels_[level - 1].present) {
    // The element above made no item, or the document skips a level.
    zebhost::tracePrintf(unit(), "ZEBT019E No parent for the item at level %d", block.level);
    return refuse(cmrc::kItemNotFound, CMSubstitutionText());
  }
  levels_.resize(level);
  std::int32_t resourceType = block.resourceType;
  const bool system = block.code == CMObjectType::kManagedSystem || block.code == CMObjectType::kManagedSystemModel;
  if (resourceType == 0 && system) {
    // A system with none of the application's attributes (a bare prototype) names no
    // type of its own: it is the document application's bare system type, as discovery
    // makes an application's system.
    const int applicationId = configuration().applicationRegistry().getApplicationId(appl_.c_str());
    if (applicationId != CMApplication::kFrameworkId) resourceType = applicationId * kApplicationFactor;
  }
  CMImportService::NewItem item{
      .type = CMObjectType(block.code), .resourceType = CMResourceType(resourceType), .attributes = {}};
  if (const CMConfigHandle parent = levels_[level - 1].handle; !parent.isNull()) {
    item.parent = zeb_FindItem(*wa_, parent);
    if (item.parent == nullptr) return refuse(cmrc::kItemNotFound, CMSubstitutionText());
  }
  item.attributes.reserve(block.count);
  for (const Attr& attr : attrsOf(block)) {
    if (attr.code == kHandleCode || attr.code == kParentCode) continue;  // imported items get new handles
    item.attributes.emplace_back(CMAttributeKey(attr.code)).setValue(valueOf(attr));
  }
  CMImportService::Made made = service_->makeItem(std::move(item));
  if (made.item == nullptr) return refuse(made.rc, made.inserts);
  for (CMAttribute& basedOn : made.prototypes) links_.push_back({made.item->getHandle(), std::move(basedOn)});
  // A line per item made: detail, or an import writes as many trace lines as items.
  if (kZebFrontEndTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(unit(), "Created Object Name=%s, ObjType=%d, ResType=%d", made.item->getNameText(49).c_str(),
                         block.code, made.resourceType.getType());
  }
  levels_.push_back({made.item->getHandle(), true});
  return true;
}

bool XmlImport::linkPrototypes() {
  for (const auto& [handle, basedOn] : links_) {
    CMConfigItem* item = zeb_FindItem(*wa_, handle);
    if (item == nullptr) continue;
    CMSubstitutionText text;
    if (const unsigned rc = service_->linkPrototype(*item, basedOn, text); rc != 0) return refuse(rc, text);
  }
  links_.clear();
  return true;
}

bool XmlImport::defineVariable(const TagBlock& block) {
  std::string name;
  std::string value;
  std::string description;
  std::string kind;
  for (const Attr& attr : attrsOf(block)) {
    switch (attr.code) {
      case kNameCode: name = valueOf(attr); break;
      case kValueCode: value = valueOf(attr); break;
      case kDescriptionCode: description = valueOf(attr); break;
      case kTypeCode: kind = lowered(valueOf(attr)); break;
      default: break;
    }
  }
  // A context variable is built in (its value comes from the item asked about); a
  // variable without a name defines nothing.
  if (name.empty() || kind == "context") return true;
  const unsigned rc = service_->defineVariable(name.c_str(), value.c_str(), description.c_str());
  return rc == 0 || refuse(rc, CMSubstitutionText(1, cut(name).c_str()));
}

bool XmlImport::refuse(unsigned code, const CMSubstitutionText& inserts) {
  if (status_ == 0) {
    status_ = CMReturnCode(code);
    inserts_ = inserts;
  }
  return false;
}

bool XmlImport::refuse(unsigned code, std::string_view first, std::string_view second) {
  return refuse(code, CMSubstitutionText(2, cut(first).c_str(), cut(second).c_str()));
}

}  // namespace

std::unique_ptr<ZebXmlImport> zeb_MakeXmlImport(const CMConfigHandle& start) {
  return std::make_unique<XmlImport>(start);
}
