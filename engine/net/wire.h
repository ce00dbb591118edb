// The game protocol's primitive and value encodings: writers that append to one message
// string and a bounds-checked reader over one received payload.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace vorn {
class Instance;
}

namespace vorn::net {

/// The first payload byte of every message. C: sent by the player, S: by the server.
/// "values" is a u32 count followed by that many tagged values.
enum class MessageKind : uint8_t {
  /// C→S: string player name, string join token.
  Hello = 1,
  /// S→C: u32 id, string service class name.
  BindService = 2,
  /// S→C: u32 id, u32 parent id, string class name, string Name,
  /// u32 n, n × (string property, value), u32 m, m × (string attribute, value),
  /// u32 k, k × string tag.
  Create = 3,
  /// S→C: u32 id, string property name, tagged value.
  SetProperty = 4,
  /// S→C: u32 id, string attribute name, tagged value.
  SetAttribute = 5,
  /// S→C: u32 id, u32 k, k × string tag (the complete list).
  SetTags = 6,
  /// S→C: u32 id, u32 parent id.
  Reparent = 7,
  /// S→C: u32 id.
  Destroy = 8,
  /// Both: u32 remote id, values.
  RemoteEvent = 9,
  /// Both: u32 call id, u32 remote function id, values.
  Invoke = 10,
  /// Both: u32 call id, u8 ok (non-zero is success), values.
  InvokeResult = 11,
  /// S→C: u32 id of this client's Player.
  LocalPlayer = 12,
  /// S→C: nothing.
  StartGame = 13,
  /// S→C: nothing.
  FlushDeferred = 14,
  /// C→S: u32 part id, 12 × f32 CFrame, 3 × f32 linear velocity, 3 × f32 angular velocity.
  PartState = 15,
  /// C→S: u32 Humanoid id, u8 HumanoidStateType value.
  HumanoidState = 16,
  /// S→C: string asset table JSON.
  AssetTable = 17,
};

/// Appends the kind byte that starts a message's payload.
inline void appendKind(std::string& out, MessageKind kind) {
  out.push_back(static_cast<char>(static_cast<uint8_t>(kind)));
}

/// The instance a network id names, or null.
using InstanceResolver = std::function<std::shared_ptr<Instance>(uint32_t)>;
/// The network id of an instance, or 0 when it has none.
using InstanceIdFunction = std::function<uint32_t(const Instance*)>;

/// Tables may nest this many levels inside one value; the next level is refused.
inline constexpr int maxTableDepth = 64;

/// Most elements one message may decode: every value (tables and the values inside them
/// included), table entry and message list entry counts one. Each costs a few dozen bytes
/// decoded from as little as one byte on the wire; past this the message is refused.
inline constexpr std::size_t maxMessageElements = std::size_t{1} << 21;

/// Decoded memory one message may take: this floor, or this many bytes per byte of the
/// message when that is more. Out-of-line payloads (strings, keypoints, tables, the slots of
/// lists and tables) count at their in-memory size, so a message of one-byte elements cannot
/// cost dozens of bytes per byte of the frame; past this the message is refused.
inline constexpr std::size_t decodedBytesFloor = std::size_t{16} << 20;
inline constexpr std::size_t decodedBytesPerWireByte = 16;

/// Error texts of the codec, shared with its callers and tests.
inline constexpr const char* truncatedText = "network message truncated";
inline constexpr const char* unknownTagText = "unknown value tag in network message";
inline constexpr const char* tooDeepText = "network message nests tables too deeply";
inline constexpr const char* tooDeepToWriteText = "tables nested too deeply for a network message";
inline constexpr const char* tooManyElementsText = "network message has too many elements";
inline constexpr const char* tooMuchMemoryText = "network message decodes to too much memory";

/// Appends the 4 little-endian bytes of `value`.
void writeU32(std::string& out, uint32_t value);
/// Appends the float's bit pattern as a u32.
void writeF32(std::string& out, float value);
/// Appends the double's bit pattern as two u32, low word first.
void writeF64(std::string& out, double value);
/// Appends the byte count (its low 32 bits) and the bytes.
void writeString(std::string& out, std::string_view text);

/// Context of the value encoder: the message being built and the id mapping.
struct ValueWriter {
  std::string& out;                   ///< the message, appended to
  const InstanceIdFunction& idOf;     ///< called for every non-null Instance
};

/// Appends the payload of `value`, not its tag. Throws std::runtime_error (tooDeepToWriteText)
/// for tables nested deeper than maxTableDepth, leaving `out` as it was.
void writeValue(const ValueWriter& writer, const Value& value);
/// Appends the payload of tag 19; same failure as writeValue.
void writeTable(const ValueWriter& writer, const std::shared_ptr<ValueTable>& table);
/// Appends one tag byte and the payload; same failure as writeValue.
void writeTaggedValue(const ValueWriter& writer, const Value& value);
/// Appends a value list (u32 count, tagged values); same failure as writeValue.
void writeValues(std::string& out, const std::vector<Value>& values,
                 const InstanceIdFunction& idOf);

/// Decimal text of a number used as a table key: truncated toward zero to 64 bits,
/// NaN gives "0" and values beyond the 64-bit range saturate at its ends.
std::string numberKeyText(double key);

/// A cursor over one received payload. Every read checks the bounds first and throws
/// std::runtime_error ("network message truncated") instead of reading past the end;
/// the position only moves forward. Bytes left at the end are ignored.
struct Reader {
  const char* data = nullptr;  ///< first payload byte, not owned
  std::size_t size = 0;        ///< payload size in bytes
  std::size_t position = 0;    ///< offset of the next unread byte
  std::size_t elements = 0;    ///< elements decoded so far (see maxMessageElements)
  std::size_t decodedBytes = 0;  ///< memory decoded so far (see decodedBytesFloor)

