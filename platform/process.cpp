// Command-line splitting, child spawn attributes and reaping.
#include "platform/process.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

namespace velta::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The pid arrives packed in the thread argument; the wait repeats only when a signal interrupts
// it, and the exit status is discarded.
void* reapChild(void* pid) {
  while (waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0, n = s.size();
  while (i < n && isBlank(s[i])) i++;
  if (i >= n) return args;
  std::string arg;
  bool quoted = false;
  // The program name: quotes only toggle quoting and are dropped, backslashes are plain, and a
  // blank ends it only outside quotes.
  for (; i < n && (quoted || !isBlank(s[i])); i++) {
    if (s[i] == '"')
      quoted = !quoted;
    else
      arg += s[i];
  }
  args.push_back(arg);
  for (;;) {
    while (i < n && isBlank(s[i])) i++;
    if (i >= n) break;
    arg.clear();
    quoted = false;
    for (;;) {
      size_t slashes = 0;
      while (i < n && s[i] == '\\') slashes++, i++;
      if (i < n && s[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i++;
        } else {
          quoted = !quoted;
        }
        i++;
        continue;
      }
      // Without a following quote every backslash stays, so a\\b keeps both.
      arg.append(slashes, '\\');
      if (i >= n || (!quoted && isBlank(s[i]))) break;
      arg += s[i++];
    }
    args.push_back(arg);
  }
  return args;
}

void spawnDefaults(posix_spawnattr_t* attr, short flags) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal goes back to its default in the child, including any the parent ignores, and its
  // mask starts empty; the flags make posix_spawn apply both.
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | flags));
}

void reapLater(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // The waiter blocks every signal, so the machine's handlers run on the machine's thread.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the caller blocks everything just around
  // pthread_create and restores its own mask right after.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  bool started =
      pthread_create(&thread, &attr, reapChild, reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (!started) waitpid(pid, nullptr, WNOHANG);  // no thread to wait: take it if it is already done
}

}  // namespace velta::platform
