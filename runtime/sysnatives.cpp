// The system packages: machine identification, the
// XML and JSON type declarations, integers, time, the log mask, machine control,
// memory, opening documents and partial application.
#include "runtime/sysnatives.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"
#include "runtime/native.hpp"
#include "runtime/random.hpp"

extern char** environ;

namespace velta {

namespace {

// ---- machine identification -----------------------------------------------------

int ochra(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(0xFFC000); }
int platformName(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retCString("linux"); }
int version(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retCString("2.2.3"); }
int gl(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retCString("GL"); }

int guid(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  const PathContext* paths = arg.vm()->paths;
  if (!paths || paths->machineGuid.empty()) return arg.retNil();
  return arg.retString(paths->machineGuid.data(), int64_t(paths->machineGuid.size()));
}

const NativeRow MACHINE_ROWS[] = {
    fn("ochra", "fun[]I", ochra, "the integer 0xFFC000"),
    fn("platform", "fun[]S", platformName, "\"linux\""),
    fn("version", "fun[]S", version, "the machine's version, \"2.2.3\""),
    fn("guid", "fun[]S", guid, "this machine's identifier for Velta (a GUID derived from /etc/machine-id), or nil when there is none"),
    fn("gl", "fun[]S", gl, "\"GL\""),
};

// ---- XML and JSON types (produced and consumed by the XML and JSON natives) -------

// Both types are declared before the entries whose type strings name them.
const NativeRow XML_ROWS[] = {
    typeDecl("Xml", 2, "XML content: an element or text"),
    typeDecl("Tag", 3, "an XML element: name, attributes, children"),
    {"XmlTag", "fun[Tag]Xml", nullptr, NATIVE_CONSTRUCTOR, mkInt(0), "an XML element"},
    {"XmlTxt", "fun[S]Xml", nullptr, NATIVE_CONSTRUCTOR, mkInt(1), "XML text"},
    {"tagName", "fun[Tag]S", nullptr, NATIVE_FIELD, mkInt(0), "an element's name"},
    {"tagAttrib", "fun[Tag]list[S S]", nullptr, NATIVE_FIELD, mkInt(1), "an element's attributes as (name, value) pairs"},
    {"tagSub", "fun[Tag]list Xml", nullptr, NATIVE_FIELD, mkInt(2), "an element's children"},
};

const NativeRow JSON_ROWS[] = {
    typeDecl("Json", 6, "a JSON value"),
    {"JsonString", "fun[S]Json", nullptr, NATIVE_CONSTRUCTOR, mkInt(0), "a JSON string"},
    {"JsonNumber", "fun[F]Json", nullptr, NATIVE_CONSTRUCTOR, mkInt(1), "a JSON number"},
    {"JsonObj", "fun[list [S Json]]Json", nullptr, NATIVE_CONSTRUCTOR, mkInt(2), "a JSON object: (key, value) pairs"},
    {"JsonArray", "fun[tab Json]Json", nullptr, NATIVE_CONSTRUCTOR, mkInt(3), "a JSON array"},
    {"JsonBool", "fun[I]Json", nullptr, NATIVE_CONSTRUCTOR, mkInt(4), "a JSON boolean (0 or 1)"},
    {"JsonNull", "Json", nullptr, NATIVE_CONSTRUCTOR0, mkInt(5), "JSON null"},
};

// ---- integers and random numbers ------------------------------------------------

int abs(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  uint32_t n = static_cast<uint32_t>(arg.i(0));
  return arg.retInt(static_cast<int32_t>(arg.i(0) < 0 ? 0u - n : n));  // wraps like the machine's arithmetic
}

// The words are compared with their tag bit cleared (nil counts as 0); the
// chosen argument is returned as it is.
int min(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  return arg.ret((arg[1] & ~1) < (arg[0] & ~1) ? arg[1] : arg[0]);
}

int max(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  return arg.ret((arg[1] & ~1) > (arg[0] & ~1) ? arg[1] : arg[0]);
}

int rand(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(std::rand() & 0xFFFF); }

// Seeds the C library's generator and the fallback random-byte generator.
int srand(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::srand(static_cast<unsigned>(arg.i(0)));
  prngSeed(arg.vm()->prng, arg.i(0));
  return arg.ret(arg[0]);
}

const NativeRow INTEGER_ROWS[] = {
    fn("abs", "fun[I]I", abs, "absolute value"),
    fn("min", "fun[I I]I", min, "the smaller of the two (nil counts as 0)"),
    fn("max", "fun[I I]I", max, "the larger of the two (nil counts as 0)"),
    fn("rand", "fun[]I", rand, "a pseudo-random integer from 0 to 65535"),
    fn("srand", "fun[I]I", srand, "seeds rand (and the fallback random-byte generator) with n; returns n"),
};

// ---- time -------------------------------------------------------------------------

// Seconds since 1970 kept in 31 bits; arguments are read back unsigned (u31), so
// a time from 2004 on (a negative integer) converts back to itself.
Value timeValue(time_t t) { return mkInt(static_cast<int32_t>(static_cast<uint32_t>(t))); }

int time(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).ret(timeValue(std::time(nullptr))); }

int time_ms(ExecContext* ctx, void*) {
  return NativeArgs(ctx, 0).retInt(static_cast<int32_t>(platform::tickCount()));
}

int ctime(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  time_t t = arg.u31(0);
  char text[64];
  if (!ctime_r(&t, text)) return arg.retNil();
  size_t n = std::strlen(text);
  return arg.retString(text, n ? int64_t(n) - 1 : 0);  // without the final newline
}

// [seconds, minutes, hours, day of month, month 0..11, full year, day of week, day of year]
template <tm* (*Convert)(const time_t*, tm*)>
int brokenDown(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  time_t t = arg.u31(0);
  tm parts;
  if (!Convert(&t, &parts)) return arg.retNil();
  for (int v : {parts.tm_sec, parts.tm_min, parts.tm_hour, parts.tm_mday, parts.tm_mon, parts.tm_year + 1900,
                parts.tm_wday, parts.tm_yday})
    arg.keep(mkInt(v));
  return arg.retTuple(8);
}

// Seconds, minutes, hours, day, month 0..11 and full year in local time; the
// system decides whether daylight saving applies.
int mktime(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  for (int i = 0; i < 6; i++)
    if (arg.isNil(i)) return arg.retNil();
  tm parts{};
  parts.tm_sec = arg.i(0);
  parts.tm_min = arg.i(1);
  parts.tm_hour = arg.i(2);
  parts.tm_mday = arg.i(3);
  parts.tm_mon = arg.i(4);
  parts.tm_year = arg.i(5) - 1900;
  parts.tm_isdst = -1;
  time_t t = std::mktime(&parts);
  return t == time_t(-1) ? arg.retNil() : arg.ret(timeValue(t));
}

// ---- log mask, machine control, memory ----------------------------------------------

int getlogmask(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  return arg.retInt(arg.vm()->logger->mask);
}

int setlogmask(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (!arg.isNil(0)) arg.vm()->logger->mask = arg.i(0);
  return arg.ret(arg[0]);
}

// The interpreter returns as soon as the native does; the event loop ends at its next turn.
template <int Code>
int stopMachine(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  arg.vm()->stopCode = Code;
  return arg.retNil();
}

// [wordCount, wordsAtCycleStart, stack length, stack depth, cycleEnded], the
// stack being the calling context's.
int memorystats(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  VmInstance* vm = arg.vm();
  const int32_t stats[] = {vm->wordCount, vm->wordsAtCycleStart, static_cast<int32_t>(blockLength(vm, ctx->stack)),
                           ctx->sp + 1, vm->cycleEnded};
  for (int32_t v : stats) arg.keep(mkInt(v));
  return arg.retTuple(5);
}

int gc(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  gcFinishCycle(arg.vm());
  return arg.retInt(arg.vm()->wordCount);
}

// ---- opening a document -----------------------------------------------------------------

// Starts xdg-open with the target as its one argument (never through a shell),
// its standard files on /dev/null, in the program's current directory, in a
// session of its own so that stopping the machine does not close the document.
void openWithDesktop(std::string target, const PathContext* paths) {
  if (target.empty()) return;
  // xdg-open has no "--": a leading "-" would be read as an option.
  if (target[0] == '-') target.insert(0, "./");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  if (paths && !paths->currentDir.empty()) posix_spawn_file_actions_addchdir_np(&files, paths->currentDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  platform::spawnDefaults(&attr, POSIX_SPAWN_SETSID);
  char program[] = "xdg-open";
  char* argv[] = {program, target.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program, &files, &attr, argv, environ) == 0) platform::reapLater(pid);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
}

int execOpen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (StrArg path = arg.str(0)) openWithDesktop(path.bytes, arg.vm()->paths);  // up to the first NUL
  return arg.ret(arg[0]);
}

