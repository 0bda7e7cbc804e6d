/*
 * Connects the host process to the configuration manager. A directory built on first use gives the
 * host the addresses of locators, emitter and control entries; registration hands over callbacks
 * and table catalogues. The control entries reach the running configuration through the anchor.
 * The thread that creates the configuration in ZEBCVTII also runs its loop and deletes it, while a
 * stop from another call only starts the quiesce. The end of a client connection closes the
 * sessions bound to it.
 */
#include "frontend/entries.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/substitution_text.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/session_bindings.h"
#include "frontend/statement_hold.h"
#include "frontend/table_list.h"
#include "frontend/work_area.h"
#include "manager/client_port.h"
#include "manager/diagnostics.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"

namespace directory = zebhost::sqlfront::directory;
namespace probe = zebhost::sqlfront::probe;

namespace {

const char* kUnit = kZebFrontEndTrace.name();

// The block points at the entries, and the entries point at the locators and the emitter of the
// same object, so a copy would still refer to the object it was made from.
struct DirectoryLayout {
  std::array<directory::Entry, kZebDirectoryEntries> entries{};
  std::array<directory::Descriptor, kZebLocatorCount> locators{};
  directory::Descriptor emitter{};
  directory::ComponentBlock block{};
};

template <typename F>
std::uintptr_t word(F function) {
  // Gives a function's address the integer form in which descriptor words hold it.
  return reinterpret_cast<std::uintptr_t>(function);
}

void nameEntry(directory::Entry& entry, const char* name, const void* target) {
  // strncpy never writes the last byte here, so a name of full length is terminated only because
  // the entry started out zeroed.
  std::strncpy(entry.name, name, directory::kEntryNameLength - 1);
  entry.target = target;
}

directory::Descriptor descriptor() {
  directory::Descriptor d;
  d.words[directory::kWordKind] = directory::kDescriptorKind;
  d.words[directory::kWordLevel] = directory::kDescriptorLevel;
  return d;
}

// The directory in the host's order: the locators by name with the four function entries
// and the emitter among them (ZEBCVTII after ZEBCVTHL, ZEBCVTPE after ZEBCVTOL).
DirectoryLayout makeLayout() {
  DirectoryLayout layout;
  for (int i = 0; i < kZebLocatorCount; ++i) {
    const probe::LocatorEntries entries = zeb_LocatorEntries(i);
    directory::Descriptor& d = layout.locators[static_cast<std::size_t>(i)] = descriptor();
    d.words[directory::kWordSetUp] = word(entries.setUpLocate);
    d.words[directory::kWordProcess] = word(entries.processLocate);
    d.words[directory::kWordTearDown] = word(entries.tearDownLocate);
    // Both tear-down words get the same function.
    d.words[directory::kWordTearDownAgain] = word(entries.tearDownLocate);
    d.words[directory::kWordVersion] = word(zeb_LocatorVersionEntry(i));
  }
  layout.emitter = descriptor();
  // The emitter has only a process and a version entry; its set-up and tear-down words stay as
  // descriptor() left them.
  layout.emitter.words[directory::kWordProcess] = word(&ProcessEmit);
  layout.emitter.words[directory::kWordVersion] = word(&zeb_EmitterVersion);

  struct Named {
    const char* name;
    const void* target;
  };
  // Finds a locator by directory name, so the order of zeb_Locators need not match the host's
  // order. Index i must mean the same locator in zeb_Locators, zeb_LocatorEntries and the layout.
  // An unknown name keeps its place in the directory with a null target.
  const auto locator = [&](const char* name) -> Named {
    for (int i = 0; i < kZebLocatorCount; ++i) {
      if (std::strcmp(zeb_Locators()[i].directoryName, name) == 0) return {name, &layout.locators[i]};
    }
    return {name, nullptr};
  };
  const auto function = [](const char* name, auto entry) -> Named {
    return {name, reinterpret_cast<const void*>(entry)};
  };
  // The list must fill all 35 places: 30 locators, four functions and the emitter. One entry too
  // many does not compile; one too few leaves a null name, which nameEntry cannot copy.
  const Named order[kZebDirectoryEntries] = {
      locator("ZEBCVTAL"), locator("ZEBCVTBL"), locator("ZEBCVTCL"), locator("ZEBCVTDL"),
      locator("ZEBCVTEL"), locator("ZEBCVTFL"), locator("ZEBCVTGL"), locator("ZEBCVTHL"),
      function("ZEBCVTII", &ZEBCVTII), function("ZEBCDIAG", &ZEBCDIAG), function("ZEBCBKUP", &ZEBCBKUP),
      function("ZEBCVTIC", &ZEBCVTIC), locator("ZEBCVTJL"), locator("ZEBCVTKL"), locator("ZEBCVTLL"),
      locator("ZEBCVTML"), locator("ZEBCVTNL"), locator("ZEBCVTOL"), {"ZEBCVTPE", &layout.emitter},
      locator("ZEBCVTQL"), locator("ZEBCVTRL"), locator("ZEBCVTSL"), locator("ZEBCVTTL"),
      locator("ZEBCVTUL"), locator("ZEBCVTVL"), locator("ZEBCVTWL"), locator("ZEBCVTXL"),
      locator("ZEBCVTYL"), locator("ZEBCVTZL"), locator("ZEBCVT0L"), locator("ZEBCVT1L"),
      locator("ZEBCVT2L"), locator("ZEBCVT3L"), locator("ZEBCVT4L"), locator("ZEBCVT5L"),
  };
  for (std::size_t i = 0; i < kZebDirectoryEntries; ++i) nameEntry(layout.entries[i], order[i].name, order[i].target);
  std::strncpy(layout.block.name, kZebComponentName, directory::kComponentNameLength - 1);
  layout.block.entries = layout.entries.data();
  layout.block.entryCount = kZebDirectoryEntries;
  layout.block.one = 1;
  return layout;
}

const DirectoryLayout& layout() {
  // Built by the first caller, even when several threads arrive together, and then shared by all
  // of them.
  static const DirectoryLayout made = makeLayout();
  return made;
}

// A stop request: a leading part of "STOP" (never the empty text).
bool isStopRequest(const directory::TextParameter& parameter) {
  static constexpr char kStop[] = "STOP";
  // At most 4 characters are compared: "S" and "STO" match, "STOPX" is refused for its length and
  // "stop" for its case. The length test also keeps memcmp within kStop.
  if (parameter.length == 0 || parameter.length > sizeof kStop - 1 || parameter.text == nullptr) return false;
  return std::memcmp(parameter.text, kStop, parameter.length) == 0;
}

// Uses the length given and does not look for a NUL; the copy can then serve as a C string.
std::string textOf(const directory::TextParameter& parameter) {
  if (parameter.text == nullptr) return std::string();
  return std::string(parameter.text, parameter.length);
}

}  // namespace

