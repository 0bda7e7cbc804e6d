/*
 * Defines the rule class's virtual destructor once, outside the header.
 */
#include "vzapp/core/vz_attributes.h"

CMVZAttributes::~CMVZAttributes() = default;
