// The 17 game-protocol messages as plain structs, with one encoder per kind and one decoder
// for whole payloads. The layouts are listed at each MessageKind in net/wire.h. The game
// client applies what this decoder returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "net/wire.h"

namespace vorn::net {

/// (name, value) pairs of a Create message's properties or attributes, in message order.
using NamedValues = std::vector<std::pair<std::string, Value>>;

/// Kind 1.
struct HelloMessage {
  std::string playerName;
  std::string joinToken;
};
/// Kind 2.
struct BindServiceMessage {
  uint32_t id = 0;
  std::string className;
};
/// Kind 3.
struct CreateMessage {
  uint32_t id = 0;
  uint32_t parentId = 0;
  std::string className;
  std::string name;
  NamedValues properties;
  NamedValues attributes;
  std::vector<std::string> tags;
};
/// Kind 4.
struct SetPropertyMessage {
  uint32_t id = 0;
  std::string property;
  Value value;
};
/// Kind 5.
struct SetAttributeMessage {
  uint32_t id = 0;
  std::string attribute;
  Value value;
};
/// Kind 6.
struct SetTagsMessage {
  uint32_t id = 0;
  std::vector<std::string> tags;
};
/// Kind 7.
struct ReparentMessage {
  uint32_t id = 0;
  uint32_t parentId = 0;
};
/// Kind 8.
struct DestroyMessage {
  uint32_t id = 0;
};
/// Kind 9.
struct RemoteEventMessage {
  uint32_t remoteId = 0;
  std::vector<Value> args;
};
/// Kind 10.
struct InvokeMessage {
  uint32_t callId = 0;
  uint32_t remoteId = 0;
  std::vector<Value> args;
};
/// Kind 11.
struct InvokeResultMessage {
  uint32_t callId = 0;
  bool ok = false;
  std::vector<Value> values;
};
/// Kind 12.
struct LocalPlayerMessage {
  uint32_t id = 0;
};
/// Kind 13.
struct StartGameMessage {};
/// Kind 14.
struct FlushDeferredMessage {};
/// Kind 15.
struct PartStateMessage {
  uint32_t id = 0;
  CFrame cframe;
  Vector3 linearVelocity;
  Vector3 angularVelocity;
};
/// Kind 16.
struct HumanoidStateMessage {
  uint32_t id = 0;
  uint8_t state = 0;
};
/// Kind 17.
struct AssetTableMessage {
  std::string json;
};
/// A kind byte of 0 or above 17; its fields are unknown and left unread.
struct UnknownMessage {
  uint8_t kind = 0;
};

/// Any decoded message.
using Message =
    std::variant<UnknownMessage, HelloMessage, BindServiceMessage, CreateMessage,
                 SetPropertyMessage, SetAttributeMessage, SetTagsMessage, ReparentMessage,
                 DestroyMessage, RemoteEventMessage, InvokeMessage, InvokeResultMessage,
                 LocalPlayerMessage, StartGameMessage, FlushDeferredMessage, PartStateMessage,
                 HumanoidStateMessage, AssetTableMessage>;

/// Decodes one payload (kind byte first). Throws std::runtime_error with the codec's texts;
/// bytes after the last field are ignored.
Message decodeMessage(std::string_view payload, const InstanceResolver& resolve);
/// Decodes one payload into `into`, reusing its memory when it already holds a message of the
/// same kind. Same results and errors; after a throw `into` holds some message of no meaning.
void decodeMessage(std::string_view payload, const InstanceResolver& resolve, Message& into);

// Encoders append one payload (kind byte first, no length prefix) to `out`. Those that carry
// values can throw like writeValues and then leave `out` as it was.

/// Appends a Hello payload.
void writeMessage(std::string& out, const HelloMessage& m);
/// Appends a BindService payload.
void writeMessage(std::string& out, const BindServiceMessage& m);
/// Appends a Create payload.
void writeMessage(std::string& out, const CreateMessage& m, const InstanceIdFunction& idOf);
/// Appends a SetProperty payload.
void writeMessage(std::string& out, const SetPropertyMessage& m, const InstanceIdFunction& idOf);
/// Appends a SetAttribute payload.
void writeMessage(std::string& out, const SetAttributeMessage& m,
                  const InstanceIdFunction& idOf);
/// Appends a SetTags payload.
void writeMessage(std::string& out, const SetTagsMessage& m);
/// Appends a Reparent payload.
void writeMessage(std::string& out, const ReparentMessage& m);
/// Appends a Destroy payload.
void writeMessage(std::string& out, const DestroyMessage& m);
/// Appends a RemoteEvent payload.
void writeMessage(std::string& out, const RemoteEventMessage& m, const InstanceIdFunction& idOf);
/// Appends an Invoke payload.
void writeMessage(std::string& out, const InvokeMessage& m, const InstanceIdFunction& idOf);
/// Appends an InvokeResult payload.
void writeMessage(std::string& out, const InvokeResultMessage& m,
                  const InstanceIdFunction& idOf);
/// Appends a LocalPlayer payload.
void writeMessage(std::string& out, const LocalPlayerMessage& m);
/// Appends a StartGame payload.
void writeMessage(std::string& out, const StartGameMessage& m);
/// Appends a FlushDeferred payload.
void writeMessage(std::string& out, const FlushDeferredMessage& m);
/// Appends a PartState payload.
void writeMessage(std::string& out, const PartStateMessage& m);
/// Appends a HumanoidState payload.
void writeMessage(std::string& out, const HumanoidStateMessage& m);
/// Appends an AssetTable payload.
void writeMessage(std::string& out, const AssetTableMessage& m);
/// Appends the payload of any message; an UnknownMessage writes only its kind byte.
void writeMessage(std::string& out, const Message& m, const InstanceIdFunction& idOf);

/// Size of a PartState payload.
inline constexpr std::size_t partStateSize = 1 + 4 + 12 * 4 + 6 * 4;
/// A PartState payload in a fixed buffer, so the per-frame upload can build, compare and keep
/// its messages without touching the heap.
using PartStateBytes = std::array<char, partStateSize>;
/// The PartState payload of `m`; the same bytes as writeMessage.
PartStateBytes encodePartState(const PartStateMessage& m) noexcept;

/// The payload as a view, for Socket::queue.
inline std::string_view view(const PartStateBytes& bytes) noexcept {
  return std::string_view(bytes.data(), bytes.size());
}

}  // namespace vorn::net
