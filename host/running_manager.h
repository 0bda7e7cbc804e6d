#pragma once
// The one-shot commands (export, import, backup, check) against a `zebhost run` that holds
// the data directory: they talk to it over its SQL socket, through the client tables and
// the backup entry, as the user running the command. The server side is the host's own
// control statement on that socket (the backup entry, for the server's own user only);
// the client side reuses `zebhost sql`'s client.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "host/command_line.h"
#include "host/sqlfront/connection.h"

namespace zebhost {

// The control statement the host answers on the socket of `run`:
//   SELECT STATUS, FILE FROM ZEBHOST_BACKUP WHERE NAME = 'name' [AND USER_HNDL = 'handle']
// runs `backup` with the name, the session handle the caller logged on with on this
// connection (empty when none is given) and the connection's number (the backup entry; 0
// when the backup was written) and answers its status and the file. Only the server's own
// user over the Unix socket may; any other caller gets 42501. Other statements are left to
// the front.
inline constexpr const char* kBackupControlTable = "ZEBHOST_BACKUP";
using BackupControl =
    std::function<std::uint32_t(const std::string& name, const std::string& session, std::uint64_t connectionId)>;
sqlfront::HostStatements controlStatements(BackupControl backup, std::string backupDirectory);

// Export, import, backup or check through the manager that runs on this data directory,
// reached at `connectionText`; the exit status of the command. Export writes NAME in the
// export folder with the table's full XML export; import sends an XML document through
// the import of the table under the top of the configuration; backup asks the backup
// entry; check prints the product version the logon answers and the items per object
// type the object list table shows the logged-on user.
int commandThroughManager(const HostCommandLine& line, const std::string& connectionText, std::FILE* out,
                          std::FILE* err);

}  // namespace zebhost
