/*
 * Pins the byte layout of network messages and the rules for decoding input that is cut short,
 * oversized or unknown. One table, everyKind, pairs message values with their expected payloads,
 * and most tests walk it: encoding must give those bytes, decoding and encoding again must give
 * them back, and every shorter prefix must fail. Other tests build payloads by hand to reach the
 * element and memory limits, or encode a table that contains itself. An IdMap supplies the two
 * directions of instance references, idOf for writing and resolver for reading, so a test uses one
 * map for its cases and its calls.
 */
#include "net/messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wire_test_support.h"

namespace vorn::net {
namespace {

using test::bytes;
using test::hex;
using test::IdMap;

// One row of the table: a message and the payload it must encode to. The wire text is hex that
// bytes() turns into raw bytes before use, and the spaces in it only separate fields.
struct MessageCase {
  const char* name;
  Message message;
  const char* wire;  // the whole payload, kind byte first
};

// Tests pick rows by position as well as by loop: cases[3] is the Create and cases[16] the
// PartState, so a row inserted ahead of them shifts those indexes. The map is passed in because
// two rows refer to its instance seven, which travels as 07000000.
std::vector<MessageCase> everyKind(IdMap& ids) {
  CreateMessage create;
  create.id = 10;
  create.parentId = 5;
  create.className = "Part";
  create.name = "Brick";
  create.properties = {{"Anchored", Value(true)}, {"Size", Value(Vector3(4, 1, 2))}};
  create.attributes = {{"Owner", Value(ids.seven)}};
  create.tags = {"Lava"};

  // The payload lists the id, the position, nine rotation numbers row by row, then both
  // velocities, as little-endian 32-bit floats: the -1 in the linear velocity becomes 000080BF and
  // the final 0.5 becomes 0000003F.
  PartStateMessage part;
  part.id = 10;
  part.cframe = CFrame(Vector3(1, 2, 3), 1, 0, 0, 0, 1, 0, 0, 0, 1);
  part.linearVelocity = Vector3(0, -1, 0);
  part.angularVelocity = Vector3(0, 0, 0.5f);

  return {
      {"Hello", HelloMessage{"Ann", "tok"}, "01 03000000 416E6E 03000000 746F6B"},
      {"Hello without a token", HelloMessage{"Ann", ""}, "01 03000000 416E6E 00000000"},
      {"BindService", BindServiceMessage{5, "Workspace"},
       "02 05000000 09000000 576F726B7370616365"},
      {"Create", create,
       "03 0A000000 05000000 04000000 50617274 05000000 427269636B"
       " 02000000 08000000 416E63686F726564 01 01"
       " 04000000 53697A65 05 00008040 0000803F 00000040"
       " 01000000 05000000 4F776E6572 12 07000000"
       " 01000000 04000000 4C617661"},
      {"SetProperty", SetPropertyMessage{10, "Name", Value("Lid")},
       "04 0A000000 04000000 4E616D65 03 03000000 4C6964"},
      {"SetAttribute to nil", SetAttributeMessage{10, "Speed", Value()},
       "05 0A000000 05000000 5370656564 00"},
      {"SetTags", SetTagsMessage{10, {"A", "B"}}, "06 0A000000 02000000 01000000 41 01000000 42"},
      {"Reparent to nothing", ReparentMessage{10, 0}, "07 0A000000 00000000"},
      {"Destroy", DestroyMessage{10}, "08 0A000000"},
      {"RemoteEvent", RemoteEventMessage{7, {Value(1.0), Value(ids.seven)}},
       "09 07000000 02000000 02 000000000000F03F 12 07000000"},
      {"Invoke without arguments", InvokeMessage{1, 7, {}}, "0A 01000000 07000000 00000000"},
      {"InvokeResult failed", InvokeResultMessage{1, false, {Value("oops")}},
       "0B 01000000 00 01000000 03 04000000 6F6F7073"},
      {"InvokeResult ok", InvokeResultMessage{2, true, {}}, "0B 02000000 01 00000000"},
      {"LocalPlayer", LocalPlayerMessage{3}, "0C 03000000"},
      {"StartGame", StartGameMessage{}, "0D"},
      {"FlushDeferred", FlushDeferredMessage{}, "0E"},
      {"PartState", part,
       "0F 0A000000 0000803F 00000040 00004040 0000803F 00000000 00000000 00000000 0000803F"
       " 00000000 00000000 00000000 0000803F 00000000 000080BF 00000000 00000000 00000000"
       " 0000003F"},
      {"HumanoidState", HumanoidStateMessage{10, 8}, "10 0A000000 08"},
      {"AssetTable", AssetTableMessage{"{}"}, "11 02000000 7B7D"},
  };
}

// Encoding is compared with the written bytes, not just with what decoding returns, since a
// mistake made the same way in both directions would survive a plain round trip.
TEST(WireMessage, EveryKindMatchesItsBytesAndDecodesBack) {
  IdMap ids;
  for (const auto& c : everyKind(ids)) {
    SCOPED_TRACE(c.name);
    const std::string wire = bytes(c.wire);
    std::string out;
    writeMessage(out, c.message, ids.idOf());
    EXPECT_EQ(hex(out), hex(wire));

    const Message back = decodeMessage(wire, ids.resolver());
    EXPECT_EQ(back.index(), c.message.index());
    // The position of a type in the Message variant equals its kind byte: a Create has index 3 and
    // starts with 03. Reordering the variant's types therefore breaks this check.
    EXPECT_EQ(back.index(), static_cast<std::size_t>(static_cast<uint8_t>(wire[0])));
    std::string again;
    writeMessage(again, back, ids.idOf());
    EXPECT_EQ(hex(again), hex(wire));

    // Bytes after the last field change nothing.
    std::string longer;
    writeMessage(longer, decodeMessage(wire + bytes("DEADBEEF"), ids.resolver()), ids.idOf());
    EXPECT_EQ(hex(longer), hex(wire));
  }
}

// Tries every ordered pair of rows on one reused Message. If a decoder appended to an old list or
// kept an old field, re-encoding would show it: the big Create leaves three properties, and a
// following Brick Create must end with exactly two.
TEST(WireMessage, DecodingIntoAMessageInUseLeavesNothingOfIt) {
  IdMap ids;
  const auto cases = everyKind(ids);
  // A longer list of each kind first, so a reused one has elements left over to overwrite.
  CreateMessage big;
  big.className = "Model";
  big.properties = {{"A", Value(1.0)}, {"B", Value(2.0)}, {"C", Value(3.0)}};
  big.attributes = {{"X", Value("x")}, {"Y", Value("y")}};
  big.tags = {"t1", "t2", "t3"};
  std::string bigWire;
  writeMessage(bigWire, big, ids.idOf());
  for (const auto& before : cases) {
    for (const auto& after : cases) {
      SCOPED_TRACE(std::string(before.name) + " then " + after.name);
      Message m;
      decodeMessage(bigWire, ids.resolver(), m);
      decodeMessage(bytes(before.wire), ids.resolver(), m);
      decodeMessage(bytes(after.wire), ids.resolver(), m);
      std::string out;
      writeMessage(out, m, ids.idOf());
      EXPECT_EQ(hex(out), hex(bytes(after.wire)));
    }
  }
}

// A message may hold only so many elements: values, table entries and message list entries
// count together.
TEST(WireMessage, ElementBudgetRefusesAmplifyingMessages) {
  IdMap ids;
  const auto u32 = [](std::size_t n) {
    std::string out;
    writeU32(out, static_cast<uint32_t>(n));
    return out;
  };
  // The division rounds down, so this is the largest entry count that fits. With a budget of 9 it
  // gives 4 entries, costing 1 + 2 * 4 = 9, while a fifth would cost 11.
  const std::size_t pairs = (maxMessageElements - 1) / 2;  // one table value, 2 per entry
  // A RemoteEvent with one argument, a table: n array entries of one zero byte each, the nil tag,
  // then a count of zero named entries. Each nil takes a single byte on the wire, so a short
  // payload can ask for many elements.
  const auto nilArray = [&](std::size_t n) {
    return bytes("09 07000000 01000000 13") + u32(n) + std::string(n, '\0') + u32(0);
  };
  // One-letter names: a pair decodes to fewer bytes than the memory budget allows per byte.
  const auto nilNamed = [&](std::size_t n) {
    std::string named;
    for (std::size_t i = 0; i < n; ++i) named += u32(1) + "k" + std::string(1, '\0');
    return bytes("09 07000000 01000000 13") + u32(0) + u32(n) + named;
  };
  // Plain arguments cost one element each, with no table around them, so exactly
  // maxMessageElements of them still decode.
  const auto numberArguments = [&](std::size_t n) {
    const std::string one = bytes("02 000000000000F03F");
    std::string numbers;
    for (std::size_t i = 0; i < n; ++i) numbers += one;
    return bytes("09 07000000") + u32(n) + numbers;
  };
  const auto emptyTags = [&](std::size_t n) {
    std::string tags;
    for (std::size_t i = 0; i < n; ++i) tags += u32(0);
    return bytes("06 07000000") + u32(n) + tags;
  };
  // Properties with empty names and nil values: 5 bytes each on the wire, a name and a value
  // in memory.
  const auto unnamedProperties = [&](std::size_t n) {
    std::string properties;
    for (std::size_t i = 0; i < n; ++i) properties += u32(0) + std::string(1, '\0');
    return bytes("03 07000000 00000000 00000000 00000000") + u32(n) + properties + u32(0) +
           u32(0);
  };
  // In-memory size of one decoded property. Dividing decodedBytesFloor by it gives the most
  // properties whose slots fit, so the limit rows follow the platform's type sizes instead of a
  // fixed count.
  const std::size_t pairSlot = sizeof(std::pair<std::string, Value>);
  const struct {
    const char* name;
    std::string payload;
    const char* error;  // null: decodes
  } rows[] = {
      {"array of nils at the budget", nilArray(pairs), nullptr},
      {"array of nils past it", nilArray(pairs + 1), tooManyElementsText},
      {"named nils past it", nilNamed(pairs + 1), tooManyElementsText},
      {"arguments at the budget", numberArguments(maxMessageElements), nullptr},
      {"arguments past it", numberArguments(maxMessageElements + 1), tooManyElementsText},
      {"tags past it", emptyTags(maxMessageElements + 1), tooManyElementsText},
      {"properties at the memory floor", unnamedProperties(decodedBytesFloor / pairSlot),
       nullptr},
      {"properties past it", unnamedProperties(decodedBytesFloor / pairSlot + 1),
       tooMuchMemoryText},
      {"a million properties", unnamedProperties(1000000), tooMuchMemoryText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      decodeMessage(row.payload, ids.resolver());
      EXPECT_EQ(row.error, nullptr) << "no error";
    } catch (const std::runtime_error& e) {
      // A row meant to decode has no text to compare with, so an unexpected exception stops the
      // test here and prints its message.
      ASSERT_NE(row.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), row.error);
    }
  }
}

TEST(WireMessage, EveryCutShortMessageIsTruncated) {
  IdMap ids;
  for (const auto& c : everyKind(ids)) {
    const std::string wire = bytes(c.wire);
    // Length runs from 0, the empty payload without even a kind byte, to one byte short of the
    // whole. All of these must fail, so no message may gain an optional last field without
    // changing this test.
    for (std::size_t length = 0; length < wire.size(); ++length) {
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length));
      try {
        decodeMessage(std::string_view(wire).substr(0, length), ids.resolver());
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), truncatedText);
      }
    }
  }
}

