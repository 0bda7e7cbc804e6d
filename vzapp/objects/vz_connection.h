#pragma once
// CMVZConnection: the connection the topology shows between two queue managers joined
// by message channels. It counts the channel pairs found between them by kind and side
// and describes itself as the eight counts: for the first and then the second queue
// manager its sender, server, receiver and requester channels, as decimal numbers
// joined by single blanks. The text is built on first demand and dropped whenever a
// count changes. A value, owned by the connection set it was inserted in; one thread at
// a time, as every connection.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "objectmodel/connection_set.h"

class CMVZConnection : public CMConnection {
 public:
  // The counters by index: 0..3 the first queue manager's sender, server, receiver and
  // requester channels, 4..7 the second's.
  static constexpr int kCounters = 8;
  // The topology's column holds the text in a buffer of this size.
  static constexpr int kTextBufferSize = 49;

  CMVZConnection();
  CMVZConnection(const CMConfigItem* first, const CMConfigItem* second);
  CMVZConnection(const CMVZConnection& other) = default;
  CMVZConnection& operator=(const CMVZConnection& other) = default;
  ~CMVZConnection() override = default;

  CMCollectable* newSpecies() const override { return new CMVZConnection; }
  CMCollectable* copy() const override { return new CMVZConnection(*this); }

  // All counts 0 and no text.
  void init();
  // Counts one pair: `channel` a sender or server channel, `partner` the receiver or
  // requester channel it leads to on the other queue manager. The connection takes the
  // direction of the channel's queue manager. Nothing when either has no queue manager.
  void defineNewChannels(const CMConfigItem* channel, const CMConfigItem* partner);
  // Renders the counts as the text when there is none yet.
  void buildCharNumChnl() const;

  // The text's length plus 1 (0 without a text), the text built first for a connection
  // that has its items.
  int getCharAttrSize() const override;
  // The text, cut to size - 1 characters, NUL-terminated; empty without one.
  void getCharAttr(char* buffer, int size) const override;

  std::int32_t count(int index) const { return channelCounts_.at(static_cast<std::size_t>(index)); }
  // Whether the text is built (it is dropped on every change).
  bool hasText() const { return connectionText_.has_value(); }

 private:
  std::array<std::int32_t, kCounters> channelCounts_{};
  // Built lazily by the const text hooks.
  mutable std::optional<std::string> connectionText_;
};
