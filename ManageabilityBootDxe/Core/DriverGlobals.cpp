/*
 * Holds the driver-wide state, constant-initialized so that no constructor has to run first.
 */
#include "ManageabilityBootDxe.h"

constinit ManageabilityGlobals gManageability;