const directory::ComponentBlock& zeb_ComponentBlock() { return layout().block; }

extern "C" int cnt1entd() { return directory::wnlcnmnt(&layout().block, 0); }

extern "C" std::uint32_t ZEBCVTII(directory::TextParameter* parameter) {
  CMTraceScope traced(kZebFrontEndTrace, "ZEBCVTII", kTraceLevelPrivate);
  // A call without a parameter counts as a start.
  const bool stop = parameter != nullptr && isStopRequest(*parameter);
  zebhost::tracePrintf(kUnit, "ZEBCM000I Configuration Probe Layer %s: Build date/time = %s %s",
                       stop ? "Terminating" : "Starting up", __DATE__, __TIME__);
  CMConfigurationRun* configuration = nullptr;
  if (stop) {
    // A stop with no configuration builds none.
    const int found = zeb_GetAnc(&configuration, 0, 1);
    if (found != kZebAnchorHeldConfiguration || configuration == nullptr) {
      zebhost::tracePrintf(kUnit, "ZEBT003E Stop Requested but No Configuration Active");
      return 0;
    }
    // This only begins the stop. The configuration is deleted by the ZEBCVTII call that created
    // it, once its runBackground returns.
    configuration->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
    return 0;
  }
  const int result = zeb_GetAnc(&configuration, 1, 1);
  // A configuration is already running, so a second start succeeds without doing anything; its
  // owner remains the call that created it.
  if (result == kZebAnchorHeldConfiguration) return 0;
  if (result != kZebAnchorCreatedConfiguration) {
    zebhost::tracePrintf(kUnit, "ZEBT001E Get Anchor Failed, status=%X", static_cast<unsigned>(result));
    return kZebEntryFailed;
  }
  // Holds this thread until the configuration has stopped; the steps after it are the shutdown.
  configuration->runBackground();
  ZebAnchor* anchor = zeb_GetAncPtr();
  // The bindings are taken out before zeb_DeleteAnc removes the anchor that leads to them. The
  // local owner frees them on return, and so after the configuration has been deleted.
  std::unique_ptr<ZebSessionBindings> sessions(anchor != nullptr ? anchor->sessions : nullptr);
  zeb_DeleteAnc();
  delete configuration;
  return 0;
}

