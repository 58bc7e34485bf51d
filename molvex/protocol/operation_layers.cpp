/*
 * Hooks the command protocol into the platform: link devices, heartbeat reports from the slave
 * service, and idle processing.
 */
#include "molvex/protocol/operation_layers.h"

#include "molvex/link/device_access.h"
#include "molvex/platform/idle.h"
#include "molvex/protocol/client_factory.h"
#include "molvex/protocol/heartbeat.h"
#include "molvex/protocol/idle_processing.h"
#include "molvex/protocol/pinpad_setup.h"
#include "molvex/protocol/screen_request.h"
#include "molvex/protocol/protocol_timings.h"
#include "molvex/services/slave_hooks.h"

void InstallOperationLayers() {
  RegisterLinkDevices();
  // Heartbeat reports from the slave service set the single HeartBeatObject that sessions read.
  slvSetHeartBeatHook([](uint8_t status, uint32_t ms) { HeartBeatObject::Instance().SetHeartBeatTimeout(status, ms); });
  drvSetIdleHook(DoIdleProcessing);
}
