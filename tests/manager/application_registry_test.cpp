/*
 * Checks how the registry turns a product code and a library name into a registered application,
 * and which names, folders and files it refuses. A plug-in is looked up in the registry's folder,
 * loaded, and its entry asks the host for the stored product version before the application is
 * registered. The tests read the outcome from the returned pointer, the registry's size, the
 * captured trace messages and whether the library is resident in the process. The last tests cover
 * lookups, application functions and the installed items that register applications on
 * construction.
 */
#include "manager/application_registry.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foundation/return_codes.h"
#include "host/shared_library.h"
#include "manager/installed_application.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/result_object.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace application_registry_test {

namespace fs = std::filesystem;

// The folders come from the build. The decoy lies outside the plug-in folder, and several tests
// require that it is not resident in the process, so no test here may load it.
const std::string kPluginDir = ZEB_TEST_PLUGIN_DIR;
const std::string kOutsideDir = ZEB_TEST_OUTSIDE_DIR;
const std::string kDecoy = kOutsideDir + "/libdecoy.so";

// The configuration as a plug-in's entry sees it: stored product versions by code.
class VersionTable : public CMApplicationHost {
 public:
  std::map<std::string, std::string> versions;
  // Mutable because the query is const. A count of 0 shows that no plug-in entry got as far as
  // asking for a version.
  mutable int questions = 0;

  int getProductVersion(const char* productCode, char* buffer, int size) const override {
    ++questions;
    auto it = versions.find(productCode);
    // An unknown code answers 0 and leaves the buffer untouched.
    if (it == versions.end()) return 0;
    // Writes at most size - 1 characters and the terminator, so a version such as "03.00.00" needs
    // a buffer of 9 bytes to arrive whole.
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", it->second.c_str());
    return 1;
  }
};

// The registries built by registryIn use this fixture's host, store and log. Tests keep them in
// local variables, so they are gone before the members they refer to.
class ApplicationRegistryTest : public testing::Test {
 protected:
  std::unique_ptr<CMApplicationRegistry> registryIn(const std::string& directory) {
    return std::make_unique<CMApplicationRegistry>(host_, store_, configuration_.getLog(), directory);
  }

  // Must stay first: the store and directory below are references obtained from it.
  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  zebtest::FakeDirectory& directoryRole_ = configuration_.buildDirectory();
  VersionTable host_;
  zebtest::CapturingTraceSink trace_;
};

TEST_F(ApplicationRegistryTest, FrameworkApplicationNeedsNoLibrary) {
  // The missing folder and the outside library name would both make a plug-in fail; code "QJ"
  // succeeds because neither is looked at.
  auto registry = registryIn("/no/such/folder");
  CMApplication* framework = registry->defineNewApplication("QJ", "../testplugins_outside/DECOY", nullptr);
  ASSERT_NE(framework, nullptr);
  EXPECT_EQ(framework->getApplicationId(), 0);
  EXPECT_STREQ(framework->getApplicationName(), "QJ");
  EXPECT_FALSE(framework->getDLLHandle().isLoaded());
  EXPECT_EQ(host_.questions, 0);
  EXPECT_FALSE(trace_.contains("ZEBCM003E"));
  EXPECT_FALSE(zebhost::isLibraryResident(kDecoy));
  EXPECT_EQ(registry->findApplication(0), framework);
}

