// Notices of the machine going to sleep and waking, from logind on the system
// D-Bus (PrepareForSleep), in place of the desktop's power broadcasts.
// libdbus is opened on first use; the connection's descriptor joins the
// owner's event loop. Only signals whose sender is the current owner of
// logind's well-known name count: any client of the bus can send a signal
// with logind's path and interface, even to us alone.
#pragma once
#include <string>

namespace velta::platform {

struct SleepBus;

struct SleepBusHooks {
  // true: about to sleep; false: awake again.
  void (*notice)(void* user, bool sleeping);
  // Notices wait in the connection's queue where the descriptor will not show
  // them (read during a blocking call): the owner should pump soon.
  void (*wake)(void* user);
  void* user;
};

// Connects to the bus named by the address in $VELTA_SLEEP_BUS, or to the
// system bus, and listens; none with the reason in *why.
SleepBus* sleepBusOpen(const SleepBusHooks& hooks, std::string* why);
void sleepBusClose(SleepBus* b);
int sleepBusFd(const SleepBus* b);
// Reads what the bus sent and delivers the notices among it. False once the
// bus has gone away (the connection is then of no further use).
bool sleepBusPump(SleepBus* b);

}  // namespace velta::platform
