/*
 * Wires the link to the system's device layer: the serial slot gets the RS-232 interface and four
 * network slots share one Ethernet maker, each ignoring its argument, and the platform's
 * port-closing hook is installed. Key reads go through a hook set from above, and waits sleep the
 * whole time asked.
 */
#include "molvex/link/device_access.h"

#include <time.h>

#include <cerrno>
#include <memory>

#include "molvex/link/port_service.h"
#include "molvex/link/rs232.h"
#include "molvex/platform/hook.h"
#include "molvex/platform/system.h"
#include "molvex/link/sockets.h"

namespace {

Hook<LinkKeyReader> g_keyReader{"link key reader", HookNeed::kRequired};

std::unique_ptr<IDevice> MakeSerialInterface(uint16_t) { return std::make_unique<TLinRS232Interface>(); }
std::unique_ptr<IDevice> MakeEthernetInterface(uint16_t) { return std::make_unique<TLinEthernetInterface>(); }

}  // namespace

IDeviceLayer* LinkDeviceLayer() { return ISystem::Instance()->GetDeviceLayer(); }

void RegisterLinkDevices() {
  RegisterDeviceFactory(DEVICE_RS232, MakeSerialInterface);
  RegisterDeviceFactory(DEVICE_ETHERNET, MakeEthernetInterface);
  RegisterDeviceFactory(DEVICE_WIFI, MakeEthernetInterface);
  RegisterDeviceFactory(DEVICE_GPRS, MakeEthernetInterface);
  RegisterDeviceFactory(DEVICE_ETHERNET2, MakeEthernetInterface);
  // The platform closes every port slot when it shuts down or reboots.
  drvCloseAllPortsHook.Set(CloseAllComPorts);
}

void SetLinkKeyReader(LinkKeyReader reader) { g_keyReader.Set(std::move(reader)); }

// With no reader set this reports 0, as if no key were pressed.
int LinkReadKey() { return g_keyReader ? g_keyReader() : 0; }

void LinkWait(uint32_t ms) {
  // nanosleep writes the time still left into left, so a retry after EINTR sleeps only the rest;
  // 1500 ms starts as 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