TEST_F(ApplicationRegistryTest, SamplePluginLoadsOnlyInsideItsVersionWindow) {
  struct Case {
    const char* version;  // null: no stored version
    bool loads;
  };
  // The first two versions are the ends of the window and "02.99.99" and "04.00.00" their nearest
  // neighbours outside. "3.50.00" would lie inside by value but lacks the leading zero, and
  // "03.5a.00" holds a letter, so both are refused, as is a missing version.
  const Case cases[] = {{"03.00.00", true},  {"03.99.99", true},  {"03.50.01", true}, {"02.99.99", false},
                        {"04.00.00", false}, {"3.50.00", false},  {"03.5a.00", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "<none>");
    // Emptied on each pass, or the last case, which stores no version, would inherit the one
    // before it.
    host_.versions.clear();
    if (c.version) host_.versions["SA"] = c.version;
    trace_.clear();
    auto registry = registryIn(kPluginDir);
    CMApplication* application = registry->defineNewApplication("SA", "SAMPLEAPP", nullptr);
    // A refused version is no load failure: message 3 stays away, and so does the success message.
    EXPECT_FALSE(trace_.contains("ZEBCM003E"));
    if (!c.loads) {
      EXPECT_EQ(application, nullptr);
      EXPECT_EQ(registry->size(), 0u);
      EXPECT_FALSE(trace_.contains("ZEBCM040I"));
      continue;
    }
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->getApplicationId(), 5);
    EXPECT_STREQ(application->getApplicationName(), "SA");
    // The name "SAMPLEAPP" stands for the file libsampleapp.so: lower case, with prefix and suffix
    // added. The handle keeps the resolved path.
    EXPECT_EQ(application->getDLLHandle().path(), fs::canonical(kPluginDir + "/libsampleapp.so").string());
    // The answer comes from the plug-in's own code, which shows that the returned object is the
    // one its entry made.
    EXPECT_EQ(application->transformSQL("FROM &T&"), "FROM SAMPLE_T");
    EXPECT_TRUE(trace_.contains("ZEBCM040I Sucessfully loaded application library SAMPLEAPP for SA Address = "));
    EXPECT_EQ(registry->findApplication("SA"), application);
    EXPECT_TRUE(zebhost::isLibraryResident(application->getDLLHandle().path()));
  }
}

TEST_F(ApplicationRegistryTest, MissingLibraryGivesMessageThree) {
  auto registry = registryIn(kPluginDir);
  EXPECT_EQ(registry->defineNewApplication("XX", "NOSUCHLIB", nullptr), nullptr);
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for NOSUCHLIB"));
  EXPECT_EQ(registry->size(), 0u);
}

// A library without the entry is loaded but registers nothing; message 3 says why.
TEST_F(ApplicationRegistryTest, LibraryWithoutEntryRegistersNothingAndSaysSo) {
  auto registry = registryIn(kPluginDir);
  EXPECT_EQ(registry->defineNewApplication("XX", "NOENTRY", nullptr), nullptr);
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for NOENTRY (plug-in folder " + kPluginDir +
                              ": libnoentry.so has no entry DefineApplication)"));
  EXPECT_FALSE(trace_.contains("ZEBCM040I"));
  EXPECT_EQ(registry->size(), 0u);
}

// A scratch plug-in folder holding a copy of the sample plug-in under `name`.
std::string pluginFolderWith(const std::string& folderName, const std::string& name) {
  const fs::path folder = fs::path(zebtest::makeScratchDir(folderName));
  // An existing file of that name is replaced, so a folder that is used again gets a fresh copy.
  fs::copy_file(kPluginDir + "/libsampleapp.so", folder / name, fs::copy_options::overwrite_existing);
  // Sets the mode to exactly 0755 whatever the umask is; a folder its group may write could be
  // refused for a reason the test does not intend.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Resolved because the expected messages are compared with the folder's path as text.
  return fs::canonical(folder).string();
}