extern "C" std::uint32_t ZEBCVTIC(directory::TextParameter* parameter) {
  CMTraceScope traced(kZebFrontEndTrace, "ZEBCVTIC", kTraceLevelPrivate);
  // The comparison is exact, so "reset" or "RESET" with a trailing blank is an unknown command.
  if (parameter != nullptr && textOf(*parameter) == "RESET") {
    ZebAnchor* anchor = zeb_GetAncPtr();
    if (anchor == nullptr) return kZebEntryFailed;
    // The updater that RESET resets does nothing in this system; the command is only
    // acknowledged.
    zebhost::tracePrintf(kUnit, "ZEBCVTIC RESET accepted for user SYSADMIN");
    return 0;
  }
  zebhost::tracePrintf(kUnit, "ZEBCVTxxE Unknown or Unsupported Command");
  return kZebEntryFailed;
}

extern "C" std::uint32_t ZEBCDIAG(directory::DiagnoseParameter* parameter) {
  CMTraceScope traced(kZebFrontEndTrace, "ZEBCDIAG", kTraceLevelPrivate);
  CMConfigurationRun* configuration = nullptr;
  zeb_GetAnc(&configuration, 0, 1);
  // Without a configuration there is nothing to dump, and that counts as success, unlike in
  // ZEBCBKUP.
  if (configuration == nullptr) return 0;
  // A missing parameter or text becomes the empty string and so asks for the full dump.
  const std::string text = parameter != nullptr && parameter->text != nullptr ? parameter->text : "";
  if (text == "PROBES") {
    configuration->dumpTraces(CMDiagnostics::kProbeLayerTrace);
  } else if (text == "SQL") {
    configuration->dumpTraces(CMDiagnostics::kSQLTrace);
  } else if (text == "DB") {
    configuration->dumpTraces(CMDiagnostics::kDataBaseTrace);
  } else {
    configuration->diagDump();
  }
  return 0;
}

