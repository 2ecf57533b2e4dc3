// V4L2 capture devices, their streaming thread, and the test-pattern source.
#include "platform/capture.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velta::platform {

namespace {

// captureNodes probes each of these, so a device numbered 64 or higher is never listed.
constexpr int MAX_NODES = 64;       // /dev/video0 .. /dev/video63
constexpr int STREAM_BUFFERS = 10;
constexpr int FAKE_MAX_SIDE = 4096;

// start stays MAP_FAILED until mmap succeeds; captureClose unmaps only the first bufferCount
// entries.
struct Mapped {
  void* start = MAP_FAILED;
  size_t length = 0;
};

struct FakeSize {
  int width = 0, height = 0;
};

// VELTA_FAKE_CAMERA=WxH; an odd width grows by one (YUYV comes in pixel pairs).
FakeSize fakeSize() {
  // The trailing %c makes extra text count as a third field, so the setting is refused: "640x480"
  // gives 2 and is taken, "640x480p" gives 3 and is not. Any failure returns width 0, meaning no
  // fake device.
  const char* setting = std::getenv("VELTA_FAKE_CAMERA");
  FakeSize s;
  char tail = 0;
  if (!setting || std::sscanf(setting, "%dx%d%c", &s.width, &s.height, &tail) != 2 || s.width < 1 || s.height < 1 ||
      s.width > FAKE_MAX_SIDE || s.height > FAKE_MAX_SIDE)
    return {};
  // 641x480 becomes 642x480.
  s.width += s.width & 1;
  return s;
}

// Repeats the ioctl while a signal interrupts it, so callers see only real errors.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// The capabilities of the node itself, not of the whole physical device.
bool streamsCapture(const v4l2_capability& cap) {
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

struct Node {
  std::string path;
  CaptureDriver driver;
};

// Opens /dev/video0 to /dev/video63 in turn and keeps the nodes that stream video capture. Each
// descriptor is closed again. captureOpen runs this scan again and maps its index to a path by
// position in this list.
std::vector<Node> captureNodes() {
  std::vector<Node> nodes;
  for (int i = 0; i < MAX_NODES; i++) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/video%d", i);
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap = {};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && streamsCapture(cap)) {
      char version[64];
      // The driver and card fields need not end in a NUL, so both are read with a length bound.
      // The version packs major, minor and patch in bytes 2, 1 and 0: 0x060100 becomes "6.1.0".
      std::snprintf(version, sizeof version, "%.16s %u.%u.%u", reinterpret_cast<const char*>(cap.driver),
                    (cap.version >> 16) & 0xFF, (cap.version >> 8) & 0xFF, cap.version & 0xFF);
      nodes.push_back({path, {std::string(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)), version}});
    }
    close(fd);
  }
  return nodes;
}

}  // namespace

struct CaptureDevice {
  bool fake = false;
  // Stays -1 for the test pattern. stopFd is the eventfd that captureClose writes to wake the
  // thread.
  int fd = -1;
  int stopFd = -1;
  int periodMs = 0;
  CaptureFormat format{};
  Mapped buffers[STREAM_BUFFERS];
  int bufferCount = 0;
  // Set only after STREAMON succeeds, so captureClose issues STREAMOFF just for a stream that was
  // started.
  bool streaming = false;
  pthread_t thread{};
  bool threadRunning = false;
  CaptureFrame frame = nullptr;
  void* user = nullptr;
};