// Whoever may write the plug-in folder or library, or owns it and so may make it
// writable, could run code in the manager: only the user running it and root may own
// them, and no other user may write them. So could whoever may rename what a folder
// above it holds, up to the root: each of those belongs to root or the user, and neither
// its group nor every user may write it unless its sticky bit is set. Such a plug-in is
// refused before it is loaded, and message 3 says which folder and why.
TEST_F(ApplicationRegistryTest, APluginOthersMayWriteOrOwnIsRefusedBeforeLoading) {
  // A version inside the window, so a refusal can only come from the ownership and permission
  // checks.
  host_.versions["SA"] = "03.10.00";
  enum class Changed { kFolder, kLibrary, kParent };
  struct Case {
    const char* name;
    Changed changed;
    bool otherOwner;  // owned by "nobody" (needs root), else `added` permissions
    fs::perms added;
    // %F, %L and %P stand for the plug-in folder, the library and the folder above, whose paths
    // are known only once each case has made them.
    const char* reason;  // empty: loaded
  };
  const Case cases[] = {
      {"folder writable by all", Changed::kFolder, false, fs::perms::others_write,
       "the plug-in folder %F is writable by every user"},
      {"library writable by all", Changed::kLibrary, false, fs::perms::others_write,
       "the plug-in library %L is writable by every user"},
      {"folder of another user", Changed::kFolder, true, fs::perms::none,
       "the plug-in folder %F belongs to nobody, not to root"},
      {"library of another user", Changed::kLibrary, true, fs::perms::none,
       "the plug-in library %L belongs to nobody, not to root"},
      {"parent writable by all", Changed::kParent, false, fs::perms::others_write,
       "the folder %P above the plug-in folder %F is writable by every user and has no sticky bit"},
      {"parent writable by its group", Changed::kParent, false, fs::perms::group_write,
       "the folder %P above the plug-in folder %F is writable by its group and has no sticky bit"},
      {"parent of another user", Changed::kParent, true, fs::perms::none,
       "the folder %P above the plug-in folder %F belongs to nobody, not to root"},
      {"parent writable by all with the sticky bit", Changed::kParent, false,
       fs::perms::others_write | fs::perms::sticky_bit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && !zebtest::runningAsRoot()) continue;  // only root gives a file away; CI runs as root
    // The plug-in folder inside a folder of its own, which the parent cases change.
    const std::string parent = pluginFolderWith("plugin-trust", "unused.so");
    const std::string folder = parent + "/plugins";
    fs::create_directory(folder);
    // Set explicitly, since the mode given by create_directory depends on the umask.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Without an overwrite option this throws when the target exists, so each pass relies on a
    // scratch folder that holds no earlier copy.
    fs::copy_file(kPluginDir + "/libsampleapp.so", folder + "/libsampleapp.so");
    const std::string library = folder + "/libsampleapp.so";
    const std::string changed =
        c.changed == Changed::kFolder ? folder : c.changed == Changed::kLibrary ? library : parent;
    if (c.otherOwner) {
      // The group argument of -1 leaves the group as it is, so only the owner differs from a
      // folder that would be accepted.
      ASSERT_EQ(::chown(changed.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    } else {
      // Adds to the mode instead of replacing it: a 0755 folder becomes 0757 with write for
      // others, and 1757 when the sticky bit comes along.
      fs::permissions(changed, c.added, fs::perm_options::add);
    }
    std::string reason = c.reason;
    for (const auto& [mark, text] : {std::pair<std::string, std::string>{"%F", folder}, {"%L", library},
                                     {"%P", parent}}) {
      // Replaces two characters at a time until the mark is gone, which ends because the inserted
      // paths do not contain the mark. The parent cases use both %P and %F.
      for (std::size_t at; (at = reason.find(mark)) != std::string::npos;) reason.replace(at, 2, text);
    }
    trace_.clear();
    auto registry = registryIn(folder);
    const CMApplication* loaded = registry->defineNewApplication("SA", "SAMPLEAPP", nullptr);
    if (reason.empty()) {
      EXPECT_NE(loaded, nullptr);
      EXPECT_FALSE(trace_.contains("ZEBCM003E"));
      continue;
    }
    EXPECT_EQ(loaded, nullptr);
    // Ties the start of the reason to its place right after the folder's name; the check below
    // then looks for the reason in full.
    EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for SAMPLEAPP (plug-in folder " + folder + ": " +
                                reason.substr(0, 40)))
        << reason;
    EXPECT_TRUE(trace_.contains(reason)) << reason;
    EXPECT_FALSE(zebhost::isLibraryResident(library));
    // The count is not reset between cases. The sticky-bit case does load the plug-in and raises
    // it, so that case has to remain the last one.
    EXPECT_EQ(host_.questions, 0);
  }
}

// What the loader itself refuses is named in its own words, with the folder.
TEST_F(ApplicationRegistryTest, MessageThreeNamesTheFolderAndTheLoadersReason) {
  const std::string folder = pluginFolderWith("plugin-garbage", "libsampleapp.so");
  // 200 bytes of 'x' in a file owned by the running user: it passes the registry's own checks and
  // fails only in the loader.
  std::ofstream(folder + "/libgarbage.so", std::ios::binary | std::ios::trunc) << std::string(200, 'x');
  auto registry = registryIn(folder);
  EXPECT_EQ(registry->defineNewApplication("XX", "GARBAGE", nullptr), nullptr);
  // The closing words are the dynamic loader's own, so this check depends on its wording.
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for GARBAGE (plug-in folder " + folder + ": " + folder +
                              "/libgarbage.so: invalid ELF header"));
}

