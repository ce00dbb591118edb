// A runtime, a game client and the server's end of its connection on loopback, for the
// client's tests: the test plays the server by writing messages and reading what the client
// sent.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lua/runtime.h"
#include "lua/support/script_helpers.h"
#include "net/client.h"
#include "net/codec_detail.h"
#include "net/messages.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::net::test {

/// The server's end: a raw loopback TCP descriptor.
class ServerEnd {
 public:
  ServerEnd() = default;
  ~ServerEnd() { close(); }
  ServerEnd(const ServerEnd&) = delete;
  ServerEnd& operator=(const ServerEnd&) = delete;

  /// Listens on 127.0.0.1, connects a client socket and accepts it.
  std::unique_ptr<Socket> open() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string error;
    auto socket = connect("127.0.0.1", ntohs(address.sin_port), error);
    EXPECT_TRUE(socket) << error;
    fd_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return socket;
  }

  /// Writes one frame (blocking).
  void send(const std::string& payload) {
    std::string frame(4, '\0');
    detail::putU32(frame.data(), static_cast<uint32_t>(payload.size()));
    frame += payload;
    writeAll(frame);
  }

  /// Writes raw bytes (blocking).
  void writeAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
  }

  /// Frames the client sent, waiting up to `timeoutMs` for at least `atLeast` of them.
  std::vector<std::string> receive(std::size_t atLeast = 0, int timeoutMs = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> frames;
    for (;;) {
      cut(frames);
      if (atLeast > 0 && frames.size() >= atLeast) break;
      if (!readable(atLeast == 0 ? 50 : 20)) {
        if (atLeast == 0 || std::chrono::steady_clock::now() > deadline) break;
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        peerClosed = true;
        cut(frames);
        break;
      }
      inbox_.append(buffer, static_cast<std::size_t>(n));
    }
    return frames;
  }

  /// Closes the server's end.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  /// The descriptor.
  int fd() const { return fd_; }

  bool peerClosed = false;  ///< the client closed its end

 private:
  bool readable(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  void cut(std::vector<std::string>& frames) {
    std::size_t at = 0;
    while (inbox_.size() - at >= 4) {
      const uint32_t length = detail::getU32(inbox_.data() + at);
      if (inbox_.size() - at - 4 < length) break;
      frames.push_back(inbox_.substr(at + 4, length));
      at += 4 + length;
    }
    inbox_.erase(0, at);
  }

  int fd_ = -1;
  std::string inbox_;
};

/// The kind byte of a payload.
inline MessageKind kindOf(const std::string& payload) {
  return static_cast<MessageKind>(static_cast<uint8_t>(payload.at(0)));
}

/// A runtime with a client connected to a test-held server end; the Hello is consumed.
class ClientFixture : public ::testing::Test {
 public:
  void SetUp() override {
    runtime = std::make_unique<lua::Runtime>();
    lua::test::installRecord(runtime->mainState, log);
    client = std::make_unique<Client>(*runtime, server.open(), "Tester", "token");
    const auto hello = server.receive(1);
    ASSERT_EQ(hello.size(), 1u);
    ASSERT_EQ(kindOf(hello[0]), MessageKind::Hello);
  }

  void TearDown() override {
    client.reset();
    runtime.reset();
  }

  /// Sends the payloads as one batch and lets the client apply them in one poll.
  void deliver(const std::vector<std::string>& payloads) {
    std::string bytes;
    for (const std::string& p : payloads) {
      std::string frame(4, '\0');
      detail::putU32(frame.data(), static_cast<uint32_t>(p.size()));
      bytes += frame + p;
    }
    server.writeAll(bytes);
    waitReadable();
    client->poll();
  }
  /// One message.
  void deliver(const std::string& payload) { deliver(std::vector<std::string>{payload}); }

  /// Waits until the client's socket has something to read.
  void waitReadable() {
    if (!client->socket) return;
    pollfd p{client->socket->handle(), POLLIN, 0};
    ::poll(&p, 1, 2000);
  }

  /// The payload of a message struct.
  template <class M>
  std::string message(const M& m) {
    std::string out;
    if constexpr (requires { writeMessage(out, m, idOf); }) {
      writeMessage(out, m, idOf);
    } else {
      writeMessage(out, m);
    }
    return out;
  }

  /// A value naming the server's id `id`.
  Value ref(uint32_t id) {
    auto stand = std::make_shared<Instance>(*findClass("Folder"));
    refs_[stand.get()] = id;
    stands_.push_back(stand);
    return Value(stand);
  }

  /// BindService + Create + ... helpers.
  std::string bindService(uint32_t id, const std::string& name) {
    return message(BindServiceMessage{id, name});
  }
  std::string create(uint32_t id, uint32_t parent, const std::string& cls, const std::string& name,
                     NamedValues properties = {}, NamedValues attributes = {},
                     std::vector<std::string> tags = {}) {
    CreateMessage m;
    m.id = id;
    m.parentId = parent;
    m.className = cls;
    m.name = name;
    m.properties = std::move(properties);
    m.attributes = std::move(attributes);
    m.tags = std::move(tags);
    return message(m);
  }
  std::string setProperty(uint32_t id, const std::string& property, Value value) {
    return message(SetPropertyMessage{id, property, std::move(value)});
  }

  /// Compiles and starts `source` in a new sandboxed thread; the status of its first resume.
  int run(const std::string& source) { return lua::test::runInThread(*runtime, source); }

  /// Makes `instance` a script global.
  void setGlobal(const char* name, Instance* instance) {
    lua::test::setScriptGlobal(runtime->mainState, name, instance);
  }

  /// Steps frames the way the player does: poll at the start, update at the end.
  void frames(int count) {
    runtime->frameStartHook = [this] { client->poll(); };
    runtime->frameEndHook = [this] { client->update(); };
    for (int i = 0; i < count; ++i) runtime->step(1.0 / 60.0);
  }

  /// The recorded lines joined with '|'.
  std::string logged() const { return lua::test::joined(log); }

  ServerEnd server;
  std::unique_ptr<lua::Runtime> runtime;
  std::unique_ptr<Client> client;
  std::vector<std::string> log;
  InstanceIdFunction idOf = [this](const Instance* instance) -> uint32_t {
    auto it = refs_.find(instance);
    return it == refs_.end() ? 0 : it->second;
  };

 private:
  std::map<const Instance*, uint32_t> refs_;
  std::vector<std::shared_ptr<Instance>> stands_;
};

}  // namespace vorn::net::test
