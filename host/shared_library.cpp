#include "host/shared_library.h"

#include <dlfcn.h>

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
