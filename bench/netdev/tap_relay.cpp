// kd_bench_netdev A B: makes TAP interfaces A and B (carrier on) and copies
// every frame read from one to the other until SIGINT or SIGTERM. The
// least a user-space program between two interfaces can do: what the
// driver host's cabled pair is measured against.
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/tap/tap_device.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

// Copies what waits on `from` to `to`; false when `from` failed.
bool Copy(kd5510::tap::TapDevice& from, kd5510::tap::TapDevice& to, std::vector<uint8_t>& buffer,
          unsigned long long* frames) {
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    const ssize_t got = from.Read(&part, 1);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    part.iov_len = static_cast<size_t>(got);
    if (to.Write(&part, 1) >= 0) ++*frames;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kd_bench_netdev NAME_A NAME_B\n");
    return 2;
  }
  std::unique_ptr<kd5510::tap::TapDevice> taps[2];
  for (int i = 0; i < 2; ++i) {
    kd5510::tap::TapOptions options;
    options.name = argv[1 + i];
    std::string error;
    taps[i] = kd5510::tap::TapDevice::Create(options, &error);
    if (taps[i] == nullptr || !taps[i]->SetCarrier(true, &error)) {
      std::fprintf(stderr, "kd_bench_netdev: %s\n", error.c_str());
      return 1;
    }
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::vector<uint8_t> buffer(65536);
  unsigned long long frames = 0;
  while (!g_stop) {
    pollfd waits[2] = {{taps[0]->Fd(), POLLIN, 0}, {taps[1]->Fd(), POLLIN, 0}};
    if (poll(waits, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((waits[i].revents & POLLIN) && !Copy(*taps[i], *taps[1 - i], buffer, &frames)) {
        std::fprintf(stderr, "kd_bench_netdev: %s failed\n", taps[i]->Name().c_str());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "kd_bench_netdev: %llu frames relayed\n", frames);
  return 0;
}
