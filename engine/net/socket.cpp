/*
 * Frames messages over one TCP connection and buffers both directions in strings. Outgoing
 * payloads get a length prefix in the outbox, from which flush hands bytes to the system; arriving
 * bytes collect in the inbox, from which the free cutFrames copies whole payloads into a
 * FrameBatch. Stream positions tie queue, flush and replace together: base_ plus an index into the
 * outbox names the same byte however often the front is trimmed. A failed send or receive ends in
 * closeWith, which sets handle_ to -1, the mark of a closed socket.
 */
#include "net/socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/codec_detail.h"

namespace vorn::net {
namespace {

constexpr std::size_t readChunk = 65536;

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// connect() interrupted by a signal keeps going in the background; wait for its outcome
// instead of retrying, which would fail with EALREADY.
bool connectBlocking(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return true;
  if (errno != EINTR) return false;
  // POLLOUT is reported once the attempt has ended, well or badly, so SO_ERROR is asked afterwards
  // which it was. The timeout of -1 waits without limit.
  pollfd waiting{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, -1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return false;
  }
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
  return failure == 0;
}

}  // namespace

Socket::Socket(int connected) : handle_(connected) {
  // The present flags are read first so that adding O_NONBLOCK leaves the others set.
  const int flags = ::fcntl(handle_, F_GETFL, 0);
  if (flags >= 0) ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Socket::~Socket() {
  if (handle_ >= 0) ::close(handle_);
}

void Socket::closeWith(std::string reason) {
  if (handle_ < 0) return;  // the first reason stays
  ::close(handle_);
  handle_ = -1;
  error_ = std::move(reason);
}

Socket::Slot Socket::queue(std::string_view payload) {
  // Taken before the append, so it names the first byte of the length prefix: with base_ at 1000
  // and 40 bytes in the outbox, the slot is 1040.
  const Slot slot = base_ + outbox_.size();
  if (payload.size() > std::numeric_limits<uint32_t>::max()) {
    // Its length cannot be written; sending a cut prefix would desynchronise the stream.
    closeWith("message too large to send (" + std::to_string(payload.size()) + " bytes)");
    return slot;
  }
  char prefix[4];
  detail::putU32(prefix, static_cast<uint32_t>(payload.size()));
  outbox_.append(prefix, 4);
  outbox_.append(payload);
  if (pendingBytes() > unsentLimit_) {
    if (handle_ >= 0) flush();
    if (pendingBytes() > unsentLimit_) {
      closeWith(notReadingText);  // an earlier reason stays
      // Stream positions keep growing past the dropped bytes, so a later slot cannot repeat the
      // number of a dropped one.
      base_ += outbox_.size();
      head_ = 0;
      std::string().swap(outbox_);  // never to be sent: give the memory back now
    }
  }
  return slot;
}

bool Socket::replace(Slot slot, std::string_view payload) noexcept {
  if (handle_ < 0 || slot < base_ + head_) return false;
  const std::size_t at = static_cast<std::size_t>(slot - base_);
  // The bounds test must come first: it keeps getU32 and the copy inside the outbox. Equal lengths
  // mean the prefix stays valid and the frames behind do not move.
  if (at + 4 + payload.size() > outbox_.size() || detail::getU32(outbox_.data() + at) != payload.size()) {
    return false;
  }
  std::memcpy(outbox_.data() + at + 4, payload.data(), payload.size());
  return true;
}

bool Socket::flush() {
  if (handle_ < 0) return false;
  bool open = true;
  while (head_ < outbox_.size()) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error;
    // otherwise SIGPIPE would by default end the process.
    const ssize_t n = ::send(handle_, outbox_.data() + head_, outbox_.size() - head_, MSG_NOSIGNAL);
    if (n > 0) {
      head_ += static_cast<std::size_t>(n);
      continue;
    }
    const int code = n < 0 ? errno : 0;
    if (n < 0 && code == EINTR) continue;
    if (n < 0 && wouldBlock(code)) break;
    closeWith("send failed (" + std::to_string(code) + ")");
    open = false;
    break;
  }
  // Sent bytes leave the front only once they are at least half the buffer, so a system that
  // takes small pieces of a long outbox costs no repeated moves of the rest.
  if (head_ == outbox_.size() || head_ >= outbox_.size() / 2) {
    // base_ grows by exactly what is erased, so slots stay valid. With base_ 1000 and 60 of 100
    // bytes sent, base_ becomes 1060, and slot 1080 is found at index 20 instead of 80.
    base_ += head_;
    outbox_.erase(0, head_);
    head_ = 0;
  }
  return open;
}

void FrameBatch::append(std::string_view payload) {
  // Offsets are stored instead of pointers because a later append may move the buffer.
  spans_.emplace_back(bytes_.size(), payload.size());
  bytes_.append(payload);
}

void FrameBatch::clear() noexcept {
  bytes_.clear();
  spans_.clear();
}

bool Socket::receive(FrameBatch& frames) {
  char buffer[readChunk];
  std::size_t budget = maxReceivePerCall;
  while (handle_ >= 0 && budget > 0) {
    const ssize_t n = ::recv(handle_, buffer, std::min(readChunk, budget), 0);
    if (n > 0) {
      inbox_.append(buffer, static_cast<std::size_t>(n));
      budget -= static_cast<std::size_t>(n);
      // Cutting as bytes arrive catches an oversized length before its body is read.
      if (!cutFrames(frames)) return false;
      continue;
    }
    if (n == 0) {
      closeWith("closed by the peer");
      break;
    }
    const int code = errno;
    if (code == EINTR) continue;
    if (wouldBlock(code)) break;
    closeWith("receive failed (" + std::to_string(code) + ")");
  }
  cutFrames(frames);
  return handle_ >= 0;
}

bool cutFrames(std::string& bytes, FrameBatch& frames, uint32_t* refused) {
  std::size_t position = 0;
  while (bytes.size() - position >= 4) {
    const uint32_t length = detail::getU32(bytes.data() + position);
    if (length > maxFrameSize) {
      if (refused) *refused = length;
      bytes.clear();
      return false;
    }
    // The loop condition guarantees four bytes after position, so this subtraction cannot wrap.
    // With a 5-byte frame followed by 3 stray bytes, position ends at 9 and the 3 bytes wait for
    // more.
    if (bytes.size() - position - 4 < length) break;
    frames.append(std::string_view(bytes.data() + position + 4, length));
    position += 4 + static_cast<std::size_t>(length);
  }
  // One erase after the loop moves the remainder once, however many frames were cut.
  bytes.erase(0, position);
  return true;
}

bool Socket::cutFrames(FrameBatch& frames) {
  uint32_t length = 0;
  if (net::cutFrames(inbox_, frames, &length)) return true;
  closeWith("frame too large (" + std::to_string(length) + " bytes, limit " +
            std::to_string(maxFrameSize) + ")");
  return false;
}

std::unique_ptr<Socket> connect(const std::string& host, uint16_t port, std::string& error) {
  const std::string portText = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list) != 0 || list == nullptr) {
    if (list) ::freeaddrinfo(list);
    error = "cannot resolve " + host;
    return nullptr;
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process executes.
  const int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
  const bool connected = fd >= 0 && connectBlocking(fd, list->ai_addr, list->ai_addrlen);
  ::freeaddrinfo(list);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    error = "cannot connect to " + host + ":" + portText;
    return nullptr;
  }
  return std::make_unique<Socket>(fd);
}

}  // namespace vorn::net
