// The transport of a game: one TCP connection over IPv4 that frames whole messages with a
// 4-byte little-endian length and never blocks once connected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::net {

/// Largest payload accepted from the server; a longer length prefix closes the connection.
inline constexpr uint32_t maxFrameSize = 64u * 1024 * 1024;
/// Most bytes one receive call reads, so a server that never stops sending cannot hold
/// the frame; the rest waits in the system for the next call.
inline constexpr std::size_t maxReceivePerCall = 16u * 1024 * 1024;

/// Received frame payloads, kept in one buffer: appending copies the bytes and clearing keeps
/// the storage, so a steady stream of frames allocates nothing once the batch has grown.
class FrameBatch {
 public:
  /// Appends one payload.
  void append(std::string_view payload);
  /// Forgets every payload; the storage stays.
  void clear() noexcept;
  std::size_t size() const noexcept { return spans_.size(); }
  bool empty() const noexcept { return spans_.empty(); }
  /// Payload `i`, valid until the next append or clear.
  std::string_view operator[](std::size_t i) const noexcept {
    return std::string_view(bytes_).substr(spans_[i].first, spans_[i].second);
  }

 private:
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // offset and length in bytes_
};

/// Most bytes queued and not yet taken by the system before the socket gives up on a peer that
/// does not read: scripts that keep sending must not take the process's memory.
inline constexpr std::size_t defaultUnsentLimit = 256u * 1024 * 1024;
/// Why the socket closed itself when its unsent bytes passed the limit.
inline constexpr const char* notReadingText = "the server is not reading";

/// A connected, non-blocking TCP socket with a send and a receive buffer. On its first
/// failure it closes itself and keeps the reason in error(); a closed socket never reopens.
/// Nothing here throws except on memory exhaustion.
class Socket {
 public:
  /// Where a queued frame begins in the stream of every byte ever queued; names that frame
  /// for replace().
  using Slot = uint64_t;

  /// Takes a connected descriptor, makes it non-blocking and turns Nagle's algorithm off.
  explicit Socket(int connected);
  /// Closes the descriptor; queued bytes are dropped without a final flush.
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// Appends one frame (length prefix and payload) to the send buffer and answers its slot.
  /// Sends nothing, unless the unsent bytes pass the limit: then what the system takes is
  /// sent, and when that is not enough the socket closes with notReadingText and lets its
  /// unsent bytes go.
  Slot queue(std::string_view payload);
  /// Puts `payload` in place of the queued frame at `slot` when no byte of that frame has been
  /// sent yet and both payloads have the same size; false (nothing changed) otherwise, and on
  /// a closed socket. The frame keeps its place in the stream.
  bool replace(Slot slot, std::string_view payload) noexcept;
  /// Sends queued bytes until none are left or the system would block. False once closed.
  bool flush();
  /// Reads what has arrived and appends each complete frame's payload to `frames`, in order;
  /// frames completed before a close are still delivered. False once closed.
  bool receive(FrameBatch& frames);

  /// Whether the connection is open.
  bool isOpen() const noexcept { return handle_ >= 0; }
  /// The descriptor, or -1 once closed.
  int handle() const noexcept { return handle_; }
  /// Why the socket closed itself; empty while open or when closed by destruction.
  const std::string& error() const noexcept { return error_; }
  /// Bytes queued and not yet accepted by the system.
  std::size_t pendingBytes() const noexcept { return outbox_.size() - head_; }
  /// Sets the most unsent bytes kept before the socket closes with notReadingText.
  void setUnsentLimit(std::size_t bytes) noexcept { unsentLimit_ = bytes; }

 private:
  void closeWith(std::string reason);
  // Cuts complete frames from the inbox; false when a length is over the limit.
  bool cutFrames(FrameBatch& frames);

  int handle_ = -1;
  std::string inbox_;   // received bytes not yet cut into frames
  std::string outbox_;  // framed bytes; those before head_ are sent
  std::size_t head_ = 0;  // bytes at the front of outbox_ already sent
  Slot base_ = 0;         // stream position of outbox_[0]
  std::size_t unsentLimit_ = defaultUnsentLimit;
  std::string error_;
};

/// Moves every complete frame's payload from the front of `bytes` to `frames`, in order; an
/// incomplete last frame stays. False at a length over maxFrameSize (stored in `refused` when
/// given): the stream cannot be resynchronised past it, so `bytes` is then cleared.
bool cutFrames(std::string& bytes, FrameBatch& frames, uint32_t* refused = nullptr);

/// Resolves `host` to its first IPv4 address and connects, blocking until done. Null with
/// "cannot resolve HOST" or "cannot connect to HOST:PORT" in `error` on failure.
std::unique_ptr<Socket> connect(const std::string& host, uint16_t port, std::string& error);

}  // namespace vorn::net