const NativeRow CONTROL_ROWS[] = {
    fn("time", "fun[]I", time, "seconds since 1970, in 31 bits (negative from 2004 on)"),
    fn("time_ms", "fun[]I", time_ms, "the system tick count in milliseconds (wraps)"),
    fn("ctime", "fun[I]S", ctime, "time t as local-time text (weekday, month, day, time, year)"),
    fn("localtime", "fun[I][I I I I I I I I]", brokenDown<localtime_r>, "[sec min hour mday month(0-11) year wday yday] of time t, local time"),
    fn("gmtime", "fun[I][I I I I I I I I]", brokenDown<gmtime_r>, "[sec min hour mday month(0-11) year wday yday] of time t, universal time"),
    fn("mktime", "fun[I I I I I I]I", mktime, "seconds since 1970 of a local time: sec min hour day month(0-11) year"),
    fn("getlogmask", "fun[]I", getlogmask, "the logger's mask"),
    fn("setlogmask", "fun[I]I", setlogmask, "sets the logger's mask; returns its argument"),
    intConst("LOG_SYSTEM", -17, "every log level but program output (-17)"),
    intConst("LOG_USER", 16, "program output (16)"),
    fn("exit", "fun[]I", stopMachine<1>, "stops the machine (stop code 1): the loop ends; nil"),
    fn("exitandkill", "fun[]I", stopMachine<2>, "stops the machine (stop code 2); nil"),
    fn("memorystats", "fun[][I I I I I]", memorystats, "[heap words, words at cycle start, stack length, stack depth, cycle ended]"),
    fn("gc", "fun[]I", gc, "runs the collector to the end of its cycle; the heap's word count after"),
    fn("execOpen", "fun[S]S", execOpen, "opens a path or address with the desktop's default application; returns its argument"),
};

