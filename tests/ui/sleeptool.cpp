// Another client of a private D-Bus, for the sleep notice tests. Reads
// commands, one a line, and answers each with "done" once the bus has routed
// what it sent:
//   own | release        takes or gives up logind's well-known name
//   emit true|false      broadcasts PrepareForSleep as logind does
//   direct true|false    sends PrepareForSleep to every other connection alone
// Usage: sleeptool ADDRESS
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const LOGIND = "org.freedesktop.login1";

DBusMessage* callBus(DBusConnection* c, const char* method) {
  DBusMessage* m = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                method);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, 10000, nullptr);
  dbus_message_unref(m);
  return reply;
}

void sleepSignal(DBusConnection* c, bool sleeping, const char* to) {
  DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
  dbus_bool_t b = sleeping;
  dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
  if (to) dbus_message_set_destination(m, to);
  dbus_connection_send(c, m, nullptr);
  dbus_message_unref(m);
}

// Every other unique connection name on the bus.
void direct(DBusConnection* c, bool sleeping) {
  DBusMessage* reply = callBus(c, "ListNames");
  char** names = nullptr;
  int count = 0;
  if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                                     DBUS_TYPE_INVALID)) {
    for (int i = 0; i < count; i++)
      if (names[i][0] == ':' && std::strcmp(names[i], dbus_bus_get_unique_name(c)) != 0)
        sleepSignal(c, sleeping, names[i]);
    dbus_free_string_array(names);
  }
  if (reply) dbus_message_unref(reply);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DBusConnection* c = dbus_connection_open_private(argv[1], nullptr);
  if (!c || !dbus_bus_register(c, nullptr)) return 1;
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string command(line, std::strcspn(line, "\r\n"));
    if (command == "own")
      dbus_bus_request_name(c, LOGIND, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
    else if (command == "release")
      dbus_bus_release_name(c, LOGIND, nullptr);
    else if (command.rfind("emit ", 0) == 0)
      sleepSignal(c, command == "emit true", nullptr);
    else if (command.rfind("direct ", 0) == 0)
      direct(c, command == "direct true");
    else
      return 2;
    // The bus handles a connection's messages in order: once it answers, what came before is routed.
    if (DBusMessage* reply = callBus(c, "GetId")) dbus_message_unref(reply);
    std::printf("done\n");
    std::fflush(stdout);
  }
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return 0;
}
