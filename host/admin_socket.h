// The host's admin socket, <device dir>/kd5510d.ctl, through which
// `kd5510d ctl ...` changes the simulated hardware of a running host. It
// follows the control endpoints' access rule.
//
// One request message per connection: the command's words, each ended by a
// NUL byte. One reply message: the exit status for the ctl process (one
// byte), then the text it prints (stdout for 0, else stderr). Clients are
// waited for side by side (at most 32; a silent one is dropped after 10 s),
// so one that says nothing holds up nobody; commands run one at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kd5510::host {

constexpr size_t kMaxAdminMessage = 4096;

struct AdminReply {
  int exitCode = 0;
  std::string text;
};

using AdminHandler = std::function<AdminReply(const std::vector<std::string>& words)>;

std::string AdminSocketPath(const std::string& deviceDir);

class AdminServer {
 public:
  // Listens at the admin socket of `deviceDir` (prepared beforehand) and
  // runs `handler` for each request, one at a time, on its own thread.
  static std::unique_ptr<AdminServer> Open(const std::string& deviceDir, AdminHandler handler,
                                           std::string* error);
  // Closes.
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Removes the socket and waits for a command that is running. Later calls
  // do nothing.
  void Close();

 private:
  AdminServer(std::string path, int listenFd, int wakeFd, AdminHandler handler);
  void Loop();
  void ServeConnection(int fd);

  const std::string path_;
  const int listenFd_;
  const int wakeFd_;
  const AdminHandler handler_;
  std::mutex closeLock_;
  bool closed_ = false;
  std::thread thread_;
};

// ctl's side: sends `words` to the host serving `deviceDir` and waits for
// its reply. False with `error` set when no host answers.
bool SendAdminRequest(const std::string& deviceDir, const std::vector<std::string>& words,
                      AdminReply* reply, std::string* error);

}  // namespace kd5510::host
