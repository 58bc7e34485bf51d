/*
 * Installs slvInit into drvSlaveInitHook; nothing else is registered here.
 */
#include "molvex/services/registration.h"

#include "molvex/platform/system.h"
#include "molvex/services/slave_dispatcher.h"

void RegisterSlaveServices() { drvSlaveInitHook.Set(slvInit); }
