// The device status reply and the switch status reply: read whatever a server sends, rows within
// what the reply announces and holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "home/custom_controller.h"
#include "home/xd_light_sensor_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto devices = home::readDeviceStatus(text, "Devices");
  // The title row, then one name, state and second line per device.
  if (devices.leftArray.empty() || devices.leftArray.size() != devices.dataArray.size() ||
      devices.subArray.size() + 1 != devices.leftArray.size())
    __builtin_trap();
  for (const auto& state : devices.dataArray) (void)home::textBoolValue(state);
  for (const auto& line : devices.subArray)
    if (home::firstCharacters(line, 5).size() > line.size()) __builtin_trap();
  if (auto switches = home::readSwitchStatus(text)) {
    const size_t n = switches->entries();
    if (n > 5 || switches->sensorStatusArray.size() != n || switches->sensorTimerStartArray.size() != n ||
        switches->sensorTimerEndArray.size() != n || switches->numArray.size() != n)
      __builtin_trap();
    for (const auto& parts : switches->sensorNameArray)
      if (!parts.empty() && parts.size() != 5) __builtin_trap();
  }
  return 0;
}
