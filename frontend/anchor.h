#pragma once
// The configuration anchor: the process anchor "ZEBCnfg" through which every entry and
// every locator call finds the one configuration of the process, under the library's
// anchor mutex. The start entry creates the configuration (with its session bindings)
// and keeps its thread in it for the configuration's life; a stop request on another
// thread makes it quiesce; the start thread then forgets the anchor and deletes both.
// Also here: the host services the front end was registered with, and the trace unit of
// the front end's messages and of its traced functions (CMTraceScope), whose entry and
// exit records reach the configuration's trace hook through the runtime environment: the
// configuration is that environment from its construction to its deletion.

#include <cstdint>

#include "host/sqlfront/table_probe.h"
#include "host/trace.h"

class CMClientPort;
class CMConfigurationRun;
class ZebSessionBindings;
struct ZebWorkArea;

// The anchor's 16 bytes.
struct ZebAnchor {
  CMConfigurationRun* configuration = nullptr;  // null while there is none
  ZebSessionBindings* sessions = nullptr;       // made and deleted with the configuration
};
static_assert(sizeof(ZebAnchor) <= 16, "the anchor holds 16 bytes");

inline constexpr const char* kZebAnchorName = "ZEBCnfg";
inline constexpr std::uint32_t kZebAnchorSize = 16;

// What zeb_GetAnc answers.
inline constexpr int kZebAnchorHeldConfiguration = 0;
inline constexpr int kZebAnchorCreatedConfiguration = 4;
inline constexpr int kZebAnchorNoConfiguration = 8;
// The most attempts to reach the anchor with retry.
inline constexpr int kZebAnchorAttempts = 50;

// Finds (create 0) or creates (create not 0) the configuration through the anchor; with
// a work area records the anchor and the configuration there and registers the request
// (startRequest) while the mutex is held. A later call of a request this thread
// registered, while the anchor has not changed since, answers the configuration the work
// area holds without the mutex. 0 found, 4 created by this call, 8 none (with a work
// area, its request status says why).
int zeb_GetAnc(ZebWorkArea* wa, CMClientPort** configuration, int create, int retry);
// The same for the entries, which act on the configuration as a whole; no work area.
int zeb_GetAnc(CMConfigurationRun** configuration, int create, int retry);
// The anchor, or null when it does not exist; takes no lock and creates nothing.
ZebAnchor* zeb_GetAncPtr();
// Forgets the anchor.
void zeb_DeleteAnc();

// The host services the front end was registered with (null before registration); kept
// for the library's life.
zebhost::sqlfront::probe::HostServices* zeb_HostServices();
void zeb_SetHostServices(zebhost::sqlfront::probe::HostServices* host);

// The host trace unit of the front end's messages (ZEBT...), and its classes for the
// values it dumps.
extern const zebhost::TraceUnit kZebFrontEndTrace;
inline constexpr unsigned kZebTraceEmittedValues = 0x04;
inline constexpr unsigned kZebTraceReceivedValues = 0x08;