TEST_F(ApplicationRegistryTest, NamesOtherThanBareNamesInTheFolderAreRefusedWithoutLoading) {
  // With a version in the window, a library that did get loaded could register, and the null
  // answers below would then fail.
  host_.versions["SA"] = "03.10.00";
  // A path that leads from the plug-in folder to the decoy's folder, so joining it to the folder
  // without a check would reach outside.
  const std::string relativeOutside = fs::relative(kOutsideDir, kPluginDir).string() + "/DECOY";
  struct Case {
    std::string name;
    const char* reason;
  };
  // The expected reasons also fix the order of the checks. The full decoy path contains separators
  // but is reported as absolute, and "../testplugins_outside/libdecoy.so" contains ".." but is
  // reported for its separators. "DECOY" is well formed and fails only because the folder has no
  // such file.
  const Case cases[] = {
      {"../testplugins_outside/libdecoy.so", "path separators are refused"},
      {relativeOutside, "path separators are refused"},
      {"..", "\"..\" is refused"},
      {"DE..COY", "\"..\" is refused"},
      {kDecoy, "absolute names are refused"},
      {"/DECOY", "absolute names are refused"},
      {"DECOY", "libdecoy.so is not in the plug-in folder"},
      {"SAMPLEAPP.so", "only letters, digits and underscores"},
      {"SAMPLE APP", "only letters, digits and underscores"},
      {"sub\\SAMPLEAPP", "path separators are refused"},
      {"", "no library name"},
  };
  // One registry serves all the cases, so the size of 0 at the end shows that none of the refusals
  // left an entry behind.
  auto registry = registryIn(kPluginDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace_.clear();
    EXPECT_EQ(registry->defineNewApplication("SA", c.name.c_str(), nullptr), nullptr);
    // The message names the file as the registry keeps it: cut to its longest length.
    EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for " +
                                c.name.substr(0, CMApplicationRegistry::kMaxFileNameLength)));
    EXPECT_TRUE(trace_.contains(c.reason));
    EXPECT_EQ(host_.questions, 0);
    EXPECT_FALSE(zebhost::isLibraryResident(kDecoy));
  }
  EXPECT_EQ(registry->size(), 0u);
}

TEST_F(ApplicationRegistryTest, TheCurrentDirectoryNeverSuppliesPlugins) {
  host_.versions["SA"] = "03.10.00";
  const fs::path previous = fs::current_path();
  // The decoy lies directly in this folder, so a search that fell back on the current directory
  // would find it.
  fs::current_path(kOutsideDir);
  auto registry = registryIn(kPluginDir);
  CMApplication* fromCurrent = registry->defineNewApplication("SA", "DECOY", nullptr);
  // A relative plug-in folder would be read against the current directory.
  auto relative = registryIn(".");
  CMApplication* fromRelative = relative->defineNewApplication("SA", "DECOY", nullptr);
  // Restored before the checks because the current directory belongs to the whole process; the
  // libraries' residency does not depend on it.
  fs::current_path(previous);
  EXPECT_EQ(fromCurrent, nullptr);
  EXPECT_EQ(fromRelative, nullptr);
  EXPECT_FALSE(zebhost::isLibraryResident(kDecoy));
}

TEST_F(ApplicationRegistryTest, LinkLeadingOutOfTheFolderIsRefused) {
  host_.versions["SA"] = "03.10.00";
  // The scratch place may be set through the environment; /tmp serves when it is not.
  const fs::path folder = fs::path(std::getenv("ZEB_TEST_TMP") ? std::getenv("ZEB_TEST_TMP") : "/tmp") /
                          "application_registry_links";
  // Clears what an interrupted run may have left, since create_symlink fails when the link already
  // exists.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The link's name and place are what a real plug-in would have; only its resolved target lies
  // outside, so checking the name alone would let it through.
  fs::create_symlink(kDecoy, folder / "libdecoy.so");
  // Made absolute because a relative plug-in folder is refused by itself, which would hide the
  // check of the link.
  auto registry = registryIn(fs::absolute(folder).string());
  EXPECT_EQ(registry->defineNewApplication("SA", "DECOY", nullptr), nullptr);
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for DECOY"));
  EXPECT_FALSE(zebhost::isLibraryResident(kDecoy));
  fs::remove_all(folder);
}

TEST_F(ApplicationRegistryTest, LongFileNamesAreCutBeforeTheLibraryNameIsMade) {
  auto registry = registryIn(kPluginDir);
  // Of the 60 letters 56 are kept: the message must show 56 in a row, and no captured line may
  // show 57.
  const std::string name(60, 'A');
  EXPECT_EQ(registry->defineNewApplication("XX", name.c_str(), nullptr), nullptr);
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for " + std::string(56, 'A')));
  EXPECT_FALSE(trace_.contains(std::string(57, 'A')));
}

