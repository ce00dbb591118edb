/*
 * Turns each kind of game message into payload bytes and back. Decoding reads the kind byte
 * through a Reader, picks the matching variant alternative and fills its fields in the order in
 * which that kind's encoder appends them, so the two sides must change together. A caller that
 * passes the same Message again gets its strings and lists refilled in place. Encoders append to a
 * string that may already hold other bytes, and those that carry values run under a rollback
 * because writing a value can throw. PartState is built in a fixed buffer, which its encoder then
 * appends.
 */
#include "net/messages.h"

#include <bit>

#include "net/codec_detail.h"

namespace vorn::net {
namespace {

using detail::putU32;
using detail::restoringOnFailure;

// The variant's alternative index is the kind byte, so a decoded message's index names it.
static_assert(std::is_same_v<std::variant_alternative_t<3, Message>, CreateMessage>);
// Together with the check at index 3 this catches an alternative added or removed before position
// 17. Two neighbours swapped elsewhere, such as 5 and 6, would still pass.
static_assert(std::is_same_v<std::variant_alternative_t<17, Message>, AssetTableMessage>);

// The count goes first, then a name and a tagged value per pair, which is the order
// readNamedValues expects. An empty list is just the four count bytes.
void writeNamedValues(std::string& out, const NamedValues& pairs, const ValueWriter& writer) {
  writeU32(out, static_cast<uint32_t>(pairs.size()));
  for (const auto& [name, value] : pairs) {
    writeString(out, name);
    writeTaggedValue(writer, value);
  }
}

// Mirrored by readStrings: a u32 count, then each string with its own length.
void writeStrings(std::string& out, const std::vector<std::string>& strings) {
  writeU32(out, static_cast<uint32_t>(strings.size()));
  for (const auto& s : strings) writeString(out, s);
}

// Elements already in a list are overwritten in place so a reused message keeps its memory;
// growth is paid for from the message's memory budget.
void readNamedValues(Reader& r, const InstanceResolver& resolve, NamedValues& pairs) {
  // No memory is set aside here on the strength of the count alone; the loop reads each element
  // first and makes room only when it needs a new slot.
  const uint32_t count = r.readU32();
  std::size_t used = 0;
  for (uint32_t i = 0; i < count; ++i, ++used) {
    r.countElement();
    const std::string_view name = r.readStringView();
    // The name is charged before it is copied, whether it lands in an old slot or a new one.
    r.charge(name.size());
    // The value is decoded in full before its slot is touched. A throw here leaves this pair's old
    // contents in place, though the pairs before it are already overwritten.
    Value value = r.readValue(resolve);
    if (used < pairs.size()) {
      pairs[used].first.assign(name);
      pairs[used].second = std::move(value);
    } else {
      // `count - i - 1` is the number of pairs still to come: with count 3 and i 0 it is 2, which
      // at 5 bytes or more each need at least 10 further bytes. It cannot wrap, because i stays
      // below count.
      r.makeRoom(pairs, 1, count - i - 1, 5);  // name length + tag
      pairs.emplace_back(std::string(name), std::move(value));
    }
  }
  // Cuts off what a longer reused list still holds: with 5 old pairs and a count of 2, `used` ends
  // at 2 and the last 3 go. A count of 0 empties the list.
  pairs.resize(used);
}

void readStrings(Reader& r, std::vector<std::string>& strings) {
  const uint32_t count = r.readU32();
  std::size_t used = 0;
  for (uint32_t i = 0; i < count; ++i, ++used) {
    r.countElement();
    const std::string_view text = r.readStringView();
    r.charge(text.size());
    if (used < strings.size()) {
      strings[used].assign(text);
    } else {
      // 4 is the least a string can take: its length field with no characters after it.
      r.makeRoom(strings, 1, count - i - 1, 4);
      strings.emplace_back(text);
    }
  }
  // Drops surplus strings from the reused list, as in readNamedValues.
  strings.resize(used);
}

void readValues(Reader& r, const InstanceResolver& resolve, std::vector<Value>& values) {
  const uint32_t count = r.readU32();
  std::size_t used = 0;
  for (uint32_t i = 0; i < count; ++i, ++used) {
    Value value = r.readValue(resolve);
    if (used < values.size()) {
      values[used] = std::move(value);
    } else {
      // The smallest value is a lone tag byte, hence 1 as the minimum size of each value still to
      // come.
      r.makeRoom(values, 1, count - i - 1, 1);
      values.push_back(std::move(value));
    }
  }
  values.resize(used);
}

// The message of type T in `into`, kept when it already holds one.
template <class T>
T& reuse(Message& into) {
  // A kept message still has its old contents, so each case of decodeMessage must assign every
  // field of its struct; one left out would carry over from the previous message. Switching to
  // another type destroys the old message and its memory with it.
  if (T* held = std::get_if<T>(&into)) return *held;
  return into.emplace<T>();
}

// Runs one encoder; on failure the message is cut back to where it stood.
// The kinds whose encoders need the id mapping.
template <class T>
constexpr bool carriesValues =
    std::is_same_v<T, CreateMessage> || std::is_same_v<T, SetPropertyMessage> ||
    std::is_same_v<T, SetAttributeMessage> || std::is_same_v<T, RemoteEventMessage> ||
    std::is_same_v<T, InvokeMessage> || std::is_same_v<T, InvokeResultMessage>;

}  // namespace

// Decodes into a fresh Message, so there is no old memory to reuse, and after a throw the caller
// has no half-filled result.
Message decodeMessage(std::string_view payload, const InstanceResolver& resolve) {
  Message m;
  decodeMessage(payload, resolve, m);
  return m;
}

// Each read moves the Reader forward, so the statements of a case are the wire layout: swapping
// two of them changes the format.
void decodeMessage(std::string_view payload, const InstanceResolver& resolve, Message& into) {
  Reader r(payload);
  const uint8_t kind = r.readU8();
  switch (kind) {
    case static_cast<uint8_t>(MessageKind::Hello): {
      auto& m = reuse<HelloMessage>(into);
      // Assigning into the kept string lets it use the capacity it already has.
      m.playerName.assign(r.readStringView());
      m.joinToken.assign(r.readStringView());
      return;
    }
    case static_cast<uint8_t>(MessageKind::BindService): {
      auto& m = reuse<BindServiceMessage>(into);
      m.id = r.readU32();
      m.className.assign(r.readStringView());
      return;
    }
    case static_cast<uint8_t>(MessageKind::Create): {
      auto& m = reuse<CreateMessage>(into);
      m.id = r.readU32();
      m.parentId = r.readU32();
      m.className.assign(r.readStringView());
      m.name.assign(r.readStringView());
      // Each of the three lists carries its own count, and only the order of these calls tells
      // them apart.
      readNamedValues(r, resolve, m.properties);
      readNamedValues(r, resolve, m.attributes);
      readStrings(r, m.tags);
      return;
    }
    case static_cast<uint8_t>(MessageKind::SetProperty): {
      auto& m = reuse<SetPropertyMessage>(into);
      m.id = r.readU32();
      m.property.assign(r.readStringView());
      m.value = r.readValue(resolve);
      return;
    }
    case static_cast<uint8_t>(MessageKind::SetAttribute): {
      auto& m = reuse<SetAttributeMessage>(into);
      m.id = r.readU32();
      m.attribute.assign(r.readStringView());
      m.value = r.readValue(resolve);
      return;
    }
    case static_cast<uint8_t>(MessageKind::SetTags): {
      auto& m = reuse<SetTagsMessage>(into);
      m.id = r.readU32();
      readStrings(r, m.tags);
      return;
    }
    case static_cast<uint8_t>(MessageKind::Reparent): {
      auto& m = reuse<ReparentMessage>(into);
      m.id = r.readU32();
      m.parentId = r.readU32();
      return;
    }
    case static_cast<uint8_t>(MessageKind::Destroy):
      // The right side of an assignment is evaluated first, so the id is read before `into` can
      // change its type.
      reuse<DestroyMessage>(into).id = r.readU32();
      return;
    case static_cast<uint8_t>(MessageKind::RemoteEvent): {
      auto& m = reuse<RemoteEventMessage>(into);
      m.remoteId = r.readU32();
      readValues(r, resolve, m.args);
      return;
    }
    case static_cast<uint8_t>(MessageKind::Invoke): {
      auto& m = reuse<InvokeMessage>(into);
      m.callId = r.readU32();
      m.remoteId = r.readU32();
      readValues(r, resolve, m.args);
      return;
    }
    case static_cast<uint8_t>(MessageKind::InvokeResult): {
      auto& m = reuse<InvokeResultMessage>(into);
      m.callId = r.readU32();
      // Any nonzero byte counts as true; the encoder writes 1 or 0.
      m.ok = r.readU8() != 0;
      readValues(r, resolve, m.values);
      return;
    }
    case static_cast<uint8_t>(MessageKind::LocalPlayer):
      reuse<LocalPlayerMessage>(into).id = r.readU32();
      return;
    case static_cast<uint8_t>(MessageKind::StartGame):
      // This kind has no fields, so the call only makes `into` hold the right alternative.
      reuse<StartGameMessage>(into);
      return;
    case static_cast<uint8_t>(MessageKind::FlushDeferred):
      reuse<FlushDeferredMessage>(into);
      return;
    case static_cast<uint8_t>(MessageKind::PartState): {
      auto& m = reuse<PartStateMessage>(into);
      m.id = r.readU32();
      // The position comes first, then nine rotation numbers, in the order components() gives them
      // to encodePartState. Reading them into an array fixes that order; reads placed directly in
      // the constructor's argument list could run in any order.
      float c[12];
      for (float& f : c) f = r.readF32();
      m.cframe = CFrame(Vector3(c[0], c[1], c[2]), c[3], c[4], c[5], c[6], c[7], c[8], c[9],
                        c[10], c[11]);
      m.linearVelocity.x = r.readF32();
      m.linearVelocity.y = r.readF32();
      m.linearVelocity.z = r.readF32();
      m.angularVelocity.x = r.readF32();
      m.angularVelocity.y = r.readF32();
      m.angularVelocity.z = r.readF32();
      return;
    }
    case static_cast<uint8_t>(MessageKind::HumanoidState): {
      auto& m = reuse<HumanoidStateMessage>(into);
      m.id = r.readU32();
      m.state = r.readU8();
      return;
    }
    case static_cast<uint8_t>(MessageKind::AssetTable):
      reuse<AssetTableMessage>(into).json.assign(r.readStringView());
      return;
    default:
      // A kind without a case above does not throw: the caller gets the kind byte and can decide
      // what to do with it.
      reuse<UnknownMessage>(into).kind = kind;
      return;
  }
}

void writeMessage(std::string& out, const HelloMessage& m) {
  appendKind(out, MessageKind::Hello);
  writeString(out, m.playerName);
  writeString(out, m.joinToken);
}

void writeMessage(std::string& out, const BindServiceMessage& m) {
  appendKind(out, MessageKind::BindService);
  writeU32(out, m.id);
  writeString(out, m.className);
}

void writeMessage(std::string& out, const CreateMessage& m, const InstanceIdFunction& idOf) {
  // The rollback covers the kind byte too. If the last attribute cannot be written, everything
  // appended since entry goes, while bytes that were in `out` before stay.
  restoringOnFailure(out, [&] {
    const ValueWriter writer{out, idOf};
    appendKind(out, MessageKind::Create);
    writeU32(out, m.id);
    writeU32(out, m.parentId);
    writeString(out, m.className);
    writeString(out, m.name);
    writeNamedValues(out, m.properties, writer);
    writeNamedValues(out, m.attributes, writer);
    writeStrings(out, m.tags);
  });
}

void writeMessage(std::string& out, const SetPropertyMessage& m,
                  const InstanceIdFunction& idOf) {
  restoringOnFailure(out, [&] {
    appendKind(out, MessageKind::SetProperty);
    writeU32(out, m.id);
    writeString(out, m.property);
    writeTaggedValue(ValueWriter{out, idOf}, m.value);
  });
}

void writeMessage(std::string& out, const SetAttributeMessage& m,
                  const InstanceIdFunction& idOf) {
  restoringOnFailure(out, [&] {
    appendKind(out, MessageKind::SetAttribute);
    writeU32(out, m.id);
    writeString(out, m.attribute);
    writeTaggedValue(ValueWriter{out, idOf}, m.value);
  });
}

void writeMessage(std::string& out, const SetTagsMessage& m) {
  appendKind(out, MessageKind::SetTags);
  writeU32(out, m.id);
  writeStrings(out, m.tags);
}

void writeMessage(std::string& out, const ReparentMessage& m) {
  appendKind(out, MessageKind::Reparent);
  writeU32(out, m.id);
  writeU32(out, m.parentId);
}

void writeMessage(std::string& out, const DestroyMessage& m) {
  appendKind(out, MessageKind::Destroy);
  writeU32(out, m.id);
}

void writeMessage(std::string& out, const RemoteEventMessage& m,
                  const InstanceIdFunction& idOf) {
  restoringOnFailure(out, [&] {
    appendKind(out, MessageKind::RemoteEvent);
    writeU32(out, m.remoteId);
    // Has to match readValues, which expects a u32 count and then the values.
    writeValues(out, m.args, idOf);
  });
}

void writeMessage(std::string& out, const InvokeMessage& m, const InstanceIdFunction& idOf) {
  restoringOnFailure(out, [&] {
    appendKind(out, MessageKind::Invoke);
    writeU32(out, m.callId);
    writeU32(out, m.remoteId);
    writeValues(out, m.args, idOf);
  });
}

void writeMessage(std::string& out, const InvokeResultMessage& m,
                  const InstanceIdFunction& idOf) {
  restoringOnFailure(out, [&] {
    appendKind(out, MessageKind::InvokeResult);
    writeU32(out, m.callId);
    out.push_back(m.ok ? 1 : 0);
    writeValues(out, m.values, idOf);
  });
}

void writeMessage(std::string& out, const LocalPlayerMessage& m) {
  appendKind(out, MessageKind::LocalPlayer);
  writeU32(out, m.id);
}

void writeMessage(std::string& out, const StartGameMessage&) {
  appendKind(out, MessageKind::StartGame);
}

void writeMessage(std::string& out, const FlushDeferredMessage&) {
  appendKind(out, MessageKind::FlushDeferred);
}

void writeMessage(std::string& out, const PartStateMessage& m) {
  // Going through encodePartState keeps the appended payload and the fixed-buffer form identical.
  const PartStateBytes bytes = encodePartState(m);
  out.append(bytes.data(), bytes.size());
}

void writeMessage(std::string& out, const HumanoidStateMessage& m) {
  appendKind(out, MessageKind::HumanoidState);
  writeU32(out, m.id);
  out.push_back(static_cast<char>(m.state));
}

void writeMessage(std::string& out, const AssetTableMessage& m) {
  appendKind(out, MessageKind::AssetTable);
  writeString(out, m.json);
}

void writeMessage(std::string& out, const Message& m, const InstanceIdFunction& idOf) {
  std::visit(
      [&](const auto& message) {
        using T = std::decay_t<decltype(message)>;
        // The fields of an unknown message were not kept, so writing it again yields a single byte
        // even if the received payload was longer.
        if constexpr (std::is_same_v<T, UnknownMessage>) {
          out.push_back(static_cast<char>(message.kind));
        } else if constexpr (carriesValues<T>) {
          // Each type listed in carriesValues needs its own three-argument overload. Without one,
          // the argument would convert back to Message and this function would call itself without
          // end.
          writeMessage(out, message, idOf);
        } else {
          // A type that needs `idOf` but is missing from carriesValues ends up here and fails to
          // compile, since no two-argument overload accepts it.
          writeMessage(out, message);
        }
      },
      m);
}

// Fills 77 bytes: the kind at 0, the id at 1 to 4 and 18 floats from 5 on.
PartStateBytes encodePartState(const PartStateMessage& m) noexcept {
  PartStateBytes bytes;
  bytes[0] = static_cast<char>(static_cast<uint8_t>(MessageKind::PartState));
  putU32(bytes.data() + 1, m.id);
  float floats[18];
  // This supplies entries 0 to 11; the velocities follow at 12 to 17, in the order decodeMessage
  // reads them.
  m.cframe.components(floats);
  floats[12] = m.linearVelocity.x;
  floats[13] = m.linearVelocity.y;
  floats[14] = m.linearVelocity.z;
  floats[15] = m.angularVelocity.x;
  floats[16] = m.angularVelocity.y;
  floats[17] = m.angularVelocity.z;
  // bit_cast hands over the exact bits of each float, with no numeric conversion. Float i starts
  // at 5 + 4 * i, so the last one, 17, fills bytes 73 to 76 and ends the buffer.
  for (int i = 0; i < 18; ++i) putU32(bytes.data() + 5 + i * 4, std::bit_cast<uint32_t>(floats[i]));
  return bytes;
}

}  // namespace vorn::net
