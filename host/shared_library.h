#pragma once
// SharedLibrary: a plug-in library loaded into the process by its full path, and the
// entries it exports. Loaded libraries are never unloaded: objects made by a plug-in
// keep their code in it until the process ends, so the handle is a plain copyable value
// and closing is deliberately not offered. Safe from any thread.
//
// installedLibraryDirectory: the folder that holds the installed libraries of the
// system (the one this host library was loaded from), where plug-ins live unless the
// settings name another.

#include <string>

namespace zebhost {

class SharedLibrary {
 public:
  SharedLibrary() = default;

  // Loads the library at `path`, which must be absolute (the loader's search path and the
  // current directory never take part). False with `error` filled when it cannot be
  // loaded.
  static bool open(const std::string& path, SharedLibrary& library, std::string& error);

  bool isLoaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  // The address of an exported entry; null when the library has none of that name.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// Absolute, without a trailing separator; empty when it cannot be found out.
std::string installedLibraryDirectory();

// The library of a plug-in named by a bare name (letters, digits and underscores):
// `directory`/lib<name in lower case>.so, which must be a file inside `directory` (an
// absolute folder). False with `reason` for any other name (separators, "..", absolute
// names, other characters), for a name that the folder does not hold, and for a folder
// or library that another user than the one running the program (or root) owns or that
// every user may write, and for a folder above it, up to the root, that another user
// owns or that its group or every user may write without its sticky bit set; nothing is
// loaded either way.
bool pluginLibraryPath(const std::string& directory, const std::string& name, std::string& path,
                       std::string& reason);

// Whether the library at `path` is loaded in the process now; never loads it.
bool isLibraryResident(const std::string& path);

}  // namespace zebhost
