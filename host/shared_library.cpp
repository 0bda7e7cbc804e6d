#include "host/shared_library.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace zebhost {

bool SharedLibrary::open(const std::string& path, SharedLibrary& library, std::string& error) {
  if (path.empty() || path.front() != '/') {
    error = "not an absolute path: " + path;
    return false;
  }
  // RTLD_NOW: a plug-in with a missing symbol is refused here, not when a request first
  // reaches the missing code.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : "unknown loader error";
    return false;
  }
  library.handle_ = handle;
  library.path_ = path;
  return true;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::string installedLibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&installedLibraryDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  return file.parent_path().string();
}

namespace {

// A user's name for a message, or the number when the system has no name for it.
std::string userName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// Why code from `path` (a plug-in folder or library) must not be run, or empty. Someone
// who may write it, or who owns it and so may make it writable, could put any code into
// the process: only its user and root may own it, and no other user may write it.
std::string untrustedBecause(const std::string& path, const char* what) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::string(what) + " " + path + " cannot be examined";
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    const std::string owners = ::geteuid() == 0 ? "root" : userName(::geteuid()) + " (who runs zebhost) or root";
    return std::string(what) + " " + path + " belongs to " + userName(info.st_uid) + ", not to " + owners;
  }
  if ((info.st_mode & S_IWOTH) != 0) return std::string(what) + " " + path + " is writable by every user";
  return {};
}

// Why a folder above the plug-in folder lets someone else replace it, or empty. Whoever
// may rename entries of a parent may put another folder in the plug-in folder's place:
// each parent up to the root must belong to root or the user, and no other user may
// write it, unless its sticky bit keeps them from moving what is not theirs.
std::string untrustedParentBecause(const std::filesystem::path& folder) {
  for (std::filesystem::path parent = folder.parent_path();; parent = parent.parent_path()) {
    struct stat info {};
    const std::string where = "the folder " + parent.string() + " above the plug-in folder " + folder.string();
    if (::stat(parent.c_str(), &info) != 0) return where + " cannot be examined";
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
      const std::string owners = ::geteuid() == 0 ? "root" : userName(::geteuid()) + " (who runs zebhost) or root";
      return where + " belongs to " + userName(info.st_uid) + ", not to " + owners;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return where + " is writable by " + ((info.st_mode & S_IWOTH) != 0 ? "every user" : "its group") +
             " and has no sticky bit";
    }
    if (parent == parent.parent_path()) return {};
  }
}

}  // namespace

bool pluginLibraryPath(const std::string& directory, const std::string& name, std::string& path,
                       std::string& reason) {
  namespace fs = std::filesystem;
  if (name.empty()) {
    reason = "no library name";
    return false;
  }
  if (name.front() == '/') {
    reason = "absolute names are refused";
    return false;
  }
  if (name.find_first_of("/\\") != std::string::npos) {
    reason = "path separators are refused";
    return false;
  }
  if (name.find("..") != std::string::npos) {
    reason = "\"..\" is refused";
    return false;
  }
  std::string lower;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_') {
      reason = "only letters, digits and underscores are allowed";
      return false;
    }
    lower += static_cast<char>(std::tolower(u));
  }
  // A relative folder would be read against the current directory, which never
  // supplies plug-ins.
  if (directory.empty() || directory.front() != '/') {
    reason = "the plug-in folder \"" + directory + "\" is not an absolute path";
    return false;
  }
  std::error_code ec;
  fs::path folder = fs::canonical(directory, ec);
  if (ec) {
    reason = "the plug-in folder \"" + directory + "\" cannot be read";
    return false;
  }
  fs::path candidate = folder / ("lib" + lower + ".so");
  fs::path file = fs::canonical(candidate, ec);
  // A link that leads out of the folder counts as not being in it.
  if (ec || !fs::is_regular_file(file, ec) || file.parent_path() != folder) {
    reason = candidate.filename().string() + " is not in the plug-in folder " + folder.string();
    return false;
  }
  for (const auto& [checked, what] : {std::pair{folder.string(), "the plug-in folder"},
                                      std::pair{file.string(), "the plug-in library"}}) {
    reason = untrustedBecause(checked, what);
    if (!reason.empty()) return false;
  }
  reason = untrustedParentBecause(folder);
  if (!reason.empty()) return false;
  path = file.string();
  return true;
}

bool isLibraryResident(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // Gives back only the reference this probe took.
  dlclose(handle);
  return true;
}

}  // namespace zebhost