TEST(WireMessage, DecodedFieldsAreTheMessagesOwn) {
  IdMap ids;
  const auto cases = everyKind(ids);
  // The payload is a temporary that is gone after this statement, so the checks below hold only if
  // the decoded strings and lists own their data.
  const Message decoded = decodeMessage(bytes(cases[3].wire), ids.resolver());
  const auto& create = std::get<CreateMessage>(decoded);
  EXPECT_EQ(create.id, 10u);
  EXPECT_EQ(create.parentId, 5u);
  EXPECT_EQ(create.className, "Part");
  EXPECT_EQ(create.name, "Brick");
  ASSERT_EQ(create.properties.size(), 2u);
  EXPECT_EQ(create.properties[1].first, "Size");
  EXPECT_TRUE(create.properties[1].second == Value(Vector3(4, 1, 2)));
  ASSERT_EQ(create.attributes.size(), 1u);
  EXPECT_EQ(create.attributes[0].second.as<ValueKind::Instance>(), ids.seven);
  EXPECT_EQ(create.tags, std::vector<std::string>{"Lava"});

  // Any non-zero ok byte is success.
  const auto result =
      std::get<InvokeResultMessage>(decodeMessage(bytes("0B 09000000 05 00000000"), ids.resolver()));
  EXPECT_EQ(result.callId, 9u);
  EXPECT_TRUE(result.ok);
}

