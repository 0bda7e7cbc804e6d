#pragma once
// ZebScriptExport: one command-script export in progress, kept in the work area of the
// export request (RUN_TYPE 4) from its first row to its last. For each item of its list
// (each start item followed by its subtree in pre-order) it collects the resolved
// attributes that belong in a script, validates the item, asks the item's application
// for the command that defines it, folds the command into 72-column lines and hands the
// script out in blocks of at most 4000 characters, framed by a header and a tail comment
// line. An item that fails validation ends the export with 6168 and its name. Used by the
// request's thread only; items are found again by handle at every step.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/work_area.h"
#include "objectmodel/config_handle.h"

class CMApplication;
class CMAttributeSet;
class CMConfigItem;
class CMClientPort;

// The command broken into lines of at most 72 columns: while more than 72 characters
// remain, 71 of them go on a line ended by "-". Positions count from the start of the
// command, whatever line feeds it holds.
std::string zeb_FoldScriptCommand(std::string command);

class ZebScriptExport : public ZebRequestState {
 public:
  static constexpr std::size_t kBlockSize = 4000;
  // Most characters of a block; a command longer goes out in pieces of this size.
  static constexpr std::size_t kMostBlock = 3999;
  static constexpr std::size_t kFillMark = 3488;
  static constexpr unsigned kValidationFailed = 6168;

  // The application of an id, or null when none is registered.
  using Applications = std::function<const CMApplication*(int applicationId)>;
  // `applications` null: the configuration's registered applications.
  ZebScriptExport(CMClientPort& configuration, std::time_t when, const char* appl = "VZ",
                  Applications applications = nullptr);

  void addSubtree(CMConfigItem& item);
  // Puts the header into the first block.
  void writeHead(std::int32_t level);
  // Fills the next block; true when this block ends the script. After a refusal
  // `refused` is the code (and `refusedName` the item's name) and the block ends.
  bool fillBlock();
  const std::string& block() const { return block_; }
  unsigned refused() const { return refused_; }
  const std::string& refusedName() const { return refusedName_; }
  int commandsExported() const { return commands_; }

 private:
  // The next item's command (empty when it gives none), with whether it counts, or
  // false after a refusal.
  bool commandOf(CMConfigItem& item, std::string& command, bool& counts);
  void collect(CMConfigItem& item, CMAttributeSet& set);
  std::string tail() const;
  const CMApplication* application(int applicationId);

  CMClientPort& configuration_;
  std::string date_;
  std::string time_;
  std::string appl_;
  Applications lookup_;
  std::vector<std::pair<int, const CMApplication*>> applications_;
  std::vector<CMConfigHandle> handles_;
  std::size_t next_ = 0;
  std::string block_;
  bool firstBlock_ = true;
  // A command that waits for the next block, whole or (longer than a block) in pieces.
  std::string waiting_;
  bool waitingCounts_ = false;
  bool waitingIsLast_ = false;
  bool tailWritten_ = false;
  int commands_ = 0;
  unsigned refused_ = 0;
  std::string refusedName_;
};
