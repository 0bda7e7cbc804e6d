#pragma once
// The front end's face towards the host process: the registration entry with the
// directory of 35 named entries, and the four control entries with which the host
// starts and stops the configuration manager, passes operator commands, asks for
// diagnostic dumps and backs the database up. Also the front end's registration with
// the SQL front (ZEB_FRONT_END_ENTRY), which keeps the host services and hands over the
// catalogue of every table whose class exists.

#include <cstdint>

#include "host/sqlfront/entry_directory.h"
#include "host/sqlfront/front_end.h"

inline constexpr const char* kZebComponentName = "TABLERIN";
inline constexpr std::uint32_t kZebDirectoryEntries = 35;

// What the control entries answer besides 0.
inline constexpr std::uint32_t kZebEntryFailed = 64;

extern "C" {
// Hands the host the component block (wnlcnmnt) and answers its result.
int cnt1entd();
// Starts the configuration manager and runs its background loop on the calling thread
// until it stops; a text that is a leading part of "STOP" (not empty) stops it instead.
std::uint32_t ZEBCVTII(zebhost::sqlfront::directory::TextParameter* parameter);
// Operator command: only "RESET".
std::uint32_t ZEBCVTIC(zebhost::sqlfront::directory::TextParameter* parameter);
// "PROBES", "SQL", "DB": that trace table; anything else the full diagnostic dump.
std::uint32_t ZEBCDIAG(zebhost::sqlfront::directory::DiagnoseParameter* parameter);
// Backs the database up under the given bare name: 0 when the backup was written.
std::uint32_t ZEBCBKUP(zebhost::sqlfront::directory::TextParameter* parameter);
// A logged-on client connection has ended: the sessions bound to it end.
void ZebConnectionEnded(std::uint64_t connectionId);
// The registration with the SQL front: keeps `host` for the library's life and fills in
// the catalogue and the connection-end entry; the host maps the locators from the directory itself.
int ZebFrontEndRegister(zebhost::sqlfront::probe::HostServices* host,
                        zebhost::sqlfront::FrontEndRegistration* registration);
}

// The directory as cnt1entd hands it over (for the tests).
const zebhost::sqlfront::directory::ComponentBlock& zeb_ComponentBlock();
