// The file natives called directly on a context's stack, in a temporary directory
// that is the program's current directory but not the process's.
#include "lib/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/filepaths.hpp"
#include "lib/signature.hpp"
#include "runtime/native.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

namespace fs = std::filesystem;
constexpr Value I(int32_t n) { return mkInt(n); }
using Values = std::vector<Value>;

std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeHostFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string signText(const std::vector<std::string>& pieces) {
  Signature sign;
  for (const std::string& p : pieces) sign.update(reinterpret_cast<const uint8_t*>(p.data()), p.size());
  char text[16];
  sign.text(text);
  return std::string(text, 16);
}

// Writes beyond `limit` bytes fail with EFBIG while it is alive: a full disk
// that works for root too, on regular files.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_;
  sighandler_t oldHandler_;
};

class FilesTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    char pattern[] = "/tmp/velta-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = std::string(pattern) + "/";
    paths.currentDir = dir;  // the process stays where it is
    ASSERT_EQ(registerPackages(vm, {&FILE_PACKAGE, &FILE_STREAM_PACKAGE}), OK);
  }
  void TearDown() override {
    VmTest::TearDown();
    fs::remove_all(dir);
  }

  std::vector<std::string> texts(Value l) {
    std::vector<std::string> out;
    for (; isRef(l); l = cellTail(vm, l)) out.push_back(text(cellHead(vm, l)));
    std::sort(out.begin(), out.end());  // the system's enumeration order is not fixed
    return out;
  }
  std::vector<std::string> entries(const std::string& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir;
};

// ---- path rules ------------------------------------------------------------------------

TEST_F(FilesTest, PathResolutionTable) {
  paths.currentDir = "/base/work/";
  struct Case {
    const char* native;
    const char* in;
    const char* out;  // null: nil
  } cases[] = {
      {"realpath", "a/b.txt", "/base/work/a/b.txt"},
      {"realpath", "a\\b\\c", "/base/work/a/b/c"},
      {"realpath", "../x/./y", "/base/x/y"},
      {"realpath", "", "/base/work/"},
      {"realpath", "dir/", "/base/work/dir/"},
      {"realpath", "../../../x", nullptr},  // climbs above the root
      {"realpath", "/etc/../x", "/etc/../x"},  // absolute: unchanged
      {"realpath", "C:\\a", "C:/a"},
      {"fullpath", "a\\b", "/base/work/a\\b"},
      {"fullpath", "C:\\a", "/base/work/C:\\a"},
      {"fullpath", "sub/../f", "/base/work/f"},
      {"dirfrompath", "a/b/c.txt", "a/b/"},
      {"dirfrompath", "c.txt", ""},
      {"dirfrompath", "a\\b", ""},  // a pure text operation
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(call(c.native, {str(c.in)})), c.out ? c.out : "<nil>") << c.native << " " << c.in;
  for (const char* native : {"realpath", "fullpath", "dirfrompath"}) EXPECT_EQ(call(native, {NIL}), NIL);
}

