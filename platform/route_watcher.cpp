// The rtnetlink watcher of routing-table changes.
#include "platform/route_watcher.h"

#include <asio/posix/stream_descriptor.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/reachability.h"

namespace platform {

// State kept behind the watcher's pointer so the Asio types stay out of the header. The pending
// read writes into buf, so buf has to stay in place while a read is outstanding.
struct RouteWatcher::Impl {
  RunLoop& loop;
  std::function<void(NetworkStatus)> onStatus;
  std::unique_ptr<asio::posix::stream_descriptor> fd;
  std::array<char, 16384> buf{};
  size_t changes = 0;
  // Each read handler holds its own copy of this pointer. stop() turns the shared flag to false,
  // so a handler that is already queued returns before it touches this object, which may be gone
  // by then.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(RunLoop& l, std::function<void(NetworkStatus)> f) : loop(l), onStatus(std::move(f)) {}

  // Reads the status afresh instead of deriving it from the netlink message, which serves merely
  // as a trigger.
  void report() {
    NetworkStatus s = Reachability::current().currentStatus();
    if (onStatus) onStatus(s);
    else ReachabilityMonitor::setStatus(s);
  }

  void read() {
    if (!fd) return;
    fd->async_read_some(asio::buffer(buf), [this, alive = alive](const std::error_code& ec, size_t n) {
      if (!*alive || ec) return;
      bool routeChange = false;
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data());
      size_t left = n;
      // One read can carry several messages. Three route messages in one buffer still add one to
      // changes and cause one report.
      for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        switch (h->nlmsg_type) {
          case RTM_NEWROUTE: case RTM_DELROUTE: case RTM_NEWADDR: case RTM_DELADDR: case RTM_NEWLINK: case RTM_DELLINK:
            routeChange = true;
            break;
          default:
            break;
        }
      }
      if (routeChange) {
        ++changes;
        report();
      }
      // Keeps one read outstanding. If the status callback called stop(), read() finds no
      // descriptor and the chain ends here.
      read();
    });
  }
};

RouteWatcher::RouteWatcher(RunLoop& loop, std::function<void(NetworkStatus)> onStatus)
    : impl_(std::make_unique<Impl>(loop, std::move(onStatus))) {}

RouteWatcher::~RouteWatcher() { stop(); }

bool RouteWatcher::start() {
  if (impl_->fd) return true;
  int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (s < 0) {
    ZLOGW("route") << "no rtnetlink socket: " << std::strerror(errno);
    return false;
  }
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ZLOGW("route") << "rtnetlink bind failed: " << std::strerror(errno);
    ::close(s);
    return false;
  }
  // From here the descriptor owns the socket, so stop() closes it through Asio.
  impl_->fd = std::make_unique<asio::posix::stream_descriptor>(impl_->loop.context(), s);
  impl_->report();
  impl_->read();
  return true;
}

void RouteWatcher::stop() {
  if (!impl_ || !impl_->fd) return;
  *impl_->alive = false;
  // A fresh flag lets start() be called again, while handlers of the old socket keep the flag that
  // is now false.
  impl_->alive = std::make_shared<bool>(true);
  std::error_code ec;
  impl_->fd->cancel(ec);
  impl_->fd->close(ec);
  impl_->fd.reset();
}

size_t RouteWatcher::changes() const { return impl_->changes; }

}  // namespace platform
