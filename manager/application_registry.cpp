/*
 * Creates applications, either the framework's own or one obtained from a plug-in's entry, and
 * answers lookups on them by id or product code. Both ways of defining one lead to a single path:
 * search the list, load the plug-in if the code is new, then append. Applications leave the list
 * only when the registry is destroyed, so a pointer found under the lock stays usable after the
 * lock is released. Plug-in entries and the periodic work run without the registry's lock held.
 */
#include "manager/application_registry.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"
#include "manager/installed_application.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/result_object.h"
#include "objectmodel/store_port.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCAPPL");

constexpr int kUnableToLoadMessage = 3;
constexpr int kLibraryLoadedMessage = 40;
constexpr long kBackupFunction = 1;

}  // namespace

// Host, store and log are kept as references, so they must outlive the registry.
CMApplicationRegistry::CMApplicationRegistry(CMApplicationHost& host, CMStorePort& store, CM_Log& log,
                                             std::string pluginDirectory)
    : host_(host), store_(store), log_(log), pluginDirectory_(std::move(pluginDirectory)) {}

// No lock is taken here: no other thread may still be using the registry, and every pointer its
// lookups gave out ends with it.
CMApplicationRegistry::~CMApplicationRegistry() {
  for (CMApplication* application : applications_) delete application;
}

std::string CMApplicationRegistry::pluginDirectoryFromSettings() {
  return zebhost::getSetting("ZEB_PLUGIN_DIR", zebhost::installedLibraryDirectory());
}

CMApplication* CMApplicationRegistry::defineNewApplication(const char* productCode, const char* fileName,
                                                           const CMInstalledApplication* item) {
  std::string code = productCode ? productCode : "";
  // Cut before the search, so a longer code is compared and passed on by its first 10 characters;
  // a null code counts as an empty one.
  code.resize(std::min(code.size(), kMaxProductCodeLength));
  {
    // An application is registered once: the stored record of an application already
    // registered (the framework's own, registered at start-up) joins it.
    CMLockGuard hold(lock_, kLockExclusive);
    // An item already joined to the application is left in place, and the file name plays no part
    // when the code is known. The lock ends with this block because a plug-in's entry may ask the
    // host for a version, and that lookup takes the same lock.
    for (CMApplication* known : applications_) {
      if (code != known->getApplicationName()) continue;
      if (item != nullptr && known->getInstalledApp() == nullptr) known->setInstalledApp(item);
      return known;
    }
  }
  CMApplication* application = nullptr;
  if (code == CMApplication::kFrameworkCode) {
    application = new CMApplication(CMApplication::kFrameworkId, CMApplication::kFrameworkCode);
  } else {
    std::string name = fileName ? fileName : "";
    name.resize(std::min(name.size(), kMaxFileNameLength));
    application = loadPlugin(code, name);
    if (application == nullptr) return nullptr;
  }
  // Holds the application until the list has it: should push_back throw, it is deleted rather than
  // leaked. The item is set before the append, so a thread that finds the application in the list
  // sees its item too.
  std::unique_ptr<CMApplication> owned(application);
  owned->setInstalledApp(item);
  CMLockGuard hold(lock_, kLockExclusive);
  applications_.push_back(owned.get());
  return owned.release();
}

CMApplication* CMApplicationRegistry::defineNewApplication(const CMInstalledApplication& item) {
  // Each buffer has one byte more than the longest text, for the terminator, and starts empty.
  char code[kMaxProductCodeLength + 1] = "";
  char fileName[kMaxFileNameLength + 1] = "";
  item.getName(code, sizeof code);
  item.getExecutableFileName(fileName, sizeof fileName);
  return defineNewApplication(code, fileName, &item);
}

