#pragma once
// A small TCP proxy on 127.0.0.1 that adds a fixed delay each way, as a network link would:
// every chunk read on one side is written on the other once the delay has passed since the
// kernel received it. Chunks in flight wait in a queue with their times, so the chunks of one
// answer are not delayed one after another; TCP_NODELAY on both sides. The proxy lives until the
// process ends; a connection's sockets are closed once both of its sides are done.
//
// It can also count the round trips made through it: a client's turn to speak begins with the
// first chunk it sends after the server last spoke (or at the start), however the bytes are cut
// into chunks and however many statements travel together.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmidor::bench {

namespace delay_proxy_detail {

using Clock = std::chrono::steady_clock;

struct Link {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sending side has closed
  };
  std::chrono::microseconds delay{0};
  // Where the client's turns are counted (only on the client-to-server link), and whether the
  // server spoke last on this connection (shared by both links).
  std::atomic<uint64_t>* turns = nullptr;
  std::shared_ptr<std::atomic<bool>> serverSpokeLast;
  bool fromClient = false;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> chunks;
};

// The kernel may otherwise add up to 50 us to each timed sleep of the thread.
inline void preciseSleeps() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

// When the bytes reached the socket, as the kernel stamped them (the time this thread took
// to wake up and read them belongs to the delay, not on top of it); now when there is no stamp.
inline Clock::time_point arrival(msghdr& message) {
  Clock::time_point now = Clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    auto since =
        std::chrono::system_clock::now() -
        std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    if (since > std::chrono::nanoseconds(0) && since < std::chrono::milliseconds(10)) {
      return now - std::chrono::duration_cast<Clock::duration>(since);
    }
  }
  return now;
}

// One socket of a proxied connection, closed when the last thread that uses it is done (a
// benchmark that starts many programs would otherwise run out of descriptors).
struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd); }
};

inline void receive(std::shared_ptr<Socket> from, std::shared_ptr<Link> link) {
  preciseSleeps();
  int one = 1;
  setsockopt(from->fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  std::vector<char> buffer(1 << 16);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(from->fd, &message, 0);
    if (n > 0 && !link->fromClient) link->serverSpokeLast->store(true);
    if (n > 0 && link->fromClient && link->serverSpokeLast->exchange(false) &&
        link->turns != nullptr) {
      ++*link->turns;
    }
    Clock::time_point due = (n > 0 ? arrival(message) : Clock::now()) + link->delay;
    {
      std::lock_guard<std::mutex> hold(link->mutex);
      link->chunks.push_back(
          {due, n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string()});
    }
    link->ready.notify_one();
    if (n <= 0) return;
  }
}

inline void send(std::shared_ptr<Socket> to, std::shared_ptr<Link> link) {
  preciseSleeps();
  for (;;) {
    Link::Chunk chunk;
    {
      std::unique_lock<std::mutex> hold(link->mutex);
      link->ready.wait(hold, [&] { return !link->chunks.empty(); });
      chunk = std::move(link->chunks.front());
      link->chunks.pop_front();
    }
    // Asleep until shortly before the time, then watching the clock: waking from a sleep takes
    // tens of microseconds on a virtual machine, which the link would add to every chunk.
    std::this_thread::sleep_until(chunk.due - std::chrono::microseconds(150));
    while (Clock::now() < chunk.due) {
    }
    if (chunk.bytes.empty()) break;
    for (size_t done = 0; done < chunk.bytes.size();) {
      ssize_t w = ::write(to->fd, chunk.bytes.data() + done, chunk.bytes.size() - done);
      if (w <= 0) {
        ::shutdown(to->fd, SHUT_RDWR);
        return;
      }
      done += static_cast<size_t>(w);
    }
  }
  ::shutdown(to->fd, SHUT_WR);
}

inline void forward(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to,
                    std::chrono::microseconds delay, std::atomic<uint64_t>* turns,
                    std::shared_ptr<std::atomic<bool>> serverSpokeLast, bool fromClient) {
  auto link = std::make_shared<Link>();
  link->delay = delay;
  link->turns = turns;
  link->serverSpokeLast = std::move(serverSpokeLast);
  link->fromClient = fromClient;
  std::thread(receive, std::move(from), link).detach();
  std::thread(send, std::move(to), link).detach();
}

inline void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace delay_proxy_detail

// Listens on a free port of 127.0.0.1 and returns it (-1 when it cannot); each connection made
// to it goes to targetPort on 127.0.0.1, every chunk delayed by delayMicroseconds each way.
// With turns, the round trips of every connection are added to it.
inline int startDelayProxy(int targetPort, int delayMicroseconds,
                           std::atomic<uint64_t>* turns = nullptr) {
  using namespace delay_proxy_detail;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return -1;
  }
  const std::chrono::microseconds delay(delayMicroseconds);
  std::thread([listener, targetPort, delay, turns] {
    for (;;) {
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(static_cast<uint16_t>(targetPort));
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      noDelay(client);
      noDelay(server);
      auto near = std::make_shared<Socket>(client);
      auto far = std::make_shared<Socket>(server);
      auto serverSpokeLast = std::make_shared<std::atomic<bool>>(true);
      forward(near, far, delay, turns, serverSpokeLast, true);
      forward(far, near, delay, turns, serverSpokeLast, false);
    }
  }).detach();
  return ntohs(address.sin_port);
}

}  // namespace talmidor::bench
