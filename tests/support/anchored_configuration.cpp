/*
 * Starts a real configuration, wraps it in a client, and stores the client and the session
 * bindings in the named anchor, where the tables find them. Sessions made by logOn() are defined
 * in the configuration's own manager and then bound to a connection.
 */
#include "tests/support/anchored_configuration.h"

#include "frontend/anchor.h"
#include "frontend/session_bindings.h"
#include "host/anchor.h"
#include "manager/configuration_client.h"
#include "manager/session_manager.h"

namespace zebtest {

AnchoredConfiguration::AnchoredConfiguration() : AnchoredConfiguration([](const std::string&) {}) {}

AnchoredConfiguration::AnchoredConfiguration(const std::function<void(const std::string& directory)>& prepare)
    : sessions_(std::make_unique<ZebSessionBindings>()) {
  prepare(real_.directory());
  real_.start();
  client_ = std::make_unique<CMConfigurationClient>(*real_);
  void* storage = nullptr;
  zebhost::locateCreateAnchor(kZebAnchorName, kZebAnchorSize, &storage);
  auto* anchor = static_cast<ZebAnchor*>(storage);
  anchor->configuration = client_.get();
  anchor->sessions = sessions_.get();
}

// The anchor holds plain pointers to the client and the bindings, so it goes before either is
// destroyed. The client is built on the configuration and so is released before that stops.
AnchoredConfiguration::~AnchoredConfiguration() {
  zeb_DeleteAnc();
  client_.reset();
  real_.stop();
}

std::string AnchoredConfiguration::logOn(const std::string& user, std::uint64_t connectionId) {
  CMConfigHandle handle;
  real_->sessions().manager().defineNewSession(user.c_str(), handle, nullptr, 0);
  if (connectionId != 0) sessions_->bind(handle, connectionId, user);
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  return text;
}

}  // namespace zebtest
