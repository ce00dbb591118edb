#include "net/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::net {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket on 127.0.0.1 with a port of the system's choosing; listening only when asked.
struct LoopbackPort {
  Fd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;

  explicit LoopbackPort(bool listening) {
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(socket.fd, 4), 0);
    }
  }
};

std::string u32le(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string frame(const std::string& payload) {
  return u32le(static_cast<uint32_t>(payload.size())) + payload;
}

void sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string readExactly(int fd, std::size_t count) {
  std::string out;
  char buffer[65536];
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (out.size() < count && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Waits until the client's descriptor has something to read (or a close to report).
void awaitReadable(const Socket& socket) {
  pollfd p{socket.handle(), POLLIN, 0};
  ::poll(&p, 1, 5000);
}

// The payloads of a batch, for comparing.
std::vector<std::string> payloads(const FrameBatch& frames) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < frames.size(); ++i) out.emplace_back(frames[i]);
  return out;
}

// Receives until `done` says so or the socket closes, for at most `seconds`.
bool receiveUntil(Socket& socket, FrameBatch& frames,
                  const std::function<bool()>& done, int seconds = 5) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    const bool open = socket.receive(frames);
    if (done() || !open) return open;
    pollfd p{socket.handle(), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  return socket.isOpen();
}

// A client Socket made by connect() and the server's end of the same connection.
struct Connection {
  LoopbackPort listener{true};
  std::unique_ptr<Socket> client;
  Fd server;

  Connection() {
    std::string error;
    client = connect("127.0.0.1", listener.port, error);
    EXPECT_TRUE(client) << error;
    EXPECT_TRUE(error.empty());
    server.fd = ::accept(listener.socket.fd, nullptr, nullptr);
    EXPECT_GE(server.fd, 0);
  }

  // Closes the server's end with a reset instead of an orderly close.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(server.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server.fd);
    server.fd = -1;
  }
};

TEST(Socket, FramesGoOutWholeAndComeBackInOrder) {
  Connection c;
  ASSERT_TRUE(c.client);
  c.client->queue("hello");
  c.client->queue("");
  EXPECT_TRUE(c.client->flush());
  EXPECT_EQ(c.client->pendingBytes(), 0u);
  EXPECT_EQ(readExactly(c.server.fd, 13), frame("hello") + frame(""));

  sendAll(c.server.fd, frame("A") + frame("") + frame("BC"));
  FrameBatch frames;
  EXPECT_TRUE(receiveUntil(*c.client, frames, [&] { return frames.size() >= 3; }));
  EXPECT_EQ(payloads(frames), (std::vector<std::string>{"A", "", "BC"}));
}

TEST(Socket, PartialFramesWaitForTheirLastByte) {
  Connection c;
  ASSERT_TRUE(c.client);
  const std::string whole = frame("hello") + frame("x");
  FrameBatch frames;
  // Split inside the length prefix, then inside the payload.
  for (const auto& [from, to] : {std::pair{0, 2}, std::pair{2, 7}}) {
    sendAll(c.server.fd, whole.substr(from, to - from));
    awaitReadable(*c.client);
    EXPECT_TRUE(c.client->receive(frames));
    EXPECT_TRUE(frames.empty()) << "after byte " << to;
  }
  sendAll(c.server.fd, whole.substr(7));
  EXPECT_TRUE(receiveUntil(*c.client, frames, [&] { return frames.size() >= 2; }));
  EXPECT_EQ(payloads(frames), (std::vector<std::string>{"hello", "x"}));
}

TEST(Socket, PeerCloseDeliversTheLastMessageThenStaysClosed) {
  Connection c;
  ASSERT_TRUE(c.client);
  sendAll(c.server.fd, frame("bye"));
  ::close(c.server.fd);
  c.server.fd = -1;

  FrameBatch frames;
  EXPECT_FALSE(receiveUntil(*c.client, frames, [] { return false; }));
  EXPECT_EQ(payloads(frames), std::vector<std::string>{"bye"});
  EXPECT_EQ(c.client->error(), "closed by the peer");
  EXPECT_FALSE(c.client->isOpen());

  // Closed for good: nothing more arrives, queued bytes stay unsent.
  frames.clear();
  EXPECT_FALSE(c.client->receive(frames));
  EXPECT_TRUE(frames.empty());
  c.client->queue("late");
  EXPECT_FALSE(c.client->flush());
  EXPECT_EQ(c.client->pendingBytes(), 8u);
  EXPECT_EQ(c.client->error(), "closed by the peer");
}