TEST(WireMessage, UnknownKindsAreReportedNotRead) {
  IdMap ids;
  // The kinds just outside the known range, 00 and 12 (one past AssetTable's 11), and the highest
  // byte. An unknown kind is a result, not an exception, and keeps the kind byte for the caller.
  for (const char* wire : {"00", "12 01020304", "FF"}) {
    SCOPED_TRACE(wire);
    const std::string payload = bytes(wire);
    const auto message = decodeMessage(payload, ids.resolver());
    ASSERT_TRUE(std::holds_alternative<UnknownMessage>(message));
    EXPECT_EQ(std::get<UnknownMessage>(message).kind, static_cast<uint8_t>(payload[0]));
  }
}

// The first payload ends in a value tag that is not known. The second announces 1000 arguments
// (E8030000) but brings two, and the third a table of 4294967295 entries with nothing behind it;
// both report truncation, not the element or memory limit.
TEST(WireMessage, ValueErrorsInsideMessagesKeepTheirTexts) {
  IdMap ids;
  const struct {
    const char* wire;
    const char* error;
  } cases[] = {
      {"04 0A000000 04000000 4E616D65 15", unknownTagText},
      {"09 07000000 E8030000 00 00", truncatedText},
      {"03 0A000000 05000000 00000000 00000000 01000000 01000000 41 13 FFFFFFFF", truncatedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    try {
      decodeMessage(bytes(c.wire), ids.resolver());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(WireMessage, PartStateFitsAFixedBuffer) {
  IdMap ids;
  const auto cases = everyKind(ids);
  const auto& part = std::get<PartStateMessage>(cases[16].message);
  const PartStateBytes fixed = encodePartState(part);
  // One kind byte, four for the id, then 12 floats for the CFrame and 6 for the velocities: 1 + 4
  // + 18 * 4 = 77.
  EXPECT_EQ(fixed.size(), 77u);
  EXPECT_EQ(hex(view(fixed)), hex(bytes(cases[16].wire)));
}

TEST(WireMessage, AFailedEncodeLeavesTheBufferAsItWas) {
  IdMap ids;
  auto cyclic = std::make_shared<ValueTable>();
  // The table now holds itself as a named value, so writing it out could never finish and the
  // encoder has to throw.
  cyclic->named.emplace_back("self", Value(cyclic));

  std::string out = "earlier";
  // The number ahead of the cyclic table can be encoded, so the failure comes after the message
  // has begun; whatever was written by then must be gone again, leaving only the earlier content.
  EXPECT_THROW(writeMessage(out, RemoteEventMessage{7, {Value(1.0), Value(cyclic)}}, ids.idOf()),
               std::runtime_error);
  EXPECT_EQ(out, "earlier");

  CreateMessage create;
  create.attributes = {{"Loop", Value(cyclic)}};
  EXPECT_THROW(writeMessage(out, Message(create), ids.idOf()), std::runtime_error);
  EXPECT_EQ(out, "earlier");
  // Breaks the cycle: a table that shares ownership of itself would never be freed.
  cyclic->named.clear();
}

}  // namespace
}  // namespace vorn::net
