// Sleep notices from logind over D-Bus, through libdbus opened on first use.
#include "platform/sleepbus.hpp"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

#include "platform/library.hpp"

namespace velta::platform {

namespace {

#define VELTA_DBUS_FUNCTIONS(X)                                                                                     \
  X(dbus_error_init) X(dbus_error_free) X(dbus_error_is_set) X(dbus_bus_get_private) X(dbus_connection_open_private) \
  X(dbus_bus_register) X(dbus_connection_set_exit_on_disconnect) X(dbus_bus_add_match)                               \
  X(dbus_connection_get_unix_fd) X(dbus_connection_read_write) X(dbus_connection_pop_message)                        \
  X(dbus_connection_get_is_connected) X(dbus_connection_close) X(dbus_connection_unref)                              \
  X(dbus_connection_send_with_reply_and_block) X(dbus_message_new_method_call) X(dbus_message_append_args)           \
  X(dbus_message_get_args) X(dbus_message_is_signal) X(dbus_message_get_sender) X(dbus_message_has_path)             \
  X(dbus_message_unref)

struct DbusLibrary {
  VELTA_LIBRARY_MEMBERS(VELTA_DBUS_FUNCTIONS)
};

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* BUS = "org.freedesktop.DBus";

// A call to the bus itself may wait this long for its answer.
constexpr int CALL_TIMEOUT_MS = 5000;

}  // namespace

struct SleepBus {
  DbusLibrary dbus;
  DBusConnection* connection = nullptr;
  SleepBusHooks hooks{};
  int fd = -1;
  std::string owner;  // the unique name that owns logind's name; empty while none does

  // The message of a failed call, freed.
  std::string reason(DBusError* e) {
    std::string why = e->message ? e->message : "unknown error";
    dbus.dbus_error_free(e);
    return why;
  }
};

namespace {

// The current owner of logind's name, or empty when it has none.
std::string ownerOf(SleepBus* b) {
  DbusLibrary& d = b->dbus;
  DBusMessage* call = d.dbus_message_new_method_call(BUS, "/org/freedesktop/DBus", BUS, "GetNameOwner");
  if (!call) return {};
  const char* name = LOGIND;
  std::string owner;
  if (d.dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    DBusError e;
    d.dbus_error_init(&e);
    if (DBusMessage* reply = d.dbus_connection_send_with_reply_and_block(b->connection, call, CALL_TIMEOUT_MS, &e)) {
      const char* unique = nullptr;
      if (d.dbus_message_get_args(reply, &e, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) && unique) owner = unique;
      d.dbus_message_unref(reply);
    }
    if (d.dbus_error_is_set(&e)) d.dbus_error_free(&e);  // NameHasNoOwner: nobody to listen to yet
  }
  d.dbus_message_unref(call);
  return owner;
}

void handle(SleepBus* b, DBusMessage* m) {
  DbusLibrary& d = b->dbus;
  const char* sender = d.dbus_message_get_sender(m);
  if (!sender) return;
  DBusError e;
  d.dbus_error_init(&e);
  if (d.dbus_message_is_signal(m, BUS, "NameOwnerChanged") && !std::strcmp(sender, BUS)) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (d.dbus_message_get_args(m, &e, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING, &after,
                                DBUS_TYPE_INVALID) &&
        !std::strcmp(name, LOGIND))
      b->owner = after;
  } else if (d.dbus_message_is_signal(m, LOGIND_MANAGER, "PrepareForSleep") && d.dbus_message_has_path(m, LOGIND_PATH) &&
             !b->owner.empty() && b->owner == sender) {
    dbus_bool_t sleeping = false;
    if (d.dbus_message_get_args(m, &e, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID))
      b->hooks.notice(b->hooks.user, sleeping);
  }
  if (d.dbus_error_is_set(&e)) d.dbus_error_free(&e);
}

}  // namespace

SleepBus* sleepBusOpen(const SleepBusHooks& hooks, std::string* why) {
  auto* b = new SleepBus;
  b->hooks = hooks;
  DbusLibrary& d = b->dbus;
  if (!VELTA_OPEN_LIBRARY(d, "libdbus-1.so.3", VELTA_DBUS_FUNCTIONS, why)) {
    delete b;
    return nullptr;
  }
  DBusError e;
  d.dbus_error_init(&e);
  const char* address = std::getenv("VELTA_SLEEP_BUS");
  if (address && *address) {
    b->connection = d.dbus_connection_open_private(address, &e);
    if (b->connection && !d.dbus_bus_register(b->connection, &e)) {
      d.dbus_connection_close(b->connection);
      d.dbus_connection_unref(b->connection);
      b->connection = nullptr;
    }
  } else {
    b->connection = d.dbus_bus_get_private(DBUS_BUS_SYSTEM, &e);
  }
  if (b->connection) {
    // The library's default would end the process when the bus goes away.
    d.dbus_connection_set_exit_on_disconnect(b->connection, false);
    // Owner changes first, so that none falls between the question and the listening.
    d.dbus_bus_add_match(b->connection,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.freedesktop.login1'",
                         &e);
    if (!d.dbus_error_is_set(&e))
      d.dbus_bus_add_match(b->connection,
                           "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
                           "member='PrepareForSleep',path='/org/freedesktop/login1'",
                           &e);
    if (!d.dbus_error_is_set(&e) && !d.dbus_connection_get_unix_fd(b->connection, &b->fd))
      *why = "the bus connection has no descriptor";
  }
  if (d.dbus_error_is_set(&e) || !b->connection || b->fd < 0) {
    if (d.dbus_error_is_set(&e)) *why = b->reason(&e);
    if (why->empty()) *why = "cannot connect to the bus";
    sleepBusClose(b);
    return nullptr;
  }
  b->owner = ownerOf(b);
  // The blocking calls above may have queued messages that the descriptor no longer shows.
  b->hooks.wake(b->hooks.user);
  return b;
}

void sleepBusClose(SleepBus* b) {
  if (!b) return;
  if (b->connection) {
    b->dbus.dbus_connection_close(b->connection);
    b->dbus.dbus_connection_unref(b->connection);
  }
  // libdbus stays loaded: it keeps process-wide caches that only
  // dbus_shutdown frees, which other users of it in the process (SDL) forbid.
  delete b;
}

int sleepBusFd(const SleepBus* b) { return b->fd; }

bool sleepBusPump(SleepBus* b) {
  DbusLibrary& d = b->dbus;
  d.dbus_connection_read_write(b->connection, 0);
  while (DBusMessage* m = d.dbus_connection_pop_message(b->connection)) {
    handle(b, m);
    d.dbus_message_unref(m);
  }
  return d.dbus_connection_get_is_connected(b->connection);
}

}  // namespace velta::platform