TEST(Socket, PeerResetClosesWithErrnoAndNoSignal) {
  // A SIGPIPE would end this test process if the send path raised one.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  {
    Connection c;
    ASSERT_TRUE(c.client);
    c.reset();
    bool open = true;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (open && Clock::now() < deadline) {
      c.client->queue(std::string(1024, 'x'));
      open = c.client->flush();
      if (open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(open);
    EXPECT_TRUE(std::regex_match(c.client->error(), std::regex(R"(send failed \((32|104)\))")))
        << c.client->error();
  }
  {
    Connection c;
    ASSERT_TRUE(c.client);
    c.reset();
    FrameBatch frames;
    EXPECT_FALSE(receiveUntil(*c.client, frames, [] { return false; }));
    EXPECT_EQ(c.client->error(), "receive failed (104)");
  }
  std::signal(SIGPIPE, previous);
}

TEST(Socket, ConnectFailuresNameTheAddress) {
  // Bound but not listening: the connection is refused, and the port stays ours meanwhile.
  LoopbackPort closed(false);
  std::string error;
  EXPECT_EQ(connect("127.0.0.1", closed.port, error), nullptr);
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(closed.port));

  // An IPv6 literal has no IPv4 address; this fails without asking any name server.
  error.clear();
  EXPECT_EQ(connect("::1", 80, error), nullptr);
  EXPECT_EQ(error, "cannot resolve ::1");
}