namespace {

// Waits up to timeout ms for the device or the stop signal: false on stop.
bool waitFor(CaptureDevice* d, int fd, int timeout) {
  // With fd -1 only stopFd is polled, so the timeout paces the fake frames. A timeout or a
  // readable device gives true. Only a readable stop signal gives false.
  pollfd fds[2] = {{d->stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
  int n = poll(fds, fd >= 0 ? 2 : 1, timeout);
  return !(n > 0 && (fds[0].revents & POLLIN));
}

void* fakeThread(void* arg) {
  auto* d = static_cast<CaptureDevice*>(arg);
  // YUYV takes 2 bytes a pixel, so 640x480 needs 1280 × 480 = 614400 bytes. This one buffer is
  // rewritten for every frame.
  size_t length = size_t(d->format.stride) * size_t(d->format.height);
  auto* frame = static_cast<uint8_t*>(std::malloc(length));
  if (!frame) return nullptr;
  for (uint32_t n = 0; waitFor(d, -1, d->periodMs); n++) {
    testPattern(frame, d->format.width, d->format.height, n);
    d->frame(d->user, frame, length);
  }
  std::free(frame);
  return nullptr;
}

void* streamThread(void* arg) {
  auto* d = static_cast<CaptureDevice*>(arg);
  while (waitFor(d, d->fd, -1)) {
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    // The fd is non-blocking. EAGAIN after a wake just means poll again, and any other error ends
    // the thread.
    if (xioctl(d->fd, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) continue;
      break;  // the device went away
    }
    // A buffer flagged as an error, or with an unknown index, is skipped but still queued again
    // below. The length is clamped to the mapped size.
    if (b.index < unsigned(d->bufferCount) && !(b.flags & V4L2_BUF_FLAG_ERROR))
      d->frame(d->user, static_cast<const uint8_t*>(d->buffers[b.index].start),
               std::min<size_t>(b.bytesused, d->buffers[b.index].length));
    if (xioctl(d->fd, VIDIOC_QBUF, &b) < 0) break;
  }
  return nullptr;
}

// The first of our formats the device accepts at about that size.
bool chooseFormat(CaptureDevice* d, int width, int height) {
  // Preference order: the first format the driver keeps wins.
  static constexpr struct {
    uint32_t fourcc;
    PixelFormat pixels;
    int bytes;  // per pixel, 0 for compressed
  } FORMATS[] = {{V4L2_PIX_FMT_YUYV, PixelFormat::YUYV, 2},
                 {V4L2_PIX_FMT_MJPEG, PixelFormat::MJPEG, 0},
                 {V4L2_PIX_FMT_BGR24, PixelFormat::BGR24, 3},
                 {V4L2_PIX_FMT_RGB24, PixelFormat::RGB24, 3}};
  for (const auto& f : FORMATS) {
    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = uint32_t(width);
    fmt.fmt.pix.height = uint32_t(height);
    fmt.fmt.pix.pixelformat = f.fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // S_FMT may change the size or swap in another fourcc. A swapped format is rejected so that
    // the reported pixels match the bytes.
    if (xioctl(d->fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != f.fourcc) continue;
    int w = int(fmt.fmt.pix.width), h = int(fmt.fmt.pix.height);
    if (w < 1 || h < 1 || w > 16384 || h > 16384) continue;
    // A driver may report bytesperline as 0. For 640-wide YUYV the stride is then 640 × 2 = 1280.
    // MJPEG gets stride 0.
    int stride = std::max(int(fmt.fmt.pix.bytesperline), w * f.bytes);
    d->format = {f.pixels, w, h, f.bytes ? stride : 0};
    return true;
  }
  return false;
}

int mapBuffers(CaptureDevice* d) {
  v4l2_requestbuffers req = {};
  // The driver may grant fewer or more buffers. Only up to STREAM_BUFFERS are mapped, and fewer
  // than one is a failure.
  req.count = STREAM_BUFFERS;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(d->fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) return CAPTURE_NO_BUFFERS;
  int count = std::min<int>(int(req.count), STREAM_BUFFERS);
  for (int i = 0; i < count; i++) {
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = uint32_t(i);
    if (xioctl(d->fd, VIDIOC_QUERYBUF, &b) < 0) return CAPTURE_NO_BUFFERS;
    void* start = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, b.m.offset);
    if (start == MAP_FAILED) return CAPTURE_NO_BUFFERS;
    d->buffers[i] = {start, b.length};
    // Counted after each map, so a failure partway leaves captureClose unmapping exactly the
    // buffers that were mapped.
    d->bufferCount = i + 1;
  }
  return 0;
}

}  // namespace

std::vector<CaptureDriver> captureList() {
  std::vector<CaptureDriver> list;
  FakeSize fake = fakeSize();
  // Listed first, so every real device's index is shifted by one; captureOpen's `at` undoes this.
  if (fake.width) list.push_back({"Velta test pattern", std::to_string(fake.width) + "x" + std::to_string(fake.height) + " YUYV"});
  for (Node& n : captureNodes()) list.push_back(std::move(n.driver));
  return list;
}

CaptureDevice* captureOpen(int index, int width, int height, int periodMs, CaptureFrame frame, void* user,
                           int* error) {
  auto* d = new (std::nothrow) CaptureDevice;
  if (!d) {
    *error = CAPTURE_NO_DEVICE;
    return nullptr;
  }
  d->frame = frame;
  d->user = user;
  // At least 1 ms, so the fake thread's poll gets a positive timeout and timeperframe a nonzero
  // numerator.
  d->periodMs = std::max(periodMs, 1);
  d->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FakeSize fake = fakeSize();
  if (fake.width && index == 0) {
    d->fake = true;
    d->format = {PixelFormat::YUYV, fake.width, fake.height, fake.width * 2};
  } else {
    std::vector<Node> nodes = captureNodes();
    int at = index - (fake.width ? 1 : 0);
    *error = CAPTURE_NO_DEVICE;
    if (at >= 0 && at < int(nodes.size())) d->fd = open(nodes[size_t(at)].path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (d->fd >= 0) {
      v4l2_capability cap = {};
      *error = CAPTURE_NO_CAPS;
      if (xioctl(d->fd, VIDIOC_QUERYCAP, &cap) == 0 && streamsCapture(cap)) {
        *error = CAPTURE_NO_FORMAT;
        if (chooseFormat(d, width, height)) {
          // The frame period is a wish: devices round it or ignore it.
          v4l2_streamparm parm = {};
          parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
          // Seconds per frame as periodMs/1000: 33 asks for about 30 frames a second.
          parm.parm.capture.timeperframe = {uint32_t(d->periodMs), 1000};
          (void)xioctl(d->fd, VIDIOC_S_PARM, &parm);
          *error = mapBuffers(d);
        }
      }
    }
    if (d->fd < 0 || *error != 0) {
      // captureClose copes with a half-built device: an fd of -1 is skipped and only mapped
      // buffers are unmapped.
      captureClose(d);
      return nullptr;
    }
  }
  if (d->stopFd < 0) {
    *error = CAPTURE_NO_THREAD;
    captureClose(d);
    return nullptr;
  }
  *error = 0;
  return d;
}

const CaptureFormat& captureFormat(const CaptureDevice* d) { return d->format; }

int captureStart(CaptureDevice* d) {
  if (!d->fake) {
    // Every buffer must be queued before STREAMON, or the device has nowhere to put frames.
    for (int i = 0; i < d->bufferCount; i++) {
      v4l2_buffer b = {};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = uint32_t(i);
      if (xioctl(d->fd, VIDIOC_QBUF, &b) < 0) return CAPTURE_NO_STREAM;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(d->fd, VIDIOC_STREAMON, &type) < 0) return CAPTURE_NO_STREAM;
    // Set before the thread starts, so a failed pthread_create still leaves captureClose to stop
    // the stream.
    d->streaming = true;
  }
  if (pthread_create(&d->thread, nullptr, d->fake ? fakeThread : streamThread, d) != 0) return CAPTURE_NO_THREAD;
  d->threadRunning = true;
  return 0;
}

void captureClose(CaptureDevice* d) {
  if (d->threadRunning) {
    uint64_t one = 1;
    // Makes stopFd readable, so waitFor returns false and the thread leaves its loop. The join
    // then guarantees that no callback is running while the buffers are unmapped below.
    ssize_t r = write(d->stopFd, &one, sizeof one);
    (void)r;
    pthread_join(d->thread, nullptr);
  }
  if (d->streaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)xioctl(d->fd, VIDIOC_STREAMOFF, &type);
  }
  for (int i = 0; i < d->bufferCount; i++) munmap(d->buffers[i].start, d->buffers[i].length);
  if (d->fd >= 0) close(d->fd);
  if (d->stopFd >= 0) close(d->stopFd);
  delete d;
}

void testPattern(uint8_t* out, int width, int height, uint32_t n) {
  for (int y = 0; y < height; y++) {
    // Each step writes two pixels as Y0 U Y1 V: x=0 fills bytes 0 to 3 and x=2 fills bytes 4 to 7.
    // This relies on the even width that fakeSize guarantees. Values wrap modulo 256. For frame
    // n=1 the first pixel pair is 3, 65, 4, 194.
    uint8_t* row = out + size_t(y) * size_t(width) * 2;
    for (int x = 0; x < width; x += 2) {
      row[2 * x + 0] = uint8_t(x + 2 * y + 3 * n);
      row[2 * x + 1] = uint8_t(64 + 4 * x + n);
      row[2 * x + 2] = uint8_t(x + 1 + 2 * y + 3 * n);
      row[2 * x + 3] = uint8_t(192 - 4 * y + 2 * n);
    }
  }
}

}  // namespace velta::platform
