// The client side of the TCP echo benchmark: throughput with 64 KiB messages
// (a writer thread sends while the main thread reads the echo) and round trips
// per second with 1-byte messages, over loopback.
//
// usage: velta_bench_net_client PORT throughput|rtt COUNT   (prints one figure)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int connectTo(int port) {
  for (int attempt = 0; attempt < 500; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "no server on port %d\n", port);
  std::exit(1);
}

bool readFully(int fd, char* buffer, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buffer, n);
    if (r <= 0) return false;
    buffer += r;
    n -= size_t(r);
  }
  return true;
}

bool writeFully(int fd, const char* buffer, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, buffer, n);
    if (r <= 0) return false;
    buffer += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT throughput|rtt COUNT\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  bool throughput = std::strcmp(argv[2], "throughput") == 0;
  long count = std::atol(argv[3]);
  int fd = connectTo(port);
  auto start = std::chrono::steady_clock::now();
  if (throughput) {
    constexpr size_t MESSAGE = 65536;
    std::vector<char> out(MESSAGE), in(MESSAGE);
    for (size_t i = 0; i < MESSAGE; i++) out[i] = char(i * 7);
    std::thread writer([&] {
      for (long i = 0; i < count; i++)
        if (!writeFully(fd, out.data(), MESSAGE)) return;
    });
    for (long i = 0; i < count; i++) {
      if (!readFully(fd, in.data(), MESSAGE) || in != out) {
        std::fprintf(stderr, "echo %ld differs\n", i);
        return 1;
      }
    }
    writer.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f MB/s\n", double(count) * MESSAGE / s / 1e6);
  } else {
    char byte = 'x', back;
    for (long i = 0; i < count; i++) {
      if (!writeFully(fd, &byte, 1) || !readFully(fd, &back, 1) || back != byte) {
        std::fprintf(stderr, "round trip %ld failed\n", i);
        return 1;
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f round trips/s\n", double(count) / s);
  }
  close(fd);
  return 0;
}
