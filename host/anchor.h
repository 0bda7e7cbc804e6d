#pragma once
// Process anchors: named, process-wide slots through which a library finds what an
// earlier call made (the configuration, the stop code). An anchor holds a zeroed block
// of the size given when it was created; the block stays put until the anchor is
// forgotten. Thread-safe.

#include <cstddef>

namespace zebhost {

inline constexpr int kAnchorFound = 0;
inline constexpr int kAnchorCreated = 10;
inline constexpr int kAnchorNotFound = 4;

// Finds the anchor `name`, or creates it with a zeroed block of `size` bytes.
// Answers kAnchorFound or kAnchorCreated and sets *address to the block.
int locateCreateAnchor(const char* name, std::size_t size, void** address);

// Finds the anchor `name`: kAnchorFound with *address set, else kAnchorNotFound
// with *address null.
int locateAnchor(const char* name, void** address);

// Forgets the anchor and frees its block. Answers kAnchorFound or kAnchorNotFound.
int forgetAnchor(const char* name);

}  // namespace zebhost