TEST_F(ApplicationRegistryTest, LookupsByIdCodeAndResourceType) {
  host_.versions["SA"] = "03.10.00";
  auto registry = registryIn(kPluginDir);
  CMApplication* framework = registry->defineNewApplication("QJ", "", nullptr);
  // The library name is given in lower case here and still loads, whereas codes are matched
  // exactly: "sa" finds nothing below.
  CMApplication* sample = registry->defineNewApplication("SA", "sampleapp", nullptr);
  // A second registration of a code joins the application already registered.
  CMApplication* second = registry->defineNewApplication("QJ", "", nullptr);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(second, framework);
  // Two, not three: the repeated "QJ" returned the existing application and added no entry.
  EXPECT_EQ(registry->size(), 2u);
  EXPECT_EQ(registry->findApplication(0), framework);
  EXPECT_EQ(registry->findApplication("QJ"), framework);
  EXPECT_EQ(registry->findApplication(5), sample);
  EXPECT_EQ(registry->findApplication("sa"), nullptr);
  EXPECT_EQ(registry->findApplication(9), nullptr);
  EXPECT_STREQ(registry->getApplicationName(5), "SA");
  EXPECT_EQ(registry->getApplicationName(9), nullptr);
  EXPECT_EQ(registry->getApplicationId("SA"), 5);
  // An unknown code answers 0, which is also the framework application's id, so the number alone
  // does not show whether the code is registered. Looking up the name of an unknown id gives null
  // instead.
  EXPECT_EQ(registry->getApplicationId("ZZ"), 0);
  // The resource type carries the application's id in units of 4096: 4096 * 5 + 1 is 20481, and
  // 20481 / 4096 gives 5, the sample. Type 0 gives id 0, the framework, which answers with its own
  // base added. 4096 * 6 + 1 gives 6, which is not registered, so the answer is 0.
  EXPECT_EQ(registry->getResidForObjectType(CMObjectType(3), CMResourceType(4096 * 5 + 1)), 7703);
  EXPECT_EQ(registry->getResidForObjectType(CMObjectType(3), CMResourceType(0)), 0x420000 + 6401);
  EXPECT_EQ(registry->getResidForObjectType(CMObjectType(3), CMResourceType(4096 * 6 + 1)), 0);

  // The third argument is the number of texts that follow. Id 9 is not registered, so its message
  // is dropped without a trace line.
  registry->sendApplicationSpecificMessage(5, 12, 2, "first", "second");
  registry->sendApplicationSpecificMessage(9, 13, 1, "lost");
  EXPECT_TRUE(trace_.contains("SA message 12 first second"));
  EXPECT_FALSE(trace_.contains("message 13"));
}

TEST_F(ApplicationRegistryTest, ApplicationFunctionRunsTheBackupOrAnswers6632) {
  // The fake store answers a backup with this code and text, which the first case must then find
  // in its result.
  store_.setBackupAnswer(6631, "written");
  struct Case {
    const char* function;  // null: no attribute 154
    const char* file;      // null: no attribute 201
    unsigned rc;
    bool backup;
  };
  // 0x4219E8 is 0x420000 + 6632, so both outcomes share one base. The backup runs only when
  // attribute 154 is "1" and attribute 201 names a file; if either condition fails, the answer is
  // 6632 and the store is not called.
  const Case cases[] = {{"1", "save.bak", 0x420000 + 6631, true},
                        {"1", nullptr, 0x4219E8, false},
                        {"2", "save.bak", 0x4219E8, false},
                        {nullptr, "save.bak", 0x4219E8, false}};
  auto registry = registryIn(kPluginDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.function ? c.function : "-") << " " << (c.file ? c.file : "-"));
    // The store keeps the backups of earlier cases, so only the growth is compared.
    std::size_t backupsBefore = store_.backupFiles().size();
    CMAttributeSet request;
    if (c.function) {
      auto* function = new CMAttribute(154, 0);
      function->setValue(c.function);
      request.insert(function);
    }
    if (c.file) {
      auto* file = new CMAttribute(201, 0);
      file->setValue(c.file);
      request.insert(file);
    }
    CMDefErrorSet errors;
    EXPECT_EQ(registry->executeApplicationSpecific(request, errors), c.rc);
    // The outcome is delivered twice: as the return value and as a single result object in the
    // error set, even when the backup succeeded.
    ASSERT_EQ(errors.entries(), 1u);
    auto* result = dynamic_cast<CMApplFunctionResult*>(errors.at(0));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<unsigned>(result->getReturnCode()), c.rc);
    EXPECT_EQ(result->getAttributes()->entries(), 0u);
    EXPECT_EQ(std::string(result->getSubText()->c_str()), c.backup ? "written" : "");
    EXPECT_EQ(store_.backupFiles().size(), backupsBefore + (c.backup ? 1 : 0));
    if (c.backup) {
      EXPECT_EQ(store_.backupFiles().back(), "save.bak");
    }
  }
}

