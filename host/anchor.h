#pragma once
// Process anchors: named, process-wide slots through which a library finds what an
// earlier call made (the configuration, the stop code). An anchor holds a zeroed block
// of the size given when it was created; the block stays put until the anchor is
// forgotten. Thread-safe.

#include <cstddef>
#include <cstdint>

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

// The anchor in which the configuration leaves the code it stopped with, for whoever
// outlives it (the front end, the host program): its block's second 32-bit word.
inline constexpr const char* kTerminationAnchor = "ZEBRC";
inline constexpr std::size_t kTerminationAnchorSize = 8;
inline std::uint32_t* terminationWord(void* block) { return static_cast<std::uint32_t*>(block) + 1; }
// The message number (the low 16 bits of the code) of an ordinary stop, the one asked for;
// any other code means the configuration stopped by itself.
inline constexpr std::uint32_t kOrdinaryStop = 6710;

// The code the configuration last stopped with; false when none stopped in this process.
bool lastTerminationCode(std::uint32_t* code);

}  // namespace zebhost
