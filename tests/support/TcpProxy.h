#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

// A TCP proxy of one test's own on a free port of 127.0.0.1, as HAProxy or
// a network between the program and its server: each connection it takes
// goes on to the port it sends to at that moment. The test moves it to
// another server (a proxy whose health check has not yet seen a
// switchover keeps sending to the old primary), or holds every connection
// open now without passing a byte either way, as a network partition does:
// both ends stay connected, and new connections pass. Stopped with the
// object, which closes every connection.
class TcpProxy {
 public:
  // Throws when it cannot listen.
  explicit TcpProxy(int target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  // New connections go to `target_port` from now on.
  void SendTo(int target_port);
  // The connections open now pass nothing more, ever.
  void Partition();
  // How many connections it has taken so far.
  std::size_t Taken() const { return taken_; }

 private:
  struct Link {
    int client;
    int server;
    bool held = false;
  };
  void Run();

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a pipe that wakes the thread
  std::atomic<int> target_port_;
  std::atomic<std::size_t> taken_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool partition_ = false;  // under mutex_, for the thread to apply
  std::vector<Link> links_;  // the thread's own
  std::thread thread_;
};

// The port of "127.0.0.1:PORT".
int PortOf(const std::string& host_port);

}  // namespace quorvane::testing