CMApplication* CMApplicationRegistry::loadPlugin(const std::string& productCode, const std::string& fileName) {
  std::string path;
  std::string reason;
  zebhost::SharedLibrary library;
  // The name comes from a stored or imported item: say where it was looked for and why it
  // was not taken (the loader's own words when it refused), but never try it elsewhere.
  auto refuse = [&](const std::string& why) -> CMApplication* {
    zebhost::tracePrintf(kTrace.name(), "Plug-in %s for %s not loaded: %s", fileName.c_str(), productCode.c_str(),
                         why.c_str());
    const std::string insert = fileName + " (plug-in folder " + pluginDirectory_ + ": " + why + ")";
    log_.LogError(kUnableToLoadMessage, insert.c_str());
    return nullptr;
  };
  // The name must give a path before anything is opened; whichever step fails, its explanation is
  // taken from reason.
  if (!zebhost::pluginLibraryPath(pluginDirectory_, fileName, path, reason) ||
      !zebhost::SharedLibrary::open(path, library, reason)) {
    return refuse(reason);
  }
  auto entry = reinterpret_cast<DefineApplicationEntry>(library.symbol(kDefineApplicationEntryName));
  if (entry == nullptr) {
    // Just the file part of the path goes into the message: /a/b/libabc.so gives libabc.so.
    // Without a slash rfind yields npos, which plus 1 wraps to 0 and keeps the whole text. A
    // missing entry is reported with message 3, like a failed load.
    return refuse(path.substr(path.rfind('/') + 1) + " has no entry " + kDefineApplicationEntryName);
  }
  CMApplication* application = nullptr;
  // The pointer is null before the call, so an entry that declines just leaves it so; that case
  // returns without a message.
  entry(&application, &host_);
  if (application == nullptr) return nullptr;
  application->saveDLLHandle(library);
  // The entry's address is narrowed to unsigned: with 32 bits, 0x7f1234567890 is reported as
  // 0x34567890.
  log_.LogMessage(kLibraryLoadedMessage, fileName.c_str(), productCode.c_str(),
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(entry)));
  return application;
}

CMApplication* CMApplicationRegistry::findApplication(int applicationId) const {
  CMApplication probe(applicationId, nullptr);
  CMLockGuard hold(lock_, kLockShared);
  for (CMApplication* application : applications_) {
    if (application->isEqual(&probe)) return application;
  }
  return nullptr;
}

const CMApplication* CMApplicationRegistry::findApplication(const char* productCode) const {
  if (productCode == nullptr) return nullptr;
  CMLockGuard hold(lock_, kLockShared);
  for (const CMApplication* application : applications_) {
    const char* code = application->getApplicationName();
    // An application without a name is passed over, since strcmp needs two real strings.
    if (code != nullptr && std::strcmp(code, productCode) == 0) return application;
  }
  return nullptr;
}

const char* CMApplicationRegistry::getApplicationName(int applicationId) const {
  const CMApplication* application = findApplication(applicationId);
  return application ? application->getApplicationName() : nullptr;
}

int CMApplicationRegistry::getApplicationId(const char* productCode) const {
  const CMApplication* application = findApplication(productCode);
  return application ? application->getApplicationId() : 0;
}

int CMApplicationRegistry::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  const CMApplication* application = findApplication(resourceType.getApplId());
  return application ? application->getResidForObjectType(type, resourceType) : 0;
}

void CMApplicationRegistry::sendApplicationSpecificMessage(int applicationId, int messageNumber, int count,
                                                           ...) const {
  const CMApplication* application = findApplication(applicationId);
  if (application == nullptr) return;
  // The caller must pass count arguments, each a const char*, because va_arg can check neither
  // their number nor their type.
  std::vector<const char*> inserts;
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) inserts.push_back(va_arg(args, const char*));
  va_end(args);
  application->SendLogMessage(&log_, messageNumber, inserts.data(), count);
}

unsigned CMApplicationRegistry::executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors) {
  const CMAttribute* function = request.findAttrKey(cmattr::kApplicationFunction, 0);
  const CMAttribute* backupFile = request.findAttrKey(cmattr::kBackupFile, 0);
  int ok = 0;
  // The count is tested before value 0 is read, and ok is read after getValue has set it, since &&
  // evaluates left to right. Function 1 without a backup file falls through to the
  // unknown-function answer.
  if (function != nullptr && function->getCount() > 0 && function->getValue(ok, 0) == kBackupFunction && ok &&
      backupFile != nullptr) {
    std::string fileName;
    backupFile->getValue(fileName, 0);
    CMSubstitutionText text;
    CMReturnCode rc(store_.databaseBackup(fileName.c_str(), &text));
    // The result is added whether or not the backup succeeded, and carries the same code that is
    // returned.
    auto* result = new CMApplFunctionResult(nullptr, CMAttributeSet(), rc, 0);
    result->setSubText(text);
    errors.insert(result);
    return rc;
  }
  CMReturnCode rc(cmrc::kUnknownApplicationFunction);
  errors.insert(new CMApplFunctionResult(nullptr, CMAttributeSet(), rc, 0));
  return rc;
}

std::vector<CMApplication*> CMApplicationRegistry::applications() const {
  CMLockGuard hold(lock_, kLockShared);
  return applications_;
}

std::size_t CMApplicationRegistry::size() const {
  CMLockGuard hold(lock_, kLockShared);
  return applications_.size();
}

void CMApplicationRegistry::backgroundProcessing() {
  // Runs over a copy of the list, so an application's slow work does not hold up registrations;
  // one added during the pass gets its turn in the next.
  for (CMApplication* application : applications()) application->backgroundProcessing();
}
