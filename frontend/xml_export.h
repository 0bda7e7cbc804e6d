#pragma once
// ZebXmlExport: one XML export in progress, kept in the work area of the export request
// from its first row to its last. It walks a list of item handles (each start item
// followed by its subtree in pre-order), opens an item element for each item, closes
// the elements of the items that are not the next item's ancestors, writes each item's
// attributes in the order of its possible attributes, and hands the document out block
// by block (ZebXmlBlocks). A full export writes the global-variable group first. Used
// by the request's thread only; the items are found again by handle at every step, so an
// item deleted meanwhile is skipped.

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "frontend/work_area.h"
#include "frontend/xml_document.h"
#include "objectmodel/config_handle.h"

class CMApplication;
class CMAttribute;
class CMConfigItem;
class CMClientPort;

class ZebXmlExport : public ZebRequestState {
 public:
  struct Options {
    ZebXmlKind kind = ZebXmlKind::kFull;
    bool nullParms = false;  // write attributes whose value is empty
    std::string clientVersion;
    const char* appl = "VZ";
  };

  ZebXmlExport(CMClientPort& configuration, Options options);

  // Appends the item's handle and its subtree's handles, in pre-order, to the list.
  void addSubtree(CMConfigItem& item);
  std::size_t listSize() const { return handles_.size(); }
  // Puts the head into the first block.
  void writeHead(std::int32_t level, std::time_t when);
  // Fills the next block (the first call fills the one the head began); true when this
  // block ends the document.
  bool fillBlock();
  const std::string& block() const { return blocks_.block(); }

  // An attribute's short name and display text as the exports write them: a framework
  // attribute's from the framework application, an application's from the item.
  static constexpr int kNameSize = 49;
  static constexpr int kTextSize = 8000;
  static void displayTexts(const CMApplication& framework, CMConfigItem& item, const CMAttribute& attribute,
                           bool isFramework, char (&name)[kNameSize], char (&text)[kTextSize]);

  // The top-level items a full export walks: the managed-system groups in the order of
  // their item set, then the first root of the managed-system, group and resource
  // prototypes (object types 26, 27, 28) that exists.
  static std::vector<CMConfigItem*> topLevelItems(CMClientPort& configuration);

 private:
  struct Open {
    std::string tag;  // empty for an item left out of the export
    CMConfigHandle handle;
  };
  void writeGlobalVariables();
  void writeItem(CMConfigItem& item);
  // Closes the open elements down to the one of the item's parent.
  void closeNonAncestors(const CMConfigHandle& parent);
  void closeAll();
  void writeAttributes(CMConfigItem& item);
  void writeAttribute(CMConfigItem& item, const CMAttribute& attribute, bool framework);
  int attributeIndent() const { return zeb_XmlIndent(static_cast<int>(open_.size())); }
  // The registered application of the id, or null; asked of the registry once per id
  // (applications are registered at start-up and never change).
  const CMApplication* application(int applicationId);

  CMClientPort& configuration_;
  Options options_;
  ZebXmlBlocks blocks_;
  std::vector<std::pair<int, const CMApplication*>> applications_;
  std::vector<CMConfigHandle> handles_;
  std::size_t next_ = 0;
  std::vector<Open> open_;
  bool globalsWritten_ = false;
  bool firstBlock_ = true;
  bool closed_ = false;
  // A full export's stages, each traced as it ends (endPhase): the global variables, the
  // groups, the prototype roots (from rootsStart_ in the list), the closing tags.
  void endPhase(int phase);
  std::size_t rootsStart_ = static_cast<std::size_t>(-1);
  int phasesEnded_ = 0;
  // Scratch of the line being written (a tag, an ATTR line) and of one attribute value,
  // kept to spare an allocation per line.
  std::vector<int> keys_;
  std::string name_;
  std::string text_;
};
