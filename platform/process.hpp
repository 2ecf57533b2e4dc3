// Child processes as the desktop system starts them: a command line split into
// arguments by its C runtime's rules, default signal handling in the child,
// and reaping that never blocks the machine.
#pragma once
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velta::platform {

// Splits a command line as the Windows C runtime does: blanks separate
// arguments; a double quote starts or ends a quoted part; 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote; other backslashes are
// literal. In the program name (the first argument) quotes delimit and
// backslashes are plain. No argument for an empty or blank line.
std::vector<std::string> splitCommandLine(std::string_view line);

// Spawn attributes for a child that must not inherit what the machine changed:
// every signal at its default (the machine ignores SIGPIPE), an empty mask,
// plus `flags`.
void spawnDefaults(posix_spawnattr_t* attr, short flags);

// Waits for the child on a small detached thread, so that it leaves no zombie
// and the machine never blocks on it.
void reapLater(pid_t pid);

}  // namespace velta::platform
