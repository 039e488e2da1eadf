/*
 * Relays bytes between TCP clients and a loopback port on one thread, which polls the listener, a
 * wake-up pipe and both ends of each link. While it runs, only that thread touches links_. Other
 * threads set a flag and then write a byte to the pipe, which ends a poll that has no timeout.
 */
#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane::testing {
namespace {

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Passes what `from` has to `to`; false once either end is done.
bool Pass(int from, int to) {
  char buffer[64 << 10];
  const ssize_t n = ::read(from, buffer, sizeof buffer);
  if (n <= 0) return false;
  // A write may take only part of the buffer, so the rest is sent before the next read.
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

}  // namespace

// Without a colon, rfind gives npos and npos + 1 is 0, so "5432" alone is read whole.
int PortOf(const std::string& host_port) { return std::stoi(host_port.substr(host_port.rfind(':') + 1)); }

TcpProxy::TcpProxy(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a free port, and getsockname reads it back into
  // `address`.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, as Run uses the listener and the pipe at once.
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  // Set before the byte is written, so that the woken thread sees it. links_ may be touched here
  // only after the join.
  stop_ = true;
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  for (const Link& link : links_) {
    ::close(link.client);
    ::close(link.server);
  }
  for (const int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
}

void TcpProxy::SendTo(int target_port) { target_port_ = target_port; }

void TcpProxy::Partition() {
  {
    const std::lock_guard lock(mutex_);
    partition_ = true;
  }
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Applied once the thread has read the wake-up: until then it may still
  // pass what is under way, as a network would.
}

void TcpProxy::Run() {
  std::vector<pollfd> polled;
  while (!stop_) {
    polled.assign({{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Link& link : links_) {
      // poll skips a negative descriptor and reports no events for it, so a held link passes
      // nothing and stays open, even when an end hangs up.
      polled.push_back({link.held ? -1 : link.client, POLLIN, 0});
      polled.push_back({link.held ? -1 : link.server, POLLIN, 0});
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[1].revents != 0) {
      char bytes[64];
      (void)!::read(wake_[0], bytes, sizeof bytes);
      const std::lock_guard lock(mutex_);
      if (std::exchange(partition_, false)) {
        for (Link& link : links_) link.held = true;
      }
      // These poll results predate the hold, so they are dropped and the links polled afresh.
      continue;
    }
    std::vector<Link> kept;
    for (std::size_t i = 0; i < links_.size(); ++i) {
      Link& link = links_[i];
      // Link i sits behind the listener and the pipe: link 1 has its client at 4 and its server at
      // 5.
      const short from_client = polled[2 + 2 * i].revents;
      const short from_server = polled[3 + 2 * i].revents;
      const bool open = (from_client == 0 || Pass(link.client, link.server)) &&
                        (from_server == 0 || Pass(link.server, link.client));
      if (open) {
        kept.push_back(link);
      } else {
        ::close(link.client);
        ::close(link.server);
      }
    }
    links_ = std::move(kept);
    // Accepted after the loop, since a new link has no entry in this round's `polled`.
    if (polled[0].revents != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the target is tried, so a connection that the target refuses counts too.
      ++taken_;
      const int server = ConnectTo(target_port_);
      if (server < 0) {
        ::close(client);
      } else {
        links_.push_back({client, server});
      }
    }
  }
}

}  // namespace quorvane::testing