// A file path must be non-empty without a final "/", a directory path empty or
// with one; a drive-letter form names nothing here. Nothing refused reaches the system.
TEST_F(FilesTest, RefusedPathsNeverReachTheSystem) {
  for (const char* p : {"", "sub/", "sub\\", "C:/x", "../../../../../../../../../../../x"}) {
    EXPECT_EQ(call("load", {str(p)}), NIL) << p;
    EXPECT_EQ(call("save", {str("x"), str(p)}), I(-1)) << p;
    EXPECT_EQ(call("append", {str("x"), str(p)}), I(-1)) << p;
    EXPECT_EQ(call("fileOpenW", {str(p)}), NIL) << p;
    EXPECT_EQ(call("filedelete", {str(p)}), NIL) << p;
  }
  for (const char* p : {"x", "sub\\x", "C:/"}) {
    EXPECT_EQ(call("listoffiles", {str(p)}), NIL) << p;
    EXPECT_EQ(call("dirdelete", {str(p)}), NIL) << p;
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST_F(FilesTest, NilArguments) {
  for (const char* native : {"load", "listoffiles", "listofsubdir", "filesign", "filesize", "setcurrentdir",
                             "fileinfo_timewrite", "filedelete", "dirdelete", "fileOpenR", "fileOpenW",
                             "fileOpenA", "fileGetc", "fileClose"})
    EXPECT_EQ(call(native, {NIL}), NIL) << native;
  for (const char* native : {"save", "append", "copyfile", "fileset_timewrite", "fileRead", "fileWrite"})
    EXPECT_EQ(call(native, {NIL, NIL}), NIL) << native;
  EXPECT_EQ(call("save", {str("x"), NIL}), NIL);
  EXPECT_EQ(call("save", {NIL, str("f")}), NIL);
  EXPECT_EQ(call("fileSeek", {NIL, I(3)}), NIL);
}

// ---- current directory ---------------------------------------------------------------------

TEST_F(FilesTest, CurrentDirectoryTable) {
  paths.currentDir = "/a/b/";
  struct Case {
    const char* in;
    int32_t result;
    const char* after;
  } cases[] = {
      {"sub/", 1, "/a/b/sub/"}, {"../", 1, "/a/b/"},  {"x", 0, "/a/b/"},   {"/../", 0, "/a/b/"},
      {"..\\c\\", 1, "/a/c/"},  {"", 1, "/a/c/"},     {"/d/../../", 0, "/a/c/"}, {"/d/", 1, "/d/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("setcurrentdir", {str(c.in)}), I(c.result)) << c.in;
    EXPECT_EQ(text(call("getcurrentdir", {})), c.after) << c.in;
  }
}

// Relative names follow the program's directory, never the process's.
TEST_F(FilesTest, RelativePathsFollowTheProgramDirectory) {
  std::string processDir = fs::current_path();
  EXPECT_EQ(call("save", {str("one"), str("rel.txt")}), I(0));
  EXPECT_EQ(readHostFile(dir + "rel.txt"), "one");
  EXPECT_FALSE(fs::exists(processDir + "/rel.txt"));
  fs::create_directory(dir + "sub");
  writeHostFile(dir + "sub/in.txt", "two");
  EXPECT_EQ(call("setcurrentdir", {str("sub/")}), I(1));
  EXPECT_EQ(text(call("load", {str("in.txt")})), "two");
  EXPECT_EQ(text(call("load", {str("../rel.txt")})), "one");
}

TEST_F(FilesTest, UserDirectory) {
  EXPECT_EQ(call("userdir", {}), NIL);
  paths.homeDir = "/home/u/Documents/";
  EXPECT_EQ(text(call("userdir", {})), "/home/u/Documents/");
}

// ---- whole files ---------------------------------------------------------------------

TEST_F(FilesTest, SaveCreatesDirectoriesAndLoadReadsEveryByte) {
  std::string bytes("a\0b\xff\n", 5);
  EXPECT_EQ(call("save", {str(bytes), str("x/y/z/f.bin")}), I(0));
  EXPECT_EQ(readHostFile(dir + "x/y/z/f.bin"), bytes);
  EXPECT_EQ(text(call("load", {str("x/y/z/f.bin")})), bytes);
  EXPECT_EQ(call("save", {str("ab"), str("x/y/z/f.bin")}), I(0));  // replaced, not overwritten in part
  EXPECT_EQ(call("append", {str("cd"), str("x/y/z/f.bin")}), I(0));
  EXPECT_EQ(call("append", {str("new"), str("p/q/g.txt")}), I(0));
  EXPECT_EQ(readHostFile(dir + "x/y/z/f.bin"), "abcd");
  EXPECT_EQ(readHostFile(dir + "p/q/g.txt"), "new");
  EXPECT_EQ(text(call("load", {str("")})), "<nil>");
  EXPECT_EQ(text(call("load", {str("missing")})), "<nil>");
  EXPECT_EQ(entries(dir + "x/y/z"), std::vector<std::string>{"f.bin"});  // no temporary left
}

TEST_F(FilesTest, SaveKeepsTheModeAndLinksOfTheTarget) {
  writeHostFile(dir + "real.txt", "old");
  chmod((dir + "real.txt").c_str(), 0640);
  fs::create_symlink(dir + "real.txt", dir + "link.txt");
  EXPECT_EQ(call("save", {str("new"), str("link.txt")}), I(0));
  EXPECT_TRUE(fs::is_symlink(dir + "link.txt"));
  EXPECT_EQ(readHostFile(dir + "real.txt"), "new");
  struct stat st;
  ASSERT_EQ(stat((dir + "real.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// save replaces the file that a chain of links reaches, relative links
// resolved from their own directory, and keeps the links; a target with other
// hard links is written in place, so every name sees the new content; a loop
// is -1 and leaves the links alone.
TEST_F(FilesTest, SaveFollowsLinksToTheFileItself) {
  writeHostFile(dir + "real.txt", "old");
  fs::create_directory(dir + "sub");
  fs::create_symlink("../real.txt", dir + "sub/relative");
  fs::create_symlink(dir + "sub/relative", dir + "chain");
  EXPECT_EQ(call("save", {str("chained"), str("chain")}), I(0));
  EXPECT_EQ(readHostFile(dir + "real.txt"), "chained");
  EXPECT_TRUE(fs::is_symlink(dir + "chain") && fs::is_symlink(dir + "sub/relative"));

  fs::create_symlink("made.txt", dir + "dangling");
  EXPECT_EQ(call("save", {str("made"), str("dangling")}), I(0));
  EXPECT_TRUE(fs::is_symlink(dir + "dangling"));
  EXPECT_EQ(readHostFile(dir + "made.txt"), "made");

  fs::create_hard_link(dir + "real.txt", dir + "other-name");
  EXPECT_EQ(call("save", {str("both"), str("real.txt")}), I(0));
  EXPECT_EQ(readHostFile(dir + "other-name"), "both");
  EXPECT_EQ(fs::hard_link_count(dir + "real.txt"), 2u);
  EXPECT_EQ(call("copyfile", {str("made.txt"), str("other-name")}), NIL);
  EXPECT_EQ(readHostFile(dir + "real.txt"), "made");

  fs::create_symlink("loop-b", dir + "loop-a");
  fs::create_symlink("loop-a", dir + "loop-b");
  fs::create_symlink("self", dir + "self");
  for (const char* name : {"loop-a", "self"}) {
    EXPECT_EQ(call("save", {str("x"), str(name)}), I(-1)) << name;
    EXPECT_TRUE(fs::is_symlink(dir + name)) << name;
  }
}

// Writing never waits on a named pipe (with or without a reader) or a socket:
// each is refused and stays what it was. Devices such as /dev/null are written.
TEST_F(FilesTest, WritesRefusePipesAndSockets) {
  ASSERT_EQ(mkfifo((dir + "lonely").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "read").c_str(), 0600), 0);
  OwnedFd reader(open((dir + "read").c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  OwnedFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%ssock", dir.c_str());
  ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  writeHostFile(dir + "source", "s");
  for (std::string p : {"lonely", "read", "sock"}) {
    EXPECT_EQ(call("save", {str("x"), str(p)}), I(-1)) << p;
    EXPECT_EQ(call("append", {str("x"), str(p)}), I(-1)) << p;
    EXPECT_EQ(call("fileOpenW", {str(p)}), NIL) << p;
    EXPECT_EQ(call("fileOpenA", {str(p)}), NIL) << p;
    EXPECT_EQ(call("copyfile", {str("source"), str(p)}), NIL) << p;
    struct stat st;
    ASSERT_EQ(lstat((dir + p).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << p;
  }
  char byte;
  EXPECT_EQ(read(reader.get(), &byte, 1), 0);  // nothing reached the reader
  EXPECT_EQ(call("save", {str("x"), str("/dev/null")}), I(0));
  EXPECT_EQ(call("append", {str("x"), str("/dev/null")}), I(0));
  EXPECT_TRUE(isRef(call("fileOpenW", {str("/dev/null")})));
}

// Files dropped by the program hold descriptors until the collector frees
// them; an open that finds none left collects first, so that a loop of opens
// never runs out while a handful is in use.
TEST_F(FilesTest, DroppedFilesGiveBackTheirDescriptors) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int used = int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  rlimit low = saved;
  low.rlim_cur = rlim_t(used + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  writeHostFile(dir + "r", "r");
  int failed = 0;
  for (int i = 0; i < 200; i++) {
    StackGuard guard(ctx);
    const char* native = i % 3 == 0 ? "fileOpenR" : i % 3 == 1 ? "fileOpenW" : "fileOpenA";
    if (!isRef(call(native, {str(i % 3 == 0 ? "r" : "w")}))) failed++;
  }
  for (int i = 0; i < 20; i++) {
    StackGuard guard(ctx);
    call("fileOpenR", {str("r")});
  }
  EXPECT_EQ(call("save", {str("s"), str("saved")}), I(0));
  EXPECT_EQ(text(call("load", {str("saved")})), "s");
  EXPECT_EQ(items(call("listoffiles", {str("")})).size(), 3u);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(failed, 0);
}

// A failed write is -1, and save leaves the old content whole.
TEST_F(FilesTest, FailedWritesAreReported) {
  EXPECT_EQ(call("save", {str("x"), str("/dev/full")}), I(-1));
  EXPECT_EQ(call("append", {str("x"), str("/dev/full")}), I(-1));
  writeHostFile(dir + "keep.txt", "old content");
  {
    FileSizeLimit limit(4096);
    EXPECT_EQ(call("save", {str(std::string(10000, 'n')), str("keep.txt")}), I(-1));
    EXPECT_EQ(call("append", {str(std::string(10000, 'n')), str("keep.txt")}), I(-1));
  }
  EXPECT_EQ(readHostFile(dir + "keep.txt").substr(0, 11), "old content");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.txt"});  // no temporary left
  // Only a regular file is replaced: a directory stays as it was.
  fs::create_directory(dir + "d");
  writeHostFile(dir + "d/inside", "i");
  EXPECT_EQ(call("save", {str("x"), str("d")}), I(-1));
  EXPECT_EQ(call("append", {str("x"), str("d")}), I(-1));
  EXPECT_EQ(readHostFile(dir + "d/inside"), "i");
}

// Only regular files are read: not a directory, a device or a pipe (which
// would block forever).
TEST_F(FilesTest, OnlyRegularFilesAreRead) {
  fs::create_directory(dir + "d");
  ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
  for (std::string p : {"d", "/dev/null", "pipe"}) {
    for (const char* native : {"load", "filesize", "filesign", "fileOpenR"})
      EXPECT_EQ(call(native, {str(p)}), NIL) << native << " " << p;
    EXPECT_EQ(call("copyfile", {str(p), str("copy")}), NIL);
  }
  EXPECT_FALSE(fs::exists(dir + "copy"));
}

// A file that turns out shorter than its size (here a kernel file that always
// claims 4096 bytes) gives only the bytes read.
TEST_F(FilesTest, LoadGivesOnlyTheBytesRead) {
  const char* shrinking = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(shrinking, &st) != 0 || st.st_size == 0) GTEST_SKIP() << "no sysfs file to read";
  std::string content = readHostFile(shrinking);
  ASSERT_LT(int64_t(content.size()), int64_t(st.st_size));
  EXPECT_EQ(text(call("load", {str(shrinking)})), content);
  EXPECT_EQ(text(call("filesign", {str(shrinking)})), signText({content}));
}

TEST_F(FilesTest, SizesBeyondIntegersAreNil) {
  writeHostFile(dir + "five", "12345");
  EXPECT_EQ(call("filesize", {str("five")}), I(5));
  EXPECT_EQ(call("filesize", {str("missing")}), NIL);
  // A sparse file of 1 GiB: neither its size nor its content fits.
  int fd = open((dir + "huge").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
  close(fd);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("filesize", {str("huge")}), NIL);
  EXPECT_EQ(call("load", {str("huge")}), NIL);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // refused before any allocation
}

// ---- listings ------------------------------------------------------------------------

TEST_F(FilesTest, ListsFilesAndSubdirectories) {
  fs::create_directories(dir + "top/d1");
  fs::create_directories(dir + "top/.d2");
  writeHostFile(dir + "top/a.txt", "");
  writeHostFile(dir + "top/noext", "");
  fs::create_directory_symlink(dir + "top/d1", dir + "top/dlink");
  using L = std::vector<std::string>;
  EXPECT_EQ(texts(call("listoffiles", {str("top/")})), (L{"top/a.txt", "top/noext"}));
  EXPECT_EQ(texts(call("listofsubdir", {str("top/")})), (L{"top/.d2/", "top/d1/", "top/dlink/"}));
  // The argument text is kept as given; the empty text lists the current directory.
  EXPECT_EQ(texts(call("listoffiles", {str("top\\")})), (L{"top\\a.txt", "top\\noext"}));
  EXPECT_EQ(texts(call("listofsubdir", {str("")})), (L{"top/"}));
  EXPECT_EQ(texts(call("listoffiles", {str(dir + "top/d1/")})), L{});
  EXPECT_EQ(call("listoffiles", {str("missing/")}), NIL);  // the empty list
  EXPECT_EQ(call("listofsubdir", {str("top")}), NIL);
}

// ---- signature --------------------------------------------------------------------------

// One signature update per block of 131072 bytes.
TEST_F(FilesTest, SignatureIsFedInBlocks) {
  std::string block(131072, '\0');
  for (size_t i = 0; i < block.size(); i++) block[i] = char(i * 7 + (i >> 9));
  writeHostFile(dir + "exact", block);
  writeHostFile(dir + "over", block + "x");
  writeHostFile(dir + "abc", "abc");
  writeHostFile(dir + "empty", "");
  EXPECT_EQ(text(call("filesign", {str("abc")})), "ft1qssce7m8351gq");
  EXPECT_EQ(text(call("filesign", {str("empty")})), "0000000000000000");
  EXPECT_EQ(text(call("filesign", {str("exact")})), signText({block}));
  // Each block restarts the rotation at 0, where 131072 bytes (a multiple of 16)
  // have left it anyway: a file signs as its whole content does.
  EXPECT_EQ(text(call("filesign", {str("over")})), signText({block + "x"}));
  EXPECT_EQ(call("filesign", {str("missing")}), NIL);
}

// ---- times -----------------------------------------------------------------------------------

TEST_F(FilesTest, WriteTimeRoundTrips) {
  writeHostFile(dir + "t", "");
  timespec atime[2] = {{1000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "t").c_str(), atime, 0), 0);
  // 2000000000 seconds no longer fits a positive 31-bit integer: it goes round as the same word.
  for (uint32_t t : {1234567890u, 2000000000u}) {
    Value seconds = mkInt(int32_t(t));
    EXPECT_EQ(text(call("fileset_timewrite", {str("t"), seconds})), "t") << t;  // the path, never an integer
    EXPECT_EQ(call("fileinfo_timewrite", {str("t")}), seconds) << t;
    struct stat st;
    ASSERT_EQ(stat((dir + "t").c_str(), &st), 0);
    EXPECT_EQ(uint32_t(st.st_mtim.tv_sec), t);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000);  // the access time is left alone
  }
  EXPECT_EQ(call("fileset_timewrite", {str("missing"), I(5)}), NIL);
  EXPECT_EQ(call("fileinfo_timewrite", {str("missing")}), NIL);
  EXPECT_FALSE(fs::exists(dir + "missing"));
}

// ---- copies and deletions ---------------------------------------------------------------------

TEST_F(FilesTest, CopyFile) {
  std::string content(300000, 'c');  // more than one buffer
  content += "end";
  writeHostFile(dir + "src", content);
  EXPECT_EQ(call("copyfile", {str("src"), str("a/b/dst")}), NIL);  // always nil
  EXPECT_EQ(readHostFile(dir + "a/b/dst"), content);
  writeHostFile(dir + "small", "s");
  EXPECT_EQ(call("copyfile", {str("small"), str("a/b/dst")}), NIL);
  EXPECT_EQ(readHostFile(dir + "a/b/dst"), "s");
  EXPECT_EQ(call("copyfile", {str("small"), str("small")}), NIL);  // onto itself: no loss
  EXPECT_EQ(readHostFile(dir + "small"), "s");
  EXPECT_EQ(call("copyfile", {str("missing"), str("c/dst")}), NIL);
  EXPECT_FALSE(fs::exists(dir + "c"));
  EXPECT_EQ(call("copyfile", {str("src"), str("/dev/full")}), NIL);
}

TEST_F(FilesTest, DeleteFilesAndDirectories) {
  fs::create_directories(dir + "full/empty");
  writeHostFile(dir + "full/f", "");
  struct Case {
    const char* native;
    const char* path;
    int32_t result;
  } cases[] = {
      {"filedelete", "full/f", 0},        {"filedelete", "full/f", -1},  {"filedelete", "full/empty", -1},
      {"dirdelete", "full/", -1},         {"dirdelete", "full/empty/", 0}, {"dirdelete", "full/empty/", -1},
      {"dirdelete", "full/", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.native, {str(c.path)}), I(c.result)) << c.native << " " << c.path;
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// ---- the File type ----------------------------------------------------------------------------

TEST_F(FilesTest, ReadGetcAndSeek) {
  writeHostFile(dir + "h", "hello");
  Value f = call("fileOpenR", {str("h")});
  ASSERT_TRUE(isRef(f));
  EXPECT_EQ(text(call("fileRead", {f, I(3)})), "hel");
  EXPECT_EQ(text(call("fileRead", {f, I(10)})), "lo");  // only what remains
  EXPECT_EQ(call("fileRead", {f, I(1)}), NIL);           // at the end
  EXPECT_EQ(call("fileGetc", {f}), I(-1));
  EXPECT_EQ(call("fileSeek", {f, I(1)}), f);
  EXPECT_EQ(call("fileGetc", {f}), I('e'));
  EXPECT_EQ(call("fileSeek", {f, I(4)}), f);
  EXPECT_EQ(call("fileGetc", {f}), I('o'));
  EXPECT_EQ(call("fileSeek", {f, I(0)}), f);
  ::testing::internal::CaptureStdout();
  for (Value n : {I(0), I(-1), NIL, I(-2147483647 / 2)})
    EXPECT_EQ(call("fileRead", {f, n}), NIL) << intOf(n);
  EXPECT_EQ(call("fileGetc", {f}), I('h'));
  // The largest n is a bound: what is there, with no impossible allocation tried.
  EXPECT_EQ(text(call("fileRead", {f, I((1 << 30) - 1)})), "ello");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(call("fileWrite", {f, str("x")}), I(-1));  // opened for reading only
  writeHostFile(dir + "high", "\xff");
  EXPECT_EQ(call("fileGetc", {call("fileOpenR", {str("high")})}), I(255));
  EXPECT_EQ(call("fileOpenR", {str("missing")}), NIL);
}

TEST_F(FilesTest, WriteAndAppendStreams) {
  Value w = call("fileOpenW", {str("deep/er/w.txt")});
  ASSERT_TRUE(isRef(w));
  EXPECT_EQ(call("fileWrite", {w, str("abc")}), I(0));
  EXPECT_EQ(readHostFile(dir + "deep/er/w.txt"), "abc");  // flushed at once
  EXPECT_EQ(call("fileWrite", {w, str("")}), I(0));
  EXPECT_EQ(call("fileWrite", {w, NIL}), NIL);
  call("fileClose", {w});
  Value a = call("fileOpenA", {str("deep/er/w.txt")});
  EXPECT_EQ(call("fileWrite", {a, str("def")}), I(0));
  EXPECT_EQ(readHostFile(dir + "deep/er/w.txt"), "abcdef");
  Value t = call("fileOpenW", {str("deep/er/w.txt")});  // truncates
  EXPECT_EQ(call("fileWrite", {t, str("z")}), I(0));
  EXPECT_EQ(readHostFile(dir + "deep/er/w.txt"), "z");
  EXPECT_TRUE(isRef(call("fileOpenA", {str("new/a.txt")})));
  EXPECT_TRUE(fs::exists(dir + "new/a.txt"));
}

TEST_F(FilesTest, FailedStreamWritesAreReported) {
  Value full = call("fileOpenW", {str("/dev/full")});
  ASSERT_TRUE(isRef(full));
  EXPECT_EQ(call("fileWrite", {full, str("x")}), I(-1));
  EXPECT_EQ(call("fileWrite", {full, str("y")}), I(-1));
  Value f = call("fileOpenW", {str("limited")});
  FileSizeLimit limit(4096);
  EXPECT_EQ(call("fileWrite", {f, str("small")}), I(0));
  EXPECT_EQ(call("fileWrite", {f, str(std::string(10000, 'n'))}), I(-1));
}

// Every descriptor the natives open is closed on exec and released with its File.
TEST_F(FilesTest, StreamsCloseOnExecAndOnClose) {
  writeHostFile(dir + "r", "r");
  auto openFds = [&] {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec).string().rfind(dir, 0) == 0) out.push_back(std::stoi(e.path().filename()));
    }
    return out;
  };
  Values files = {call("fileOpenR", {str("r")}), call("fileOpenW", {str("w")}), call("fileOpenA", {str("a")})};
  std::vector<int> fds = openFds();
  ASSERT_EQ(fds.size(), 3u);
  for (int fd : fds) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  for (Value f : files) call("fileClose", {f});
  EXPECT_EQ(openFds(), std::vector<int>{});
}

TEST_F(FilesTest, ClosedFilesAreDeadAndCloseOnce) {
  writeHostFile(dir + "c", "content");
  Value f = call("fileOpenR", {str("c")});
  EXPECT_EQ(call("fileClose", {f}), f);  // the File itself, whatever the declared type
  for (Value r : {call("fileGetc", {f}), call("fileRead", {f, I(3)}), call("fileWrite", {f, str("x")})})
    EXPECT_EQ(r, NIL);
  EXPECT_EQ(call("fileSeek", {f, I(1)}), f);
  EXPECT_EQ(call("fileClose", {f}), f);
  finishCycle();
  finishCycle();
  std::string log = errors.text();
  size_t first = log.find("Forget file ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Forget file ", first + 1), std::string::npos);
}

TEST_F(FilesTest, CollectorClosesUnreachableFiles) {
  {
    StackGuard guard(ctx);
    call("fileWrite", {call("fileOpenW", {str("dropped")}), str("kept")});
  }
  finishCycle();
  finishCycle();
  EXPECT_NE(errors.text().find("Forget file "), std::string::npos);
  EXPECT_EQ(readHostFile(dir + "dropped"), "kept");
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(e.path(), ec).string(), dir + "dropped");
  }
}

// ---- the log -----------------------------------------------------------------------------------

TEST_F(FilesTest, LogDestinationsFollowTheInstalledFiles) {
  Value out = call("fileOpenW", {str("out.txt")});
  Value err = call("fileOpenW", {str("err.txt")});
  EXPECT_EQ(call("echouserfile", {out}), out);
  EXPECT_EQ(call("echosystemfile", {err}), err);
  EXPECT_EQ(arraySlots(vm, vm->logRoot)[0], err);
  EXPECT_EQ(arraySlots(vm, vm->logRoot)[1], out);
  logPrint(vm, LOG_OUTPUT, "to the user %d\n", 1);
  logPrint(vm, LOG_MACHINE, "to the system\n");
  // Installed files stay alive with nothing else referring to them.
  vmDrop(ctx, ctx->sp + 1);
  finishCycle();
  finishCycle();
  EXPECT_EQ(errors.text().find("Forget file"), std::string::npos);
  // Closing an installed File restores the standard stream first.
  EXPECT_EQ(call("fileClose", {out}), out);
  EXPECT_EQ(logger.outputFile, nullptr);
  EXPECT_EQ(arraySlots(vm, vm->logRoot)[1], NIL);
  EXPECT_EQ(readHostFile(dir + "out.txt"), "to the user 1\n");
  EXPECT_EQ(call("echosystemfile", {NIL}), NIL);
  EXPECT_EQ(logger.errorFile, nullptr);
  EXPECT_EQ(arraySlots(vm, vm->logRoot)[0], NIL);
  finishCycle();
  finishCycle();
  EXPECT_EQ(readHostFile(dir + "err.txt").substr(0, 14), "to the system\n");
}

// At teardown the collector finalises an installed File; the log must not keep
// writing to its closed stream (the verbose instance keeps logging meanwhile).
TEST_F(FilesTest, FinalisedLogFilesLeaveTheLog) {
  vm->verbose = 1;
  call("echosystemfile", {call("fileOpenW", {str("err.txt")})});
  call("echouserfile", {call("fileOpenW", {str("out.txt")})});
  ASSERT_NE(logger.errorFile, nullptr);
  ::testing::internal::CaptureStderr();
  vmFree(vm);
  vm = nullptr;
  std::string after = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger.errorFile, nullptr);
  EXPECT_EQ(logger.outputFile, nullptr);
  EXPECT_NE(after.find("Forget file "), std::string::npos);  // the last one lands on standard error
  logPrint(&logger, LOG_MACHINE | LOG_OUTPUT, "%s", "");  // no closed stream behind the logger
}

}  // namespace
}  // namespace velta::testing
