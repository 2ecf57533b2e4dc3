// The package of named files: whole-file reads and writes, directory listings,
// signatures, sizes, times, copies, deletions, the current and user
// directories; and the registration of both file packages.
#include "lib/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/filepaths.hpp"
#include "lib/signature.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

const PathContext& pathsOf(const NativeArgs& arg) { return *arg.vm()->paths; }

// A path argument is read as C text: up to its first NUL byte.
std::optional<std::string> fileArg(const NativeArgs& arg, int i, PathForm form = PathForm::File) {
  StrArg text = arg.str(i);
  if (!text) return std::nullopt;
  return openablePath(pathsOf(arg), text.bytes, form);
}

// ---- whole files ------------------------------------------------------------------

// Only as many bytes as the read delivered: a file that shrinks meanwhile gives what is left.
int load(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0);
  if (!path) return arg.retNil();
  OwnedFd fd(openRegular(arg.vm(), *path));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || st.st_size > MAX_STRING_BYTES) return arg.retNil();
  Value content = arg.newString(st.st_size, nullptr);
  if (!content) return arg.retNil();
  char* bytes = stringBytes(arg.vm(), content);
  int64_t got = readAll(fd.get(), bytes, size_t(st.st_size));
  if (got < 0) return arg.retNil();
  if (got < st.st_size) return arg.retString(bytes, got);  // the first string stays kept meanwhile
  return arg.ret(content);
}

// Replaces the file as a whole: a failed write leaves the old content.
int save(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg content = arg.str(0);
  if (!content || arg.isNil(1)) return arg.retNil();
  std::optional<std::string> path = fileArg(arg, 1);
  if (!path) return arg.retInt(-1);
  int r = replaceFile(arg.vm(), *path,
                      [&](int fd) { return writeAll(fd, content.bytes, size_t(content.length)); });
  return arg.retInt(r);
}

int append(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg content = arg.str(0);
  if (!content || arg.isNil(1)) return arg.retNil();
  std::optional<std::string> path = fileArg(arg, 1);
  if (!path) return arg.retInt(-1);
  int fd = openCreating(arg.vm(), *path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return arg.retInt(-1);
  bool ok = writeAll(fd, content.bytes, size_t(content.length));
  ok = close(fd) == 0 && ok;
  return arg.retInt(ok ? 0 : -1);
}

// ---- directory listings -------------------------------------------------------------

bool isDirectoryEntry(DIR* dir, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st;
  return fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Each element is the argument text as given followed by the entry's name
// (and "/" for a subdirectory), in the order of the system's enumeration.
template <bool Subdirs>
int listDirectory(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0, PathForm::Dir);
  if (!path) return arg.retNil();
  std::string prefix = arg.str(0).bytes;
  ListBuilder list(ctx);
  DIR* opened = opendir(path->c_str());
  if (!opened && collectForDescriptors(arg.vm())) opened = opendir(path->c_str());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, closedir);
  for (const dirent* e; dir && (e = readdir(dir.get()));) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (isDirectoryEntry(dir.get(), e) != Subdirs) continue;
    std::string element = prefix;
    element += name;
    if (Subdirs) element += '/';
    StackGuard guard(ctx);
    Value s = arg.newString(int64_t(element.size()), element.data());
    if (!s || !list.append(s)) return arg.retNil();
  }
  return arg.ret(list.list());
}

// ---- signature, size, times -----------------------------------------------------------

// One signature update per block of 131072 bytes.
int filesign(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0);
  if (!path) return arg.retNil();
  OwnedFd fd(openRegular(arg.vm(), *path));
  if (!fd) return arg.retNil();
  constexpr size_t BLOCK = 131072;
  std::vector<uint8_t> block(BLOCK);
  Signature sign;
  for (;;) {
    int64_t n = readAll(fd.get(), block.data(), BLOCK);
    if (n < 0) return arg.retNil();
    sign.update(block.data(), size_t(n));
    if (size_t(n) < BLOCK) break;
  }
  char text[16];
  sign.text(text);
  return arg.retString(text, 16);
}

// A size that a 31-bit integer cannot hold gives nil rather than a wrong number.
int filesize(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0);
  if (!path) return arg.retNil();
  OwnedFd fd(openRegular(arg.vm(), *path));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || st.st_size > 0x3FFFFFFF) return arg.retNil();
  return arg.retInt(int32_t(st.st_size));
}

// Seconds since 1970 in 31 bits, read back unsigned by fileset_timewrite.
int fileinfo_timewrite(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0);
  struct stat st;
  if (!path || stat(path->c_str(), &st) != 0) return arg.retNil();
  return arg.ret(mkInt(int32_t(uint32_t(st.st_mtim.tv_sec))));
}

