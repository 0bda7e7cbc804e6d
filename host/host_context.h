#pragma once
// HostContext: what the host server tells the configuration manager about itself:
// settings by name, the server's real node name and the server's state. The process
// context answers settings from the host's settings (environment and settings file),
// the real node name from "ZEB_REAL_NODE" (the machine's name when unset) and the state
// the host program last set. Tests derive from it to answer otherwise. Safe from any
// thread.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace zebhost {

class HostContext {
 public:
  // Server states that mean the host server is shutting down.
  static constexpr int kStopping = 4;
  static constexpr int kStopped = 8;
  static constexpr int kTerminating = 16;

  virtual ~HostContext() = default;

  // The host's context of this process.
  static HostContext& process();

  // The setting's value text, or nothing when the host does not know the setting.
  virtual std::optional<std::string> lookupSetting(std::string_view name) const;
  // 0 and the host server's own node name in `name`; non-zero when the host cannot tell
  // it (`name` is then unchanged).
  virtual int getRealNodeName(std::string& name) const;
  // The host server's state: kStopping, kStopped or kTerminating while it shuts down,
  // any other number while it runs.
  virtual int getServerState() const { return state_.load(); }
  void setServerState(int state) { state_.store(state); }

 private:
  std::atomic<int> state_{0};
};

}  // namespace zebhost
