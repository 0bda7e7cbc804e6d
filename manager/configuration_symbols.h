#pragma once
// The configuration-wide symbolic parameters that every item's symbol set ends with:
// the configuration's global variables, then CFGSYSNM (the item's managed system's
// resource name), HOSTNAME (that system's framework attribute 11), APPLNAME (the owning
// application's name) and the item's own getGlobalSymParms. The configuration calls
// this under its symbol lock; the function keeps no state.

class CMConfigItem;
class CMSymParmSet;

// Appends the parameters for `item` to `parms` (only the global variables for a null
// item); `applicationName` is the name of the item's application, null when none.
void CMAppendConfigurationSymParms(CMSymParmSet& parms, const CMSymParmSet& globals, const CMConfigItem* item,
                                   const char* applicationName);