// Only the last-write time changes. The result is 0 on success although the
// declared type is S: programs can only compare it with nil.
int fileset_timewrite(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  std::optional<std::string> path = fileArg(arg, 0);
  if (!path) return arg.retNil();
  timespec times[2] = {{0, UTIME_OMIT}, {time_t(arg.u31(1)), 0}};
  if (utimensat(AT_FDCWD, path->c_str(), times, 0) != 0) return arg.retNil();
  // The result is typed S: give back the path, never an integer posing as a string.
  return arg.ret(arg[0]);
}

// ---- copies and deletions ---------------------------------------------------------------

int copyfile(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  std::optional<std::string> from = fileArg(arg, 0);
  std::optional<std::string> to = fileArg(arg, 1);
  if (!from || !to) return arg.retNil();
  OwnedFd in(openRegular(arg.vm(), *from));
  if (!in) return arg.retNil();
  (void)replaceFile(arg.vm(), *to, [&](int out) {
    std::vector<char> buffer(131072);
    for (;;) {
      int64_t n = readAll(in.get(), buffer.data(), buffer.size());
      if (n < 0 || !writeAll(out, buffer.data(), size_t(n))) return false;
      if (size_t(n) < buffer.size()) return true;
    }
  });
  return arg.retNil();
}

int filedelete(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0);
  if (!path) return arg.retNil();
  return arg.retInt(unlink(path->c_str()) == 0 ? 0 : -1);
}

int dirdelete(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> path = fileArg(arg, 0, PathForm::Dir);
  if (!path) return arg.retNil();
  return arg.retInt(rmdir(path->c_str()) == 0 ? 0 : -1);
}

// ---- paths and directories ----------------------------------------------------------------

// The text only: nothing is opened, so a drive-letter form is given back as it resolves.
template <bool KeepBackslashes>
int resolvedPath(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  if (!text) return arg.retNil();
  std::optional<std::string> path = programPath(pathsOf(arg), text.bytes, PathForm::Any, KeepBackslashes);
  if (!path) return arg.retNil();
  return arg.retString(path->data(), int64_t(path->size()));
}

// The directory's existence is not checked. An absolute path is taken as it
// is, but one that climbs above its root ("/../") names no directory.
int setcurrentdir(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  if (!text) return arg.retNil();
  std::string path = toSlashes(text.bytes);
  if (path.starts_with('/') && !normalizePath(path)) return arg.retInt(0);
  return arg.retInt(setCurrentDir(path, *arg.vm()->paths));
}

int getcurrentdir(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  const std::string& dir = pathsOf(arg).currentDir;
  return arg.retString(dir.data(), int64_t(dir.size()));
}

int dirfrompath(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  if (!text) return arg.retNil();
  size_t slash = text.view().rfind('/');
  return arg.retString(text.bytes, slash == std::string_view::npos ? 0 : int64_t(slash) + 1);
}

int userdir(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  const std::optional<std::string>& home = pathsOf(arg).homeDir;
  if (!home) return arg.retNil();
  return arg.retString(home->data(), int64_t(home->size()));
}

const NativeRow NAMED_FILE_ROWS[] = {
    fn("load", "fun[S]S", load, "the whole content of the file; nil when it cannot be read"),
    fn("save", "fun[S S]I", save, "writes content (first) to the file (second), replacing it; 0, or -1 on failure"),
    fn("append", "fun[S S]I", append, "appends content (first) to the file (second); 0, or -1 on failure"),
    fn("listoffiles", "fun[S]list S", listDirectory<false>, "the files of a directory (a path ending in /), each as that path plus its name"),
    fn("listofsubdir", "fun[S]list S", listDirectory<true>, "the subdirectories of a directory, each as that path plus its name and /"),
    fn("filesign", "fun[S]S", filesign, "the 16-character signature of the file's content"),
    fn("filesize", "fun[S]I", filesize, "the file's size in bytes"),
    fn("setcurrentdir", "fun[S]I", setcurrentdir, "makes the directory (ending in /) the current directory, to which relative paths refer"),
    fn("getcurrentdir", "fun[]S", getcurrentdir, "the current directory, ending with /"),
    fn("dirfrompath", "fun[S]S", dirfrompath, "the path up to and including its last /"),
    fn("fileinfo_timewrite", "fun[S]I", fileinfo_timewrite, "the file's last-write time in seconds since 1970"),
    fn("copyfile", "fun[S S]I", copyfile, "copies the first file to the second, overwriting"),
    fn("fileset_timewrite", "fun[S I]S", fileset_timewrite, "sets the file's last-write time (seconds since 1970)"),
    fn("realpath", "fun[S]S", resolvedPath<false>, "the path resolved to an absolute one"),
    fn("filedelete", "fun[S]I", filedelete, "deletes the file"),
    fn("dirdelete", "fun[S]I", dirdelete, "removes the empty directory"),
    fn("fullpath", "fun[S]S", resolvedPath<true>, "the path resolved to an absolute one, backslashes kept"),
    fn("userdir", "fun[]S", userdir, "the user's documents folder, ending with /"),
};

}  // namespace

extern const NativePackage FILE_PACKAGE{"files", NAMED_FILE_ROWS};

}  // namespace velta
