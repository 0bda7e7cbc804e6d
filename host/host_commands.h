#pragma once
// The table of commands the host program finds in the core library with dlsym: the
// host layer never includes the manager, so the program and the configuration meet
// only through these C entries. Each entry starts the configuration, does its work,
// quiesces and answers the process exit status (0 on success); messages go to
// standard output, failures to standard error.

extern "C" {

// What `run` needs of the host program: a wait that returns the signal when the
// program is told to stop (SIGINT, SIGTERM or SIGHUP), and a way to end that wait from another
// thread when the manager stopped by itself (the wait then returns 0).
struct ZebHostRun {
  int (*waitForStop)(void);
  void (*cancelWait)(void);
};

struct ZebHostCommands {
  int (*run)(const ZebHostRun* host);
  int (*check)(void);
  int (*exportTo)(const char* name);
  int (*importFile)(const char* path);
  int (*backup)(const char* name);
  // Rebuilds the store of an empty data directory from a backup; needs no configuration
  // before it, and starts one on the rebuilt store.
  int (*restore)(const char* name);
};

// The entry's name in the core library, and its type.
#define ZEB_HOST_COMMANDS_ENTRY "ZebGetHostCommands"
typedef const ZebHostCommands* (*ZebGetHostCommandsFunction)(void);

}  // extern "C"