TEST(Socket, ASlowReaderLeavesTheRestQueued) {
  Connection c;
  ASSERT_TRUE(c.client);
  // Small system buffers, so the system surely takes only part of the payload.
  const int small = 1024 * 1024;
  ::setsockopt(c.client->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(c.server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string payload(16u * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  c.client->queue(payload);
  EXPECT_TRUE(c.client->flush());
  EXPECT_GT(c.client->pendingBytes(), 0u);  // the system took only part of it

  std::string received;
  std::thread reader([&] { received = readExactly(c.server.fd, payload.size() + 4); });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (c.client->pendingBytes() > 0 && Clock::now() < deadline) {
    ASSERT_TRUE(c.client->flush());
    pollfd p{c.client->handle(), POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  reader.join();
  EXPECT_EQ(c.client->pendingBytes(), 0u);
  EXPECT_TRUE(received == frame(payload)) << "received " << received.size() << " bytes";
}

// Makes the system buffers of both ends small and fills them with one frame that the peer
// does not read; answers the frame's size, of which the system then holds a part.
std::size_t fillTheSystem(Connection& c) {
  const int small = 64 * 1024;
  ::setsockopt(c.client->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(c.server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string filler(4u * 1024 * 1024, 'f');
  c.client->queue(filler);
  EXPECT_TRUE(c.client->flush());
  EXPECT_GT(c.client->pendingBytes(), 0u);
  return filler.size();
}

// A queued frame may be overwritten while none of its bytes has left, and keeps its place;
// once it has (partly) left, or for another size, nothing changes.
TEST(Socket, AnUnsentFrameIsReplacedInItsPlace) {
  Connection c;
  ASSERT_TRUE(c.client);
  const Socket::Slot first = c.client->queue("one1");
  c.client->queue("two");
  EXPECT_TRUE(c.client->replace(first, "ONE1"));
  EXPECT_FALSE(c.client->replace(first, "ONE"));    // another size
  EXPECT_FALSE(c.client->replace(first + 1, "ON"));  // not where a frame begins
  EXPECT_TRUE(c.client->flush());
  EXPECT_EQ(readExactly(c.server.fd, 15), frame("ONE1") + frame("two"));
  EXPECT_FALSE(c.client->replace(first, "one1"));  // already sent
  EXPECT_EQ(c.client->pendingBytes(), 0u);

  // A frame that the system took in part is left as it is; one behind it is still replaced.
  const std::size_t filler = fillTheSystem(c);
  const Socket::Slot behind = c.client->queue("old!");
  const Socket::Slot partial = behind - 4 - filler;
  EXPECT_FALSE(c.client->replace(partial, std::string(filler, 'x')));
  EXPECT_TRUE(c.client->replace(behind, "new!"));
  std::string received;
  std::thread reader([&] { received = readExactly(c.server.fd, filler + 4 + 8); });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (c.client->pendingBytes() > 0 && Clock::now() < deadline) {
    ASSERT_TRUE(c.client->flush());
    pollfd p{c.client->handle(), POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  reader.join();
  EXPECT_TRUE(received == frame(std::string(filler, 'f')) + frame("new!"));
}

// Unsent bytes past the limit close the socket and are let go, unless the peer reads them.
TEST(Socket, APeerThatDoesNotReadIsLeftPastTheUnsentLimit) {
  const std::string chunk(64 * 1024, 'c');
  {
    Connection c;
    ASSERT_TRUE(c.client);
    fillTheSystem(c);
    c.client->setUnsentLimit(1024 * 1024);
    int queued = 0;
    while (c.client->isOpen() && queued < 1000) {
      c.client->queue(chunk);
      ++queued;
    }
    EXPECT_FALSE(c.client->isOpen());
    EXPECT_EQ(c.client->error(), "the server is not reading");
    EXPECT_EQ(c.client->pendingBytes(), 0u);
    EXPECT_LE(queued, 17);  // the first frame over the limit closed it
    EXPECT_FALSE(c.client->flush());
    EXPECT_FALSE(c.client->replace(0, "x"));
  }
  {
    // Over the limit, what the system takes is sent first: a frame that fits into the system's
    // buffers does not close the socket.
    Connection c;
    ASSERT_TRUE(c.client);
    const int roomy = 1024 * 1024;
    ::setsockopt(c.client->handle(), SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
    ::setsockopt(c.server.fd, SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
    c.client->setUnsentLimit(16 * 1024);
    c.client->queue(chunk);
    EXPECT_TRUE(c.client->isOpen()) << c.client->error();
    EXPECT_EQ(c.client->pendingBytes(), 0u);
    EXPECT_TRUE(readExactly(c.server.fd, chunk.size() + 4) == frame(chunk));
  }
}

TEST(Socket, OversizedLengthClosesInsteadOfAllocating) {
  Connection c;
  ASSERT_TRUE(c.client);
  sendAll(c.server.fd, frame("ok") + u32le(maxFrameSize + 1) + "zz");
  FrameBatch frames;
  EXPECT_FALSE(receiveUntil(*c.client, frames, [] { return false; }));
  EXPECT_EQ(payloads(frames), std::vector<std::string>{"ok"});
  EXPECT_EQ(c.client->error(), "frame too large (67108865 bytes, limit 67108864)");
}

TEST(Socket, TheLargestFrameArrivesWhole) {
  Connection c;
  ASSERT_TRUE(c.client);
  std::thread writer([&] {
    std::string data = u32le(maxFrameSize);
    data.resize(4 + std::size_t{maxFrameSize}, 'q');
    data.back() = 'z';
    sendAll(c.server.fd, data);
  });
  FrameBatch frames;
  EXPECT_TRUE(receiveUntil(*c.client, frames, [&] { return !frames.empty(); }, 30));
  writer.join();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), maxFrameSize);
  EXPECT_EQ(frames[0].front(), 'q');
  EXPECT_EQ(frames[0].back(), 'z');
}

TEST(Socket, OneReceiveReadsABoundedAmountFromAFloodingPeer) {
  Connection c;
  ASSERT_TRUE(c.client);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string chunk = frame(std::string(1020, 'f'));
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += chunk;
    std::size_t total = 0;
    while (!stop && total < (std::size_t{512} << 20)) {
      const ssize_t n = ::send(c.server.fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  });
  awaitReadable(*c.client);
  FrameBatch frames;
  EXPECT_TRUE(c.client->receive(frames));  // returns although the peer keeps sending
  stop = true;
  EXPECT_LE(frames.size() * 1024, maxReceivePerCall);
  ::shutdown(c.server.fd, SHUT_RDWR);
  c.client.reset();
  flood.join();
}

}  // namespace
}  // namespace vorn::net