// Builds the stored text of an installed item. "SA" with "SAMPLEAPP" gives
// "<100;0;1;SA;><102;0;1;SAMPLEAPP;>"; an empty file name leaves attribute 102 out altogether.
std::string installedText(const std::string& code, const std::string& file) {
  std::string text = "<100;0;1;" + code + ";>";
  if (!file.empty()) text += "<102;0;1;" + file + ";>";
  return text;
}

TEST_F(ApplicationRegistryTest, InstalledItemsRegisterTheirApplications) {
  host_.versions["SA"] = "03.10.00";
  auto registry = registryIn(kPluginDir);
  // Constructing the item is what registers its application. The items get a plain pointer to the
  // registry, which is declared before them and so outlives them.
  CMInstalledApplication framework(zebtest::handleOf(36, 1), installedText("QJ", "IGNORED").c_str(), registry.get());
  CMInstalledApplication sample(zebtest::handleOf(36, 2), installedText("SA", "SAMPLEAPP").c_str(), registry.get());
  CMInstalledApplication missing(zebtest::handleOf(36, 3), installedText("MM", "").c_str(), registry.get());
  ASSERT_NE(framework.getApplication(), nullptr);
  EXPECT_EQ(framework.getApplication()->getApplicationId(), 0);
  // The link runs both ways: the item knows its application and the application its item.
  EXPECT_EQ(framework.getApplication()->getInstalledApp(), &framework);
  ASSERT_NE(sample.getApplication(), nullptr);
  EXPECT_EQ(sample.getApplication()->getApplicationId(), 5);
  EXPECT_EQ(sample.getApplication()->getInstalledApp(), &sample);
  // The item stays even when its application could not be registered.
  EXPECT_EQ(missing.getApplication(), nullptr);
  // "MM" has no attribute 102, so the library name is empty and nothing is expected after "for ".
  EXPECT_TRUE(trace_.contains("ZEBCM003E Unable to load DLL for "));
  EXPECT_EQ(registry->size(), 2u);

  // Without a registry nothing is registered.
  CMInstalledApplication record(zebtest::handleOf(36, 4), installedText("SA", "SAMPLEAPP").c_str(), nullptr);
  EXPECT_EQ(record.getApplication(), nullptr);
  EXPECT_EQ(registry->size(), 2u);
}

TEST_F(ApplicationRegistryTest, InstalledItemAttributes) {
  CMInstalledApplication item(zebtest::handleOf(36, 1), installedText("SA", "SAMPLEAPP").c_str(), nullptr);
  char name[6] = "xxxxx";
  // A buffer of 6 takes five characters and the terminator, so "SAMPLEAPP" is cut to "SAMPL". The
  // filling of x would show through if the terminator were not written.
  item.getExecutableFileName(name, sizeof name);
  EXPECT_STREQ(name, "SAMPL");
  char code[11] = "";
  item.getName(code, sizeof code);
  EXPECT_STREQ(code, "SA");
  CMInstalledApplication bare(zebtest::handleOf(36, 2), installedText("SA", "").c_str(), nullptr);
  char none[8] = "xxxxxxx";
  // Without attribute 102 the buffer must be set to an empty string and not keep its old contents.
  bare.getExecutableFileName(none, sizeof none);
  EXPECT_STREQ(none, "");
  int keys[5] = {};
  // The next call gets no array size and writes one key per possible attribute, so the count has
  // to match the array first; a mismatch ends the test here.
  ASSERT_EQ(item.getNumPossibleAttributes(), 5);
  item.getPossibleAttibutes(keys);
  EXPECT_EQ(std::vector<int>(keys, keys + 5), (std::vector<int>{100, 101, 102, 103, 104}));
  EXPECT_EQ(item.isLeaf(), 1);
  EXPECT_EQ(item.expandChildrenWhenCreated(), 0);
  EXPECT_EQ(item.getType().getType(), 36);
  EXPECT_EQ(item.getParent(), nullptr);
}

}  // namespace application_registry_test
