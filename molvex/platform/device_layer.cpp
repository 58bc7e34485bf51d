/*
 * Registers device factories by device number, and lets the device layer build each (device,
 * number) pair once through them. Built devices are then cached and returned on later calls.
 */
#include "molvex/platform/device_layer.h"
#include "common/result_codes.h"

namespace {

// A function-local static is built on first use, so registration works whenever the first call
// happens.
std::map<uint16_t, DeviceFactory>& Factories() {
  static std::map<uint16_t, DeviceFactory> factories;
  return factories;
}


}  // namespace

void RegisterDeviceFactory(uint16_t device, DeviceFactory factory) { Factories()[device] = factory; }

void UnregisterDeviceFactoriesForTests() { Factories().clear(); }

uint16_t TDeviceLayer::Test(uint16_t, unsigned* result) {
  if (result != nullptr) *result = 0;
  last_error_ = kResultNotSupported;
  return kResultNotSupported;
}

IDevice* TDeviceLayer::GetDevice(uint16_t device, uint16_t number) {
  // The device goes in the high 16 bits and the number in the low 16 bits. For example, device 2,
  // number 3 gives key 131075.
  uint32_t key = static_cast<uint32_t>(device) * 65536u + number;
  auto found = devices_.find(key);
  if (found != devices_.end()) return found->second.get();
  std::unique_ptr<IDevice> made = CreateDevice(device, number);
  if (!made) return nullptr;  // a later call tries again
  IDevice* raw = made.get();
  devices_.emplace(key, std::move(made));
  return raw;
}

std::unique_ptr<IDevice> TLinStubExeDeviceLayer::CreateDevice(uint16_t device, uint16_t number) {
  auto found = Factories().find(device);
  // A device with no factory, or with a null factory, yields null, and GetDevice caches nothing
  // for it.
  if (found == Factories().end() || found->second == nullptr) return nullptr;
  return found->second(number);
}