// ---- partial application ------------------------------------------------------------------

// [f, x]: the interpreter calls it as f with x appended as the last argument.
int fixarg(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (arg.isNil(0)) return arg.retNil();
  arg.keep(arg[0]);
  arg.keep(arg[1]);
  return arg.retTuple(2);
}

const NativeRow FIXARG_ROWS[] = {
    fn("fixarg1", "fun[fun[u0]u100 u0]fun[]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg2", "fun[fun[u1 u0]u100 u0]fun[u1]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg3", "fun[fun[u1 u2 u0]u100 u0]fun[u1 u2]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg4", "fun[fun[u1 u2 u3 u0]u100 u0]fun[u1 u2 u3]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg5", "fun[fun[u1 u2 u3 u4 u0]u100 u0]fun[u1 u2 u3 u4]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg6", "fun[fun[u1 u2 u3 u4 u5 u0]u100 u0]fun[u1 u2 u3 u4 u5]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg7", "fun[fun[u1 u2 u3 u4 u5 u6 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg8", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg9", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg10", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg11", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg12", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg13", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg14", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 "
     "u13]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg15", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u14 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 "
     "u12 u13 u14]u100", fixarg, "partial application: f with x fixed as its last argument"),
    fn("fixarg16", "fun[fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u14 u15 u0]u100 u0]fun[u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 "
     "u11 u12 u13 u14 u15]u100", fixarg, "partial application: f with x fixed as its last argument"),
};

}  // namespace

extern const NativePackage MACHINE_PACKAGE{"machine", MACHINE_ROWS};
extern const NativePackage XML_TYPES_PACKAGE{"xml types", XML_ROWS};
extern const NativePackage JSON_TYPE_PACKAGE{"json type", JSON_ROWS};
extern const NativePackage INTEGER_PACKAGE{"integers", INTEGER_ROWS};
extern const NativePackage CONTROL_PACKAGE{"time and control", CONTROL_ROWS};
extern const NativePackage FIXARG_PACKAGE{"partial application", FIXARG_ROWS};

}  // namespace velta
