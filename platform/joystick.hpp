// Joysticks through the Linux joystick device (/dev/input/jsN).
#pragma once
#include <cstdint>

namespace velta::platform {

struct JoystickReading {
  int32_t x, y, z;   // 0 .. 65535, centre 32768
  uint32_t buttons;  // bit n: button n down
};

class Joystick {
 public:
  Joystick() = default;
  Joystick(const Joystick&) = delete;
  Joystick& operator=(const Joystick&) = delete;
  ~Joystick();
  // The state of joystick n after every event waiting on its device: false
  // when there is no such device or it went away. The device folder is
  // /dev/input, or $VELTA_JOYSTICK_DIR.
  bool read(int n, JoystickReading* out);

 private:
  int fd_ = -1;
  int32_t axes_[3] = {0, 0, 0};
  uint32_t buttons_ = 0;
};

}  // namespace velta::platform
