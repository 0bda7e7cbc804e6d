// A library in the plug-in folder that exports no "DefineApplication" entry.

extern "C" __attribute__((visibility("default"))) int definesNoApplication() { return 0; }
