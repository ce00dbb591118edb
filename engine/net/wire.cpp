/*
 * Turns Values into bytes and back. A value is normally one kind byte followed by a payload whose
 * layout depends on the kind, and tables nest by recursion with a depth limit on both sides. The
 * write functions append to the caller's string, running inside restoringOnFailure where a table
 * may throw midway. The Reader steps through a byte range with take, which checks bounds, and
 * counts elements and decoded bytes against limits as it builds values; bad input raises an
 * exception. The order of writes in writeValueAt and of reads in readValueAt is the format, so the
 * two must change together.
 */
#include "net/wire.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "enums/enum_registry.h"
#include "net/codec_detail.h"

namespace vorn::net {
namespace {

using detail::getU32;
using detail::putU32;
using detail::restoringOnFailure;

// Float-based payloads are gathered into one stack buffer so each value costs one append.
template <std::size_t N>
void appendFloats(std::string& out, const float (&values)[N]) {
  char buffer[N * 4];
  // The bit pattern is copied, not converted, so NaN payloads and negative zero survive the trip.
  for (std::size_t i = 0; i < N; ++i) putU32(buffer + i * 4, std::bit_cast<uint32_t>(values[i]));
  out.append(buffer, sizeof buffer);
}

void appendTag(std::string& out, ValueKind kind) {
  out.push_back(static_cast<char>(static_cast<uint8_t>(kind)));
}

// Declared ahead because tables and values write each other recursively.
void writeValueAt(const ValueWriter& w, const Value& value, int depth);

// Layout: array count, then a tag and payload for each element; named count, then key, tag and
// payload for each entry. Reader::readTable expects the same order.
void writeTableAt(const ValueWriter& w, const ValueTable& table, int depth) {
  // The outermost table has depth 0, so maxTableDepth levels fit, the same number the reader
  // accepts. This also ends the recursion for a table that contains itself.
  if (depth >= maxTableDepth) throw std::runtime_error(tooDeepToWriteText);
  writeU32(w.out, static_cast<uint32_t>(table.array.size()));
  for (const Value& element : table.array) {
    appendTag(w.out, element.kind());
    writeValueAt(w, element, depth + 1);
  }
  writeU32(w.out, static_cast<uint32_t>(table.named.size()));
  for (const auto& [key, element] : table.named) {
    writeString(w.out, key);
    appendTag(w.out, element.kind());
    writeValueAt(w, element, depth + 1);
  }
}

// Writes the payload without the kind byte; callers that need the tag append it first.
void writeValueAt(const ValueWriter& w, const Value& value, int depth) {
  std::string& out = w.out;
  switch (value.kind()) {
    case ValueKind::Nil:
    // Nothing follows the tag for these two, and the reader turns both into nil.
    case ValueKind::Function:
      return;
    case ValueKind::Boolean:
      out.push_back(value.as<ValueKind::Boolean>() ? 1 : 0);
      return;
    case ValueKind::Number:
      writeF64(out, value.as<ValueKind::Number>());
      return;
    case ValueKind::String:
      writeString(out, value.as<ValueKind::String>());
      return;
    case ValueKind::Vector2: {
      const auto& v = value.as<ValueKind::Vector2>();
      appendFloats(out, {v.x, v.y});
      return;
    }
    case ValueKind::Vector3: {
      const auto& v = value.as<ValueKind::Vector3>();
      appendFloats(out, {v.x, v.y, v.z});
      return;
    }
    case ValueKind::Vector3int16: {
      const auto& v = value.as<ValueKind::Vector3int16>();
      // Going through uint16_t prevents sign extension: x = -1 and y = 2 pack to 0x0002FFFF, while
      // a directly widened -1 would set all 32 bits and wipe out y.
      writeU32(out, static_cast<uint32_t>(static_cast<uint16_t>(v.x)) |
                        static_cast<uint32_t>(static_cast<uint16_t>(v.y)) << 16);
      writeU32(out, static_cast<uint16_t>(v.z));
      return;
    }
    case ValueKind::CFrame: {
      float c[12];
      // The reader takes the first three floats as the position and passes the other nine to the
      // CFrame constructor in the same order.
      value.as<ValueKind::CFrame>().components(c);
      appendFloats(out, c);
      return;
    }
    case ValueKind::Color3: {
      const auto& v = value.as<ValueKind::Color3>();
      appendFloats(out, {v.r, v.g, v.b});
      return;
    }
    case ValueKind::UDim: {
      const auto& v = value.as<ValueKind::UDim>();
      writeF32(out, v.scale);
      // A negative offset travels as its two's complement bits, -1 as 0xFFFFFFFF, and the reader
      // casts it back.
      writeU32(out, static_cast<uint32_t>(v.offset));
      return;
    }
    case ValueKind::UDim2: {
      const auto& v = value.as<ValueKind::UDim2>();
      writeF32(out, v.x.scale);
      writeU32(out, static_cast<uint32_t>(v.x.offset));
      writeF32(out, v.y.scale);
      writeU32(out, static_cast<uint32_t>(v.y.offset));
      return;
    }
    case ValueKind::Rect: {
      const auto& v = value.as<ValueKind::Rect>();
      appendFloats(out, {v.min.x, v.min.y, v.max.x, v.max.y});
      return;
    }
    case ValueKind::NumberRange: {
      const auto& v = value.as<ValueKind::NumberRange>();
      appendFloats(out, {v.min, v.max});
      return;
    }
    case ValueKind::NumberSequence: {
      const auto& keypoints = value.as<ValueKind::NumberSequence>().keypoints;
      writeU32(out, static_cast<uint32_t>(keypoints.size()));
      for (const auto& k : keypoints) appendFloats(out, {k.time, k.value, k.envelope});
      return;
    }
    case ValueKind::ColorSequence: {
      const auto& keypoints = value.as<ValueKind::ColorSequence>().keypoints;
      writeU32(out, static_cast<uint32_t>(keypoints.size()));
      for (const auto& k : keypoints) appendFloats(out, {k.time, k.value.r, k.value.g, k.value.b});
      return;
    }
    case ValueKind::PhysicalProperties: {
      const auto& v = value.as<ValueKind::PhysicalProperties>();
      appendFloats(out, {v.density, v.friction, v.elasticity, v.frictionWeight,
                         v.elasticityWeight});
      return;
    }
    case ValueKind::BrickColor:
      writeU32(out, static_cast<uint32_t>(value.as<ValueKind::BrickColor>().number));
      return;
    case ValueKind::EnumItem: {
      const EnumItemDesc* item = value.as<ValueKind::EnumItem>();
      // An item is sent as its type's name and its number, since a pointer would mean nothing to
      // the receiver, which looks the item up in its own registry.
      writeString(out, item->enumType ? std::string_view(item->enumType->name) : std::string_view());
      writeU32(out, static_cast<uint32_t>(item->value));
      return;
    }
    case ValueKind::Instance: {
      const auto& instance = value.as<ValueKind::Instance>();
      // Id 0 stands for no instance, and the reader turns it into nil without calling its
      // resolver.
      writeU32(out, instance ? w.idOf(instance.get()) : 0);
      return;
    }
    case ValueKind::Table:
      // The depth is passed on unchanged; writeTableAt adds one for the elements.
      writeTableAt(w, *value.as<ValueKind::Table>(), depth);
      return;
  }
}

// Being noreturn lets readValueAt end in a call to it without returning a value.
[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// A decoded table: the payload and its shared count in one block.
constexpr std::size_t tableBytes = sizeof(ValueTable) + 2 * sizeof(void*);

}  // namespace

void writeU32(std::string& out, uint32_t value) {
  char buffer[4];
  putU32(buffer, value);
  out.append(buffer, 4);
}

void writeF32(std::string& out, float value) { writeU32(out, std::bit_cast<uint32_t>(value)); }

// The low word goes first: 1.0, whose bits are 0x3FF0000000000000, is written as the word 0 and
// then 0x3FF00000. readF64 relies on this order.
void writeF64(std::string& out, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  char buffer[8];
  putU32(buffer, static_cast<uint32_t>(bits));
  putU32(buffer + 4, static_cast<uint32_t>(bits >> 32));
  out.append(buffer, 8);
}

// The length counts bytes and no terminator is written, so text may contain zero bytes.
void writeString(std::string& out, std::string_view text) {
  writeU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Leaves out the kind byte, so the receiver must know the kind by other means; Reader::readValue
// cannot read this form, as it expects a tag.
void writeValue(const ValueWriter& writer, const Value& value) {
  restoringOnFailure(writer.out, [&] { writeValueAt(writer, value, 0); });
}

void writeTable(const ValueWriter& writer, const std::shared_ptr<ValueTable>& table) {
  restoringOnFailure(writer.out, [&] {
    if (table) {
      writeTableAt(writer, *table, 0);
    } else {
      // A null table is written as two zero counts, the same bytes as an empty one.
      writeU32(writer.out, 0);
      writeU32(writer.out, 0);
    }
  });
}

void writeTaggedValue(const ValueWriter& writer, const Value& value) {
  restoringOnFailure(writer.out, [&] {
    appendTag(writer.out, value.kind());
    writeValueAt(writer, value, 0);
  });
}

void writeValues(std::string& out, const std::vector<Value>& values,
                 const InstanceIdFunction& idOf) {
  // The count and all values share one guard, so a failure at a late value concerns the whole
  // list, not just that value.
  restoringOnFailure(out, [&] {
    const ValueWriter writer{out, idOf};
    writeU32(out, static_cast<uint32_t>(values.size()));
    for (const Value& value : values) {
      appendTag(out, value.kind());
      writeValueAt(writer, value, 0);
    }
  });
}

// Drops the fraction toward zero and clamps to the int64_t range: 2.9 gives "2", -2.9 gives "-2",
// 1e300 gives "9223372036854775807" and NaN gives "0". The range tests come before the cast
// because converting a double that does not fit is undefined behaviour.
std::string numberKeyText(double key) {
  int64_t whole = 0;
  if (std::isnan(key)) {
    whole = 0;
  } else if (key >= 9223372036854775808.0) {
    // The bound is 2^63, one more than the largest int64_t, hence >= here; -2^63 itself fits,
    // hence the plain < in the lower test.
    whole = std::numeric_limits<int64_t>::max();
  } else if (key < -9223372036854775808.0) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(key);
  }
  return std::to_string(whole);
}

// -- Reader -------------------------------------------------------------------------------

const char* Reader::take(std::size_t width) {
  // The fields are public, so a position past the end must not wrap the subtraction.
  if (position > size || width > size - position) fail(truncatedText);
  // Points into the message itself; nothing is copied, so the result lives only as long as the
  // input bytes.
  const char* p = data + position;
  position += width;
  return p;
}

uint8_t Reader::readU8() { return static_cast<uint8_t>(*take(1)); }

uint32_t Reader::readU32() { return getU32(take(4)); }

float Reader::readF32() { return std::bit_cast<float>(readU32()); }

double Reader::readF64() {
  // Two statements fix the order of the reads; as operands of one expression they could be
  // evaluated in either order.
  const uint64_t low = readU32();
  const uint64_t high = readU32();
  return std::bit_cast<double>(low | high << 32);
}

// The view refers to the message and is not charged to the memory budget. A length beyond the
// remaining bytes throws in take before anything is allocated.
std::string_view Reader::readStringView() {
  const uint32_t length = readU32();
  return std::string_view(take(length), length);
}

std::string Reader::readString() {
  const std::string_view text = readStringView();
  // Charged before the copy is made, so an over-budget string is refused without allocating it.
  charge(text.size());
  return std::string(text);
}

Value Reader::readValue(const InstanceResolver& resolve) { return readValueAt(resolve, 0); }

std::vector<Value> Reader::readValues(const InstanceResolver& resolve) {
  const uint32_t count = readU32();
  std::vector<Value> values;
  for (uint32_t i = 0; i < count; ++i) {
    Value value = readValueAt(resolve, 0);
    // The count from the message is not used to reserve up front; room is requested only after a
    // value has really been decoded. The last argument is the fewest bytes a further value can
    // take, here the lone tag of a nil.
    makeRoom(values, 1, count - i - 1, 1);
    values.push_back(std::move(value));
  }
  return values;
}

void Reader::countElement() {
  // Exactly maxMessageElements passes and the next one throws. The counter belongs to the Reader,
  // so it runs on across successive reads.
  if (++elements > maxMessageElements) fail(tooManyElementsText);
}

void Reader::charge(std::size_t bytes) {
  const std::size_t budget = decodedBudget();
  // Comparing with what is left avoids a sum that could overflow. It needs decodedBytes to stay
  // within the budget: with 900 of 1000 used, 100 more passes and 101 throws.
  if (bytes > budget - decodedBytes) fail(tooMuchMemoryText);
  decodedBytes += bytes;
}

// Fills the caller's table in the order writeTableAt uses; if an exception comes midway, the
// entries read so far remain in it.
void Reader::readTable(ValueTable& table, const InstanceResolver& resolve, int depth) {
  const uint32_t arrayCount = readU32();
  // Nils read but not stored yet: only a later element makes them slots, so nils at the end
  // cost nothing (a script table could not hold them anyway).
  std::size_t nils = 0;
  for (uint32_t i = 0; i < arrayCount; ++i) {
    countElement();
    Value element = readValueAt(resolve, depth + 1);
    if (element.isNil()) {
      ++nils;
      continue;
    }
    makeRoom(table.array, nils + 1, arrayCount - i - 1, 1);
    // Turns the pending nils into real slots so the element keeps its index. For nil, nil, 7, nil
    // the 7 lands in the third slot after two nils, and the last nil is never stored, leaving a
    // size of 3.
    table.array.resize(table.array.size() + nils);
    nils = 0;
    table.array.push_back(std::move(element));
  }
  // Room reserved for nils that turned out to end the array is given back.
  if (table.array.capacity() > 2 * table.array.size()) table.array.shrink_to_fit();
  const uint32_t namedCount = readU32();
  for (uint32_t i = 0; i < namedCount; ++i) {
    countElement();
    std::string key = readString();
    Value element = readValueAt(resolve, depth + 1);
    makeRoom(table.named, 1, namedCount - i - 1, 5);  // key length + tag
    // Entries are appended in message order; a repeated key is kept as a second entry, not merged.
    table.named.emplace_back(std::move(key), std::move(element));
  }
}

Value Reader::readValueAt(const InstanceResolver& resolve, int depth) {
  countElement();
  const uint8_t tag = readU8();
  // Checked before the cast, so the switch sees only numbers below valueKindCount.
  if (tag >= valueKindCount) fail(unknownTagText);
  switch (static_cast<ValueKind>(tag)) {
    case ValueKind::Nil:
    case ValueKind::Function:
      return Value();
    case ValueKind::Boolean:
      // Any non-zero byte counts as true, though the writer sends only 0 or 1.
      return Value(readU8() != 0);
    case ValueKind::Number:
      return Value(readF64());
    case ValueKind::String:
      return Value(readString());  // charged by readString
    case ValueKind::Vector2: {
      // Fields are filled one statement at a time because the reads must follow wire order, which
      // constructor arguments in parentheses would not guarantee.
      Vector2 v;
      v.x = readF32();
      v.y = readF32();
      return Value(v);
    }
    case ValueKind::Vector3: {
      Vector3 v;
      v.x = readF32();
      v.y = readF32();
      v.z = readF32();
      return Value(v);
    }
    case ValueKind::Vector3int16: {
      const uint32_t xy = readU32();
      const uint32_t z = readU32();
      Vector3int16 v;
      // Undoes the writer's packing: 0x0002FFFF gives x = -1 from the low half and y = 2 from the
      // high half.
      v.x = static_cast<int16_t>(static_cast<uint16_t>(xy));
      v.y = static_cast<int16_t>(static_cast<uint16_t>(xy >> 16));
      v.z = static_cast<int16_t>(static_cast<uint16_t>(z));
      return Value(v);
    }
    case ValueKind::CFrame: {
      float c[12];
      for (float& f : c) f = readF32();
      return Value(CFrame(Vector3(c[0], c[1], c[2]), c[3], c[4], c[5], c[6], c[7], c[8], c[9],
                          c[10], c[11]));
    }
    case ValueKind::Color3: {
      Color3 v;
      v.r = readF32();
      v.g = readF32();
      v.b = readF32();
      return Value(v);
    }
    case ValueKind::UDim: {
      UDim v;
      v.scale = readF32();
      v.offset = static_cast<int32_t>(readU32());
      return Value(v);
    }
    case ValueKind::UDim2: {
      UDim2 v;
      v.x.scale = readF32();
      v.x.offset = static_cast<int32_t>(readU32());
      v.y.scale = readF32();
      v.y.offset = static_cast<int32_t>(readU32());
      return Value(v);
    }
    case ValueKind::Rect: {
      Rect v;
      v.min.x = readF32();
      v.min.y = readF32();
      v.max.x = readF32();
      v.max.y = readF32();
      return Value(v);
    }
    case ValueKind::NumberRange: {
      NumberRange v;
      v.min = readF32();
      v.max = readF32();
      return Value(v);
    }
    case ValueKind::NumberSequence: {
      const uint32_t count = readU32();
      NumberSequence v;
      for (uint32_t i = 0; i < count; ++i) {
        NumberSequenceKeypoint k;
        k.time = readF32();
        k.value = readF32();
        k.envelope = readF32();
        // 12 is the wire size of one keypoint, three floats of four bytes.
        makeRoom(v.keypoints, 1, count - i - 1, 12);
        v.keypoints.push_back(k);
      }
      return Value(std::move(v));
    }
    case ValueKind::ColorSequence: {
      const uint32_t count = readU32();
      ColorSequence v;
      for (uint32_t i = 0; i < count; ++i) {
        ColorSequenceKeypoint k;
        k.time = readF32();
        k.value.r = readF32();
        k.value.g = readF32();
        k.value.b = readF32();
        // 16 bytes per keypoint here: the time and three colour floats.
        makeRoom(v.keypoints, 1, count - i - 1, 16);
        v.keypoints.push_back(k);
      }
      return Value(std::move(v));
    }
    case ValueKind::PhysicalProperties: {
      PhysicalProperties v;
      v.density = readF32();
      v.friction = readF32();
      v.elasticity = readF32();
      v.frictionWeight = readF32();
      v.elasticityWeight = readF32();
      return Value(v);
    }
    case ValueKind::BrickColor: {
      BrickColor v;
      v.number = static_cast<int32_t>(readU32());
      return Value(v);
    }
    case ValueKind::EnumItem: {
      // Both fields are consumed before the lookup so the rest of the message stays aligned.
      const std::string_view typeName = readStringView();
      const auto itemValue = static_cast<int32_t>(readU32());
      const EnumDesc* type = findEnum(typeName);
      // An unknown type name yields a null item instead of an error, so the rest of the message
      // can still be decoded.
      return Value(type ? type->itemByValue(itemValue) : nullptr);
    }
    case ValueKind::Instance: {
      const uint32_t id = readU32();
      if (id == 0) return Value();
      return Value(resolve(id));
    }
    case ValueKind::Table: {
      // Tested before allocating or recursing, so nesting in the input cannot drive the call stack
      // deeper than the limit.
      if (depth >= maxTableDepth) fail(tooDeepText);
      charge(tableBytes);
      auto table = std::make_shared<ValueTable>();
      readTable(*table, resolve, depth);
      return Value(std::move(table));
    }
  }
  // Reached only if a tag below valueKindCount has no case above.
  fail(unknownTagText);
}

}  // namespace vorn::net
