// The Linux joystick device: events read without waiting, state kept here.
#include "platform/joystick.hpp"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velta::platform {

Joystick::~Joystick() {
  if (fd_ >= 0) close(fd_);
}

// n picks the device only when none is open; after that, events come from the open descriptor
// until it fails.
bool Joystick::read(int n, JoystickReading* out) {
  if (fd_ < 0) {
    const char* dir = std::getenv("VELTA_JOYSTICK_DIR");
    char path[512];
    std::snprintf(path, sizeof path, "%s/js%d", dir && *dir ? dir : "/dev/input", n);
    fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    axes_[0] = axes_[1] = axes_[2] = 0;
    buttons_ = 0;
  }
  js_event e;
  ssize_t got;
  while ((got = ::read(fd_, &e, sizeof e)) == ssize_t(sizeof e)) {
    // Masking JS_EVENT_INIT lets the driver's initial-state events, sent on open, fill the state
    // like any other.
    int type = e.type & ~JS_EVENT_INIT;
    if (type == JS_EVENT_AXIS && e.number < 3) axes_[e.number] = e.value;
    if (type == JS_EVENT_BUTTON && e.number < 32) {
      if (e.value)
        buttons_ |= 1u << e.number;
      else
        buttons_ &= ~(1u << e.number);
    }
  }
  // EAGAIN means the queue is drained; any other error, such as an unplugged device, closes it so
  // the next call reopens.
  if (got < 0 && errno != EAGAIN && errno != EINTR) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  *out = {axes_[0] + 32768, axes_[1] + 32768, axes_[2] + 32768, buttons_};
  return true;
}

}  // namespace velta::platform
