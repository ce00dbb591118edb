/*
 * Pins the binary form of values to hand-written hex, then runs the same bytes through a Reader
 * and encodes the result again. The rows hold hex as text, which the support header turns into
 * bytes, and its IdMap stands in for the instance-to-id mapping in both directions. Several tests
 * loop over rows under a SCOPED_TRACE label, so a failure names its row. Others cover malformed
 * payloads, nesting depth, decoded memory and the text form of number keys. A Reader carries its
 * position and decoded byte count with it, so a new one is built for each payload, while IdMap
 * counters keep adding up within a test and make those checks depend on call order.
 */
#include "net/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "wire_test_support.h"

namespace vorn::net {
namespace {

using test::bytes;
using test::hex;
using test::IdMap;

// The named part is a list of pairs, not a map, so a test controls the order of its entries as
// they go onto the wire.
std::shared_ptr<ValueTable> table(std::vector<Value> array,
                                  std::vector<std::pair<std::string, Value>> named = {}) {
  auto t = std::make_shared<ValueTable>();
  t->array = std::move(array);
  t->named = std::move(named);
  return t;
}

// A chain of `depth` tables, each the only element of the one around it.
Value nestedTables(int depth) {
  // The innermost element is a boolean, not a table, so the result holds exactly `depth` tables: 0
  // gives plain true, 2 gives a table in a table around true.
  Value inner(true);
  for (int i = 0; i < depth; ++i) inner = Value(table({inner}));
  return inner;
}

// Gives one tag byte and its payload, with no list count in front, which is the form
// Reader::readValue takes. Encoding an instance also raises ids.idCalls.
std::string encodeTagged(const Value& value, IdMap& ids) {
  std::string out;
  const InstanceIdFunction idOf = ids.idOf();
  writeTaggedValue(ValueWriter{out, idOf}, value);
  return out;
}

// -- Every kind against its bytes --------------------------------------------------------

struct KindCase {
  const char* name;
  Value value;
  const char* wire;  // tag byte and payload
};

// Goes round twice: value to bytes, bytes to value, and that value to bytes again. The first
// comparison fixes the layout, and the other two show that reading loses nothing for these inputs.
TEST(WireValue, EveryKindMatchesItsBytesAndReadsBack) {
  IdMap ids;
  // Multi-byte fields are little-endian, so BrickColor 194 (0xC2) is C2000000 and a UDim offset of
  // -7 is F9FFFFFF. Vector3int16 {-1, 2, -3} fills two 32-bit words, the last half being zero
  // padding. A table is an array count, tagged elements, a named count, then for each entry a key
  // length, the key and a tagged value. Unsorted keypoints, unclamped colours and a
  // non-orthonormal CFrame are here because the codec must pass them through unchanged.
  const KindCase cases[] = {
      {"nil", Value(), "00"},
      {"true", Value(true), "01 01"},
      {"false", Value(false), "01 00"},
      {"number 1", Value(1.0), "02 00000000 0000F03F"},
      {"number -2.5", Value(-2.5), "02 00000000 000004C0"},
      {"string abc", Value("abc"), "03 03000000 616263"},
      {"empty string", Value(""), "03 00000000"},
      {"string with a zero byte", Value(std::string("a\0b", 3)), "03 03000000 610062"},
      {"Vector2", Value(Vector2{1.5f, -2.0f}), "04 0000C03F 000000C0"},
      {"Vector3", Value(Vector3(1, 2, 3)), "05 0000803F 00000040 00004040"},
      {"Vector3int16", Value(Vector3int16{-1, 2, -3}), "06 FFFF0200 FDFF0000"},
      {"Vector3int16 extremes", Value(Vector3int16{-32768, 32767, 0}), "06 0080FF7F 00000000"},
      {"CFrame not orthonormal", Value(CFrame(Vector3(1, 2, 3), 2, 0, 0, 0, 1, 0, 0, 0, -1)),
       "07 0000803F 00000040 00004040 00000040 00000000 00000000 00000000 0000803F 00000000"
       " 00000000 00000000 000080BF"},
      {"Color3 unclamped", Value(Color3{2.0f, 0.5f, -1.0f}), "08 00000040 0000003F 000080BF"},
      {"UDim", Value(UDim{0.5f, -7}), "09 0000003F F9FFFFFF"},
      {"UDim2", Value(UDim2{{0.5f, -7}, {1.0f, 300}}), "0A 0000003F F9FFFFFF 0000803F 2C010000"},
      {"Rect", Value(Rect{{1, 2}, {3, 4}}), "0B 0000803F 00000040 00004040 00008040"},
      {"NumberRange", Value(NumberRange{-1, 1}), "0C 000080BF 0000803F"},
      {"NumberSequence unsorted", Value(NumberSequence{{{1, 0.5f, 0}, {0, 1, 0.25f}}}),
       "0D 02000000 0000803F 0000003F 00000000 00000000 0000803F 0000803E"},
      {"ColorSequence", Value(ColorSequence{{{0, Color3{1, 0, 0.5f}}}}),
       "0E 01000000 00000000 0000803F 00000000 0000003F"},
      {"PhysicalProperties", Value(PhysicalProperties{1, 2, 3, 4, 0.5f}),
       "0F 0000803F 00000040 00004040 00008040 0000003F"},
      {"BrickColor", Value(BrickColor{194}), "10 C2000000"},
      {"BrickColor negative", Value(BrickColor{-1}), "10 FFFFFFFF"},
      {"EnumItem", Value(enumItem("Material", "Plastic")),
       "11 08000000 4D6174657269616C 00010000"},
      {"Instance", Value(ids.seven), "12 07000000"},
      {"table", Value(table({Value(1.0), Value("x")}, {{"k", Value(true)}})),
       "13 02000000 02 000000000000F03F 03 01000000 78 01000000 01000000 6B 01 01"},
      {"empty table", Value(table({})), "13 00000000 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = bytes(c.wire);
    const std::string out = encodeTagged(c.value, ids);
    EXPECT_EQ(hex(out), hex(wire));

    Reader reader(wire);
    const Value back = reader.readValue(ids.resolver());
    // Reading has to end exactly at the last byte; a kind that took too few or too many would
    // shift whatever follows it in a list.
    EXPECT_EQ(reader.position, wire.size());
    EXPECT_EQ(back.kind(), c.value.kind());
    // Tables compare by identity, so they are checked through their bytes.
    if (!c.value.is(ValueKind::Table)) {
      // Holds for the Instance row too, because the resolver hands back the same shared object
      // that was encoded.
      EXPECT_TRUE(back == c.value);
    }
    // For tables this is the only check of the decoded contents.
    EXPECT_EQ(hex(encodeTagged(back, ids)), hex(wire));
  }
}

// A value list is a 32-bit count followed by tagged values, so an empty list is four zero bytes.
// The writers append, which is why `out` is cleared before each reuse.
TEST(WireValue, ValueListsAndUntaggedPayloads) {
  IdMap ids;
  std::string out;
  writeValues(out, {}, ids.idOf());
  EXPECT_EQ(hex(out), "00 00 00 00");

  out.clear();
  writeValues(out, {Value(true), Value("abc")}, ids.idOf());
  EXPECT_EQ(hex(out), hex(bytes("02000000 01 01 03 03000000 616263")));
  Reader reader(out);
  const auto values = reader.readValues(ids.resolver());
  // ASSERT, not EXPECT, since the lines below index into the vector and must not run if it is
  // short.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values[0] == Value(true));
  EXPECT_TRUE(values[1] == Value("abc"));

  // writeValue and writeTable give the payload only; the caller writes the tag.
  out.clear();
  const InstanceIdFunction idOf = ids.idOf();
  writeValue(ValueWriter{out, idOf}, Value(1.0));
  EXPECT_EQ(hex(out), hex(bytes("000000000000F03F")));
  out.clear();
  // The writer keeps a nil at the end of an array: count 1, the nil tag, then a named count of 0.
  // Dropping such nils is the reader's doing.
  writeTable(ValueWriter{out, idOf}, table({Value()}));
  EXPECT_EQ(hex(out), hex(bytes("01000000 00 00000000")));
}

// -- What the reader accepts without complaint -------------------------------------------

TEST(WireValue, LenientReads) {
  IdMap ids;
  // Also checks that the payload was consumed in full, even where the value comes out as nil, so
  // leniency never costs alignment.
  auto read = [&](const char* wire) {
    const std::string payload = bytes(wire);
    Reader reader(payload);
    Value v = reader.readValue(ids.resolver());
    EXPECT_EQ(reader.position, payload.size()) << wire;
    return v;
  };
  EXPECT_TRUE(read("01 07") == Value(true));
  // The high half of the second Vector3int16 word is ignored.
  EXPECT_TRUE(read("06 FFFF0200 FDFFAB12") == Value(Vector3int16{-1, 2, -3}));
  // A function never arrives as one.
  EXPECT_TRUE(read("14").isNil());
  // An enum value the type lacks.
  EXPECT_TRUE(read("11 08000000 4D6174657269616C 39300000").isNil());

  // An unknown id asks the resolver; id 0 does not.
  EXPECT_TRUE(read("12 09000000").isNil());
  // A running total over the whole test: the id 9 read raises it to 1, and the id 0 read below
  // must leave it there.
  EXPECT_EQ(ids.resolveCalls, 1);
  EXPECT_TRUE(read("12 00000000").isNil());
  EXPECT_EQ(ids.resolveCalls, 1);

  // Duplicate keys are all kept, in order.
  const Value dup = read("13 00000000 02000000 01000000 6B 01 01 01000000 6B 01 00");
  // Refers into the table that `dup` keeps alive, so `dup` must stay in scope while this is used.
  const auto& named = dup.as<ValueKind::Table>()->named;
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].first, "k");
  EXPECT_TRUE(named[0].second == Value(true));
  EXPECT_EQ(named[1].first, "k");
  EXPECT_TRUE(named[1].second == Value(false));
}

// The type name is "NoType", which yields nil, but its four value bytes must still be consumed. If
// they were left, the next tag would be their first byte, 01, and the second value would read as
// false instead of 1.0.
TEST(WireValue, UnknownEnumTypeKeepsTheListAligned) {
  IdMap ids;
  const std::string payload = bytes("02000000 11 06000000 4E6F54797065 01000000 02 000000000000F03F");
  Reader reader(payload);
  const auto values = reader.readValues(ids.resolver());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values[0].isNil());
  EXPECT_TRUE(values[1] == Value(1.0));
}