extern "C" std::uint32_t ZEBCBKUP(directory::TextParameter* parameter) {
  CMTraceScope traced(kZebFrontEndTrace, "ZEBCBKUP", kTraceLevelPrivate);
  CMConfigurationRun* configuration = nullptr;
  zeb_GetAnc(&configuration, 0, 1);
  // No configuration, no backup: the caller is told.
  if (configuration == nullptr) return kZebEntryFailed;
  std::string name = parameter != nullptr ? textOf(*parameter) : std::string();
  // "NAME<tab>HANDLE<tab>CONNECTION": the backup runs in that session, which must be bound
  // to that connection, so access checking weighs its user's right.
  CMUserSession* session = nullptr;
  // "DAILY<tab>0123456789ABCDEF<tab>42" has its tabs at 5 and 22, so the handle text is 22 - 5 - 1
  // = 16 characters, the connection is 42 and the name is "DAILY". A name without a tab skips this
  // block and runs with no session bound.
  if (const std::size_t tab = name.find('\t'); tab != std::string::npos) {
    const std::size_t second = name.find('\t', tab + 1);
    const std::string handleText = name.substr(tab + 1, second == std::string::npos ? std::string::npos : second - tab - 1);
    // A missing second tab, or a text that does not start with a number, gives connection 0, which
    // is refused below.
    const std::uint64_t connection =
        second == std::string::npos ? 0 : std::strtoull(name.c_str() + second + 1, nullptr, 10);
    // The name is cut only now because the handle and the connection were both read out of it.
    name.resize(tab);
    const CMConfigHandle handle = zeb_HandleOf(handleText.c_str());
    ZebAnchor* anchor = zeb_GetAncPtr();
    // The order counts: each test relies on the ones before it, and the session is set by the
    // last. Past this block, a request that named a session has a session that was found and is
    // bound to its connection.
    if (connection == 0 || anchor == nullptr || anchor->sessions == nullptr ||
        !anchor->sessions->isBoundTo(handle, connection) ||
        (session = configuration->findSession(handle)) == nullptr) {
      zebhost::tracePrintf(kUnit, "ZEBT004E Backup %s refused: the session is not the caller's", name.c_str());
      return cmrc::wide(CMReturnCode::kBackupNotAuthorized);
    }
  }
  CMSubstitutionText text;
  if (session != nullptr) configuration->bindSession(session);
  // A written backup answers its own code, not 0.
  const unsigned rc = configuration->ports().store().databaseBackup(name.c_str(), &text);
  // The session is unbound before the result is looked at, so success and failure both leave none
  // bound.
  if (session != nullptr) configuration->bindSession(static_cast<CMSessionItem*>(nullptr));
  if (rc == cmrc::wide(cmrc::kBackupDone)) return 0;
  zebhost::tracePrintf(kUnit, "ZEBT004E Backup %s failed, rc=%X (%s)", name.c_str(), rc, text.c_str());
  // A plain 0 is not the code of a written backup, so it is turned into kZebEntryFailed; otherwise
  // the caller would take it for success.
  return rc != 0 ? rc : kZebEntryFailed;
}

extern "C" void ZebConnectionEnded(std::uint64_t connectionId) {
  CMTraceScope traced(kZebFrontEndTrace, "ZebConnectionEnded", kTraceLevelPrivate);
  // Registered as a request, so that a stop of the configuration waits for it: a
  // connection may end while the host is stopping, and the configuration must not go
  // from under it.
  ZebWorkArea wa;
  CMClientPort* configuration = nullptr;
  zeb_GetAnc(&wa, &configuration, 0, 0);
  // Nothing is running, so there is no session to end and the endRequest below is not reached.
  if (configuration == nullptr) return;
  ZebAnchor* anchor = zeb_GetAncPtr();
  // A client that leaves without logging off leaves no session behind: the idle purge
  // would keep each one for minutes, and a script that connects often would pile them up.
  if (anchor != nullptr && anchor->sessions != nullptr) {
    for (const CMConfigHandle& handle : anchor->sessions->takeConnection(connectionId))
      configuration->endSession(handle);
  }
  // Pairs with the zeb_GetAnc call that registered this work area. Every path that got a
  // configuration must come through here, or a stop would go on waiting for this request.
  configuration->ports().background().endRequest(&wa);
}

extern "C" int ZebFrontEndRegister(probe::HostServices* host, zebhost::sqlfront::FrontEndRegistration* registration) {
  // The host services are kept before the registration is checked, so they are set even when the
  // answer is 8.
  zeb_SetHostServices(host);
  if (registration == nullptr) return 8;
  registration->connectionEnded = &ZebConnectionEnded;
  registration->statementBegins = &ZebStatementBegins;
  registration->statementPauses = &ZebStatementPauses;
  registration->statementEnds = &ZebStatementEnds;
  for (const ZebTableClass& table : zeb_TableClasses()) registration->catalog.add(table.catalogue());
  return 0;
}