  /// A reader at the start of `payload`, which must outlive it.
  explicit Reader(std::string_view payload) noexcept
      : data(payload.data()), size(payload.size()) {}

  /// Bytes not read yet.
  std::size_t remaining() const noexcept { return position < size ? size - position : 0; }

  /// One byte.
  uint8_t readU8();
  /// A little-endian u32.
  uint32_t readU32();
  /// A u32 reinterpreted as a float.
  float readF32();
  /// Two u32, low word first, reinterpreted as a double.
  double readF64();
  /// A string, copied out of the payload; its bytes count against the decoded memory.
  std::string readString();
  /// A string as a view into the payload; valid while the payload lives. Allocates nothing.
  std::string_view readStringView();
  /// One tagged value. Unknown enum items and instances read as nil; a tag above 20 throws
  /// "unknown value tag in network message", tables nested deeper than maxTableDepth throw
  /// "network message nests tables too deeply", past the element budget it throws
  /// "network message has too many elements" and past the memory budget "network message
  /// decodes to too much memory". Nils at the end of a table's array part are not kept: a
  /// script table cannot hold them.
  Value readValue(const InstanceResolver& resolve);
  /// A value list; the count never reserves memory ahead of the bytes.
  std::vector<Value> readValues(const InstanceResolver& resolve);
  /// Counts one more element; past maxMessageElements throws tooManyElementsText.
  void countElement();
  /// Counts `bytes` more of decoded memory; past decodedBudget() throws tooMuchMemoryText.
  void charge(std::size_t bytes);
  /// Room in `list` for `adding` more elements, `later` more expected after them; new
  /// capacity is charged before it is allocated. A lying count reserves no more than the rest
  /// of the message could hold (each element takes at least minBytes on the wire) nor than
  /// the budget pays for; an honest one grows once, not by doubling.
  template <class T>
  void makeRoom(std::vector<T>& list, std::size_t adding, std::size_t later,
                std::size_t minBytes) {
    const std::size_t needed = list.size() + adding;
    if (needed <= list.capacity()) return;
    charge((needed - list.capacity()) * sizeof(T));
    const std::size_t affordable = (decodedBudget() - decodedBytes) / sizeof(T);
    const std::size_t extra = std::min({later, remaining() / minBytes, affordable});
    charge(extra * sizeof(T));
    list.reserve(needed + extra);
  }
  /// The decoded memory this message may take in all.
  std::size_t decodedBudget() const noexcept {
    return std::max(decodedBytesFloor, size * decodedBytesPerWireByte);
  }

 private:
  const char* take(std::size_t width);
  Value readValueAt(const InstanceResolver& resolve, int depth);
  void readTable(ValueTable& table, const InstanceResolver& resolve, int depth);
};

}  // namespace vorn::net