// -- Broken input ------------------------------------------------------------------------

struct BadCase {
  const char* name;
  const char* wire;
  bool list;  // read as a value list instead of one value
  // Compared with what() in full, so rewording a message constant is fine but throwing a different
  // one is not.
  const char* error;
};

// Only std::runtime_error is caught. Any other exception, such as std::bad_alloc from reserving
// memory for a claimed count of FFFFFFFF, escapes the loop and fails the test.
TEST(WireValue, BrokenInputGivesExactErrors) {
  IdMap ids;
  const BadCase cases[] = {
      {"nothing at all", "", false, truncatedText},
      {"tag 21", "15", false, unknownTagText},
      {"tag 255", "FF", false, unknownTagText},
      {"number cut short", "02 00000000 0000F0", false, truncatedText},
      {"boolean without its byte", "01", false, truncatedText},
      {"string longer than the message", "03 05000000 6162", false, truncatedText},
      {"string length near 4 GiB", "03 FFFFFFFF", false, truncatedText},
      {"keypoint count beyond the message", "0D FFFFFFFF 0000803F", false, truncatedText},
      {"colour keypoint cut", "0E 01000000 00000000 0000803F", false, truncatedText},
      {"enum value missing", "11 08000000 4D6174657269616C 0001", false, truncatedText},
      {"instance id cut", "12 0700", false, truncatedText},
      {"table count beyond the message", "13 FFFFFFFF 00", false, truncatedText},
      {"table key cut", "13 00000000 01000000 01000000", false, truncatedText},
      {"unknown tag inside a table", "13 01000000 15", false, unknownTagText},
      {"list says 1000 but holds two", "E8030000 00 00", true, truncatedText},
      {"list count near 4 Gi", "FFFFFFFF", true, truncatedText},
      {"list count cut", "0100", true, truncatedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = bytes(c.wire);
    Reader reader(payload);
    try {
      if (c.list) {
        reader.readValues(ids.resolver());
      } else {
        reader.readValue(ids.resolver());
      }
      // Reached only when the read returned normally; it records the failure and lets the
      // remaining rows run.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The limit is inclusive: a chain of maxTableDepth tables must both encode and decode, and one
// more is refused.
TEST(WireValue, TableNestingIsBoundedOnBothSides) {
  IdMap ids;
  const std::string deepest = encodeTagged(nestedTables(maxTableDepth), ids);
  Reader ok(deepest);
  const Value back = ok.readValue(ids.resolver());
  EXPECT_EQ(hex(encodeTagged(back, ids)), hex(deepest));

  // One level more, as a hostile server would send it: refused, not a stack overflow.
  std::string tooDeep;
  // The `<=` makes maxTableDepth + 1 headers, each a table claiming one array element. Nothing
  // follows the last header, so the depth check must fire before the reader looks for that
  // element, or the error would be the truncation text.
  for (int i = 0; i <= maxTableDepth; ++i) tooDeep += bytes("13 01000000");
  Reader refused(tooDeep);
  try {
    refused.readValue(ids.resolver());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), tooDeepText);
  }

  // A hundred thousand levels still stop at the bound.
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += bytes("13 01000000");
  Reader flooded(flood);
  EXPECT_THROW(flooded.readValue(ids.resolver()), std::runtime_error);
}

// -- Decoded memory ----------------------------------------------------------------------

TEST(WireValue, NilsAtTheEndOfAnArrayAreNotKept) {
  // Nils at the end of the array part are dropped, while those before a kept element hold their
  // slot. In the hole row, true, nil, false, nil, nil becomes a count of 3. Named entries with nil
  // values are untouched.
  IdMap ids;
  const struct {
    const char* name;
    const char* wire;
    const char* kept;  // the table as it encodes after decoding
    std::size_t slots;
  } rows[] = {
      {"trailing nils", "13 03000000 02 000000000000F03F 00 00 00000000",
       "13 01000000 02 000000000000F03F 00000000", 1},
      {"leading nils stay", "13 03000000 00 00 02 000000000000F03F 00000000",
       "13 03000000 00 00 02 000000000000F03F 00000000", 3},
      {"a hole stays, the tail goes", "13 05000000 01 01 00 01 00 00 00 00000000",
       "13 03000000 01 01 00 01 00 00000000", 3},
      {"only nils", "13 04000000 00 00 00 00 00000000", "13 00000000 00000000", 0},
      {"named nils stay", "13 01000000 00 01000000 01000000 6B 00",
       "13 00000000 01000000 01000000 6B 00", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string wire = bytes(row.wire);
    Reader reader(wire);
    const Value back = reader.readValue(ids.resolver());
    // Dropped nils are still read, otherwise the named count after them would be taken from the
    // wrong place.
    EXPECT_EQ(reader.position, wire.size());
    EXPECT_EQ(hex(encodeTagged(back, ids)), hex(bytes(row.kept)));
    const auto& array = back.as<ValueKind::Table>()->array;
    EXPECT_EQ(array.size(), row.slots);
    // Catches room reserved from the claimed count: in the first row that would be 3 slots for 1
    // element, over the limit of 2. With 0 slots the array may hold no allocation at all.
    EXPECT_LE(array.capacity(), 2 * row.slots);
  }
}

// Payloads of `count` copies of one tagged value, as a value list or as a table's array part.
std::string repeated(std::size_t count, std::string_view element, bool inTable) {
  // `count` must fit in 32 bits. A list starts directly with the count; a table has its tag in
  // front and a named count of zero behind, the 4 extra bytes in the reserve.
  std::string out;
  if (inTable) out.push_back(static_cast<char>(ValueKind::Table));
  writeU32(out, static_cast<uint32_t>(count));
  out.reserve(out.size() + count * element.size() + 4);
  for (std::size_t i = 0; i < count; ++i) out.append(element);
  if (inTable) writeU32(out, 0);
  return out;
}

// A nil is one byte on the wire but a whole Value once decoded, so a small payload could grow many
// times over. Each row either decodes or stops with the memory error.
TEST(WireValue, DecodedMemoryStaysWithinAFewTimesTheFrame) {
  IdMap ids;
  // The most Values that fit in the floor. A list keeps its nils, so this many decode and one more
  // is refused, whereas a million nils in a table's array are dropped and pass.
  const std::size_t atFloor = decodedBytesFloor / sizeof(Value);
  const std::string nil = bytes("00");
  const std::string boolean = bytes("01 01");
  const std::string number = bytes("02 000000000000F03F");
  const std::string vector = bytes("05 0000803F 00000040 00004040");
  const std::string instance = bytes("12 07000000");
  const std::string name = bytes("03 0A000000 50617274313233343536");
  // A number, then lying counts nested 20 deep, then 4 MB the counts could claim.
  std::string lying;
  // Each level is 14 bytes: tag, a count of 4294967295, and a number. The next level is then its
  // second element.
  for (int i = 0; i < 20; ++i) lying += bytes("13 FFFFFFFF 02 000000000000F03F");
  // Read as pairs of tag 01 and value 01, this is 2,097,152 booleans in the innermost table. The
  // memory bound has to stop the read before the bytes run out, as the row expects that error and
  // not truncation.
  lying.append(4 << 20, '\x01');
  std::string nilsThenNumber = bytes("13");
  writeU32(nilsThenNumber, 1000000);
  // Each zero byte is a nil tag. The number in last place turns all 999,999 nils into leading
  // ones, so they are kept and counted.
  nilsThenNumber += std::string(999999, '\0') + number;
  writeU32(nilsThenNumber, 0);
  const struct {
    const char* name;
    std::string payload;
    bool list;
    const char* error;  // null: decodes
  } rows[] = {
      {"nils at the floor", repeated(atFloor, nil, false), true, nullptr},
      {"one nil past the floor", repeated(atFloor + 1, nil, false), true, tooMuchMemoryText},
      {"booleans past the floor", repeated(atFloor + 1, boolean, false), true,
       tooMuchMemoryText},
      {"a million booleans in a table", repeated(1000000, boolean, true), false,
       tooMuchMemoryText},
      {"nils before a number are kept, so they count", nilsThenNumber, false,
       tooMuchMemoryText},
      {"lying counts nested deep", lying, false, tooMuchMemoryText},
      {"a million nils in a table cost nothing", repeated(1000000, nil, true), false, nullptr},
      {"100,000 numbers in a table", repeated(100000, number, true), false, nullptr},
      {"a million numbers", repeated(1000000, number, false), true, nullptr},
      {"a million instances in a table", repeated(1000000, instance, true), false, nullptr},
      {"a million Vector3 in a table", repeated(1000000, vector, true), false, nullptr},
      {"a million names", repeated(1000000, name, false), true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reader reader(row.payload);
    try {
      if (row.list) {
        reader.readValues(ids.resolver());
      } else {
        reader.readValue(ids.resolver());
      }
      // Getting here means the payload decoded, so a row that names an error fails.
      EXPECT_EQ(row.error, nullptr) << "no error";
    } catch (const std::runtime_error& e) {
      // Stops the test on an unexpected error and prints its text, before the null pointer is
      // compared as a string.
      ASSERT_NE(row.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), row.error);
    }
    // Checked after refusals as well: a charge that would pass the budget must be turned down
    // before it is added to the count.
    EXPECT_LE(reader.decodedBytes, reader.decodedBudget());
  }
}

TEST(WireValue, WriterRefusesWhatNoReaderTakesAndKeepsTheMessage) {
  IdMap ids;
  auto cyclic = std::make_shared<ValueTable>();
  // The table now owns itself, so its reference count cannot reach zero until the array is cleared
  // at the end of the test.
  cyclic->array.push_back(Value(cyclic));
  const Value tooDeep = nestedTables(maxTableDepth + 1);

  const Value cycle = cyclic->array[0];
  for (const Value* value : std::vector<const Value*>{&tooDeep, &cycle}) {
    std::string out = "kept";
    try {
      // The number comes first and is valid, so bytes may already be written when the second value
      // fails. The output must still return to exactly what it held before the call.
      writeValues(out, {Value(1.0), *value}, ids.idOf());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // A cycle gives the same error as a chain that is merely too long.
      EXPECT_STREQ(e.what(), tooDeepToWriteText);
    }
    EXPECT_EQ(out, "kept");
  }
  cyclic->array.clear();  // break the cycle so the test does not leak
}

// An instance the id function does not know keeps its tag with id 0, while a null pointer is
// written as a plain nil. Both read back as nil, so the stranger's identity does not survive the
// trip.
TEST(WireValue, InstancesWithoutIdsTravelAsZero) {
  IdMap ids;
  ClassDescriptor cls("NetTestOther");
  auto stranger = std::make_shared<Instance>(cls);
  std::string out;
  writeValues(out, {Value(stranger), Value(std::shared_ptr<Instance>())}, ids.idOf());
  EXPECT_EQ(hex(out), hex(bytes("02000000 12 00000000 00")));
  EXPECT_EQ(ids.idCalls, 1);  // a null instance is not looked up
  Reader reader(out);
  const auto values = reader.readValues(ids.resolver());
  EXPECT_TRUE(values[0].isNil());
  // Id 0 becomes nil without asking the resolver.
  EXPECT_EQ(ids.resolveCalls, 0);
}

// The payload is 21 bytes: 4 for the integer, 8 for the double, 4 + 3 for the string, and 2 left
// over. The failed 32-bit read must leave those 2, which the one-byte read after it confirms.
TEST(WireValue, ReaderKeepsPositionAndIgnoresTrailingBytes) {
  const std::string payload = bytes("07000000 00000000 0000F03F 03000000 616263 FFFF");
  Reader reader(payload);
  EXPECT_EQ(reader.readU32(), 7u);
  EXPECT_EQ(reader.readF64(), 1.0);
  EXPECT_EQ(reader.readStringView(), "abc");
  EXPECT_EQ(reader.remaining(), 2u);
  EXPECT_THROW(reader.readU32(), std::runtime_error);
  EXPECT_EQ(reader.position, payload.size() - 2);  // a failed read does not move
  EXPECT_EQ(reader.readU8(), 0xFF);

  // A position moved past the end by hand reads nothing.
  reader.position = payload.size() + 3;
  // Plain unsigned subtraction of 24 from 21 would wrap to a huge count and let reads run past the
  // buffer, so the result has to be clamped to zero.
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_THROW(reader.readU8(), std::runtime_error);
}

// Keys are cut toward zero, so -3.9 gives -3 and -0.5 gives 0 with no sign. Values outside the
// signed 64-bit range go to its nearest end and NaN gives 0; these need handling before the
// conversion, since casting such a double to an integer is undefined in C++.
TEST(WireValue, NumberKeyTextTruncatesAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    // The literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already
    // 9007199254740992 before the function sees it. 2^63 is one above the largest signed value and
    // saturates, while -2^63 fits exactly.
    double key;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {-3.9, "-3"},
      {2.7, "2"},
      {-0.5, "0"},
      {9007199254740993.0, "9007199254740992"},
      {9223372036854774784.0, "9223372036854774784"},  // largest double below 2^63
      {9223372036854775808.0, "9223372036854775807"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {inf, "9223372036854775807"},
      {-inf, "-9223372036854775808"},
      {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberKeyText(c.key), c.text) << c.key;
}

}  // namespace
}  // namespace vorn::net
