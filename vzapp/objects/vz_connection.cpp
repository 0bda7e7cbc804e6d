/*
 * Counts the channel pairs between two queue managers and renders the eight counts as one line of
 * text. Each counted pair raises one counter on either side and drops the cached text, so the next
 * request for size or text builds it again. The cache is mutable and filled from const methods, so
 * even a read can change the object.
 */
#include "vzapp/objects/vz_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "objectmodel/config_item.h"
#include "objectmodel/managed_system_item.h"
#include "vzapp/core/vz_types.h"

namespace vz_connection {

constexpr int kSender = 0;
constexpr int kServer = 1;
constexpr int kReceiver = 2;
constexpr int kRequester = 3;
// Added to a kind to reach the second side's counters: a receiver there is 2 + 4 = 6.
constexpr int kSecondSide = 4;

}  // namespace vz_connection

CMVZConnection::CMVZConnection() {
  init();
}

CMVZConnection::CMVZConnection(const CMConfigItem* first, const CMConfigItem* second)
    : CMConnection(first, second, kNone) {
  init();
}

void CMVZConnection::init() {
  channelCounts_.fill(0);
  connectionText_.reset();
}

void CMVZConnection::defineNewChannels(const CMConfigItem* channel, const CMConfigItem* partner) {
  namespace local = vz_connection;
  if (channel == nullptr || partner == nullptr) return;
  const CMConfigItem* from = channel->getManagedSystem();
  const CMConfigItem* to = partner->getManagedSystem();
  if (from == nullptr || to == nullptr) return;
  // A type other than sender counts as server, and below, one other than receiver as requester.
  const int sending = channel->getResourceType().getResourceType() == cmvz::kSenderChannel
                          ? local::kSender
                          : local::kServer;
  const int receiving = partner->getResourceType().getResourceType() == cmvz::kReceiverChannel
                            ? local::kReceiver
                            : local::kRequester;
  // Sides are told apart by pointer. A sender on the first side raises counters 0 and 6; on the
  // other, 4 and 2.
  if (from == getFirst()) {
    ++channelCounts_[sending];
    ++channelCounts_[receiving + local::kSecondSide];
  } else {
    ++channelCounts_[sending + local::kSecondSide];
    ++channelCounts_[receiving];
  }
  setConnectionType(from);
  connectionText_.reset();
}

void CMVZConnection::buildCharNumChnl() const {
  if (connectionText_) return;
  std::string text;
  for (const std::int32_t count : channelCounts_) {
    // Eleven characters hold any 32-bit count.
    char number[16];
    std::snprintf(number, sizeof number, "%i ", static_cast<int>(count));
    text += number;
  }
  // There are eight counts, so the text is not empty here.
  text.pop_back();  // the blank after the last count
  connectionText_ = std::move(text);
}

int CMVZConnection::getCharAttrSize() const {
  if (!connectionText_ && getFirst() != nullptr) buildCharNumChnl();
  return connectionText_ ? static_cast<int>(connectionText_->size()) + 1 : 0;
}

void CMVZConnection::getCharAttr(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = '\0';
  if (!connectionText_ && getFirst() != nullptr) buildCharNumChnl();
  if (!connectionText_) return;
  const std::size_t length = std::min(connectionText_->size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, connectionText_->data(), length);
  buffer[length] = '\0';
}
