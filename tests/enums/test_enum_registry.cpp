/*
 * Checks the table of enum types and items, both its contents and the lookups over it. The
 * EnumTable tests pin the counts, the ordering, the back pointers from items to types and a sample
 * of values, mostly on the shared registry behind allEnums() and findEnum(). The EnumLookup tests
 * then probe hits and misses by name and by value, and fill a separate registry to show that
 * registration can be repeated. Lookups are compared by pointer, since one item is expected to be
 * one record however it is reached. The last test covers enumItem(), which aborts on a miss where
 * the other lookups return null.
 */
#include "enums/enum_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_view_literals;

std::size_t totalItems() {
    std::size_t n = 0;
    for (const EnumDesc* type : allEnums()) n += type->items.size();
    return n;
}

// The totals are exact, so adding or removing a type or an item means updating them here. An index
// as large as the list also shows that no two types share a name.
TEST(EnumTable, HoldsEveryTypeAndItem) {
    EXPECT_EQ(allEnums().size(), 654u);
    EXPECT_EQ(totalItems(), 3739u);
    EXPECT_EQ(enumRegistry().byName.size(), 654u);

    // A sample of single types, so that items filed under the wrong type are noticed even when the
    // grand total still adds up.
    struct Size { std::string_view type; std::size_t items; };
    const Size sizes[] = {
        {"KeyCode", 283}, {"StudioStyleGuideColor", 130}, {"ConnectionError", 113}, {"AssetType", 65},
        {"Font", 53}, {"SecurityCapability", 53}, {"FacsActionUnit", 50}, {"Material", 45},
        {"RigLabel", 38}, {"AccessModifierType", 2}, {"AudioCaptureMode", 0}, {"IntentReplicability", 0},
    };
    for (const Size& s : sizes) {
        const EnumDesc* type = findEnum(s.type);
        ASSERT_NE(type, nullptr) << s.type;
        EXPECT_EQ(type->items.size(), s.items) << s.type;
    }
    std::size_t empty = 0;
    // Each comparison adds 0 or 1. The two empty types are the ones listed with size 0 above, and
    // they must stay registered although they have no items.
    for (const EnumDesc* type : allEnums()) empty += type->items.empty();
    EXPECT_EQ(empty, 2u);
}

TEST(EnumTable, TypesInByteOrderAndListMatchesOwners) {
    const EnumRegistry& registry = enumRegistry();
    const auto& list = allEnums();
    // Addresses are compared, not contents: allEnums() has to hand out the registry's own list
    // rather than a copy.
    ASSERT_EQ(&list, &registry.list);
    ASSERT_EQ(list.size(), registry.types.size());
    // `owned` and `types` must be one and the same container under two names, so a change through
    // either is seen through both.
    EXPECT_EQ(&registry.owned, &registry.types);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i], registry.types[i].get()) << i;
        if (i > 0) {
            // Strictly less, so this rules out duplicate names as well as a wrong order.
            EXPECT_LT(list[i - 1]->name, list[i]->name) << "at " << i;
        }
        // The index key must view the record's own text, not a copy.
        auto entry = registry.byName.find(list[i]->name);
        ASSERT_NE(entry, registry.byName.end());
        EXPECT_EQ(entry->first.data(), list[i]->name.data());
        EXPECT_EQ(entry->second, list[i]);
    }
    EXPECT_EQ(list.front()->name, "AccessModifierType");
    // Byte order puts "ZIndexBehavior" ('I') before "ZavorTransferEligibility" ('a').
    EXPECT_EQ(list[list.size() - 2]->name, "ZIndexBehavior");
    EXPECT_EQ(list.back()->name, "ZavorTransferEligibility");

    // Upper case sorts before lower case; VuvuTypeCheckMode and ZavorTransferEligibility
    // are listed out of place in the source text and must still land in byte order.
    auto position = [&](std::string_view name) {
        // Searches the list from front to back instead of using the index, so the result is the
        // type's real place in the order.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->name == name) return i;
        ADD_FAILURE() << name << " missing";
        return list.size();
    };
    // The first pairs are ones a case-insensitive sort would get wrong: in "AdShape" and
    // "AdornCullingMode" the third bytes decide, 'S' (83) before 'o' (111), although 'o' comes
    // first in the alphabet.
    const std::pair<std::string_view, std::string_view> before[] = {
        {"AdShape", "AdornCullingMode"}, {"UITheme", "UiMessageType"},
        {"LocationType", "MakeupType"}, {"RigType", "RollOffMode"},
        {"VolumetricAudio", "VuvuTypeCheckMode"}, {"VuvuTypeCheckMode", "WaterDirection"},
        {"ZIndexBehavior", "ZavorTransferEligibility"},
    };
    for (const auto& [a, b] : before) {
        if (findEnum(a) == nullptr || findEnum(b) == nullptr) continue;  // reported by position()
        EXPECT_LT(position(a), position(b)) << a << " before " << b;
    }
}

// Items must be sorted by value, not by name. The strict comparison also means that two names in
// one type can never share a value, so itemByValue has at most one answer.
TEST(EnumTable, ItemsAscendUniqueAndPointBackToTheirType) {
    for (const EnumDesc* type : allEnums()) {
        std::set<std::string_view> names;
        for (std::size_t i = 0; i < type->items.size(); ++i) {
            const EnumItemDesc& item = *type->items[i];
            EXPECT_EQ(item.enumType, type) << type->name << "." << item.name;
            // insert() reports false in `second` when the name is already there, which exposes a
            // duplicate within this type. The set is made anew for each type because names such as
            // "None" recur across types.
            EXPECT_TRUE(names.insert(item.name).second) << type->name << "." << item.name;
            EXPECT_GE(item.value, 0) << type->name << "." << item.name;
            // The upper bound is 2^20, the value KnownValues expects for
            // ReservedHighlightId.NegatedPart. A larger item would need this limit raised.
            EXPECT_LE(item.value, 1048576) << type->name << "." << item.name;
            if (i > 0) {
                EXPECT_LT(type->items[i - 1]->value, item.value) << type->name << "." << item.name;
            }
        }
    }
}

// Every case goes through three routes, by name, by value and through enumItem, and all three must
// end at the same record.
TEST(EnumTable, KnownValues) {
    struct Case { std::string_view type, item; int32_t value; };
    const Case cases[] = {
        {"AccessModifierType", "Allow", 0}, {"AccessModifierType", "Deny", 1},
        {"ZIndexBehavior", "Global", 0}, {"ZIndexBehavior", "Sibling", 1},
        {"KeyCode", "None", 0}, {"KeyCode", "Backspace", 8}, {"KeyCode", "Return", 13},
        {"KeyCode", "Space", 32}, {"KeyCode", "Zero", 48}, {"KeyCode", "Nine", 57},
        {"KeyCode", "A", 97}, {"KeyCode", "Z", 122}, {"KeyCode", "Delete", 127},
        {"KeyCode", "F1", 282}, {"KeyCode", "ButtonX", 1000}, {"KeyCode", "ButtonRight", 1056},
        {"UserInputType", "Touch", 7}, {"UserInputType", "None", 22},
        {"HumanoidStateType", "RunningNoPhysics", 10}, {"HumanoidStateType", "None", 18},
        {"Material", "Plastic", 256}, {"Material", "Rubber", 2311},
        {"ReservedHighlightId", "NegatedPart", 1048576}, {"ScrollingDirection", "XY", 4},
        {"RenderPriority", "Last", 2000}, {"ContextActionPriority", "High", 3000},
        {"FontWeight", "Heavy", 900}, {"BasicMeshPartShape", "Capsule", 5},
        {"RaycastFilterType", "Exclude", 0}, {"RaycastFilterType", "Include", 1},
        {"SystemThemeValue", "systemDark", 4}, {"RenderingTestComparisonMethod", "psnr", 0},
    };
    for (const Case& c : cases) {
        const EnumDesc* type = findEnum(c.type);
        // ASSERT rather than EXPECT, because the following lines dereference the pointer; a
        // missing type ends the test instead of crashing it.
        ASSERT_NE(type, nullptr) << c.type;
        const EnumItemDesc* byName = type->itemByName(c.item);
        ASSERT_NE(byName, nullptr) << c.type << "." << c.item;
        EXPECT_EQ(byName->value, c.value) << c.type << "." << c.item;
        EXPECT_EQ(type->itemByValue(c.value), byName) << c.type << "." << c.item;
        EXPECT_EQ(enumItem(c.type, c.item), byName) << c.type << "." << c.item;
    }
}

TEST(EnumTable, NamesTheProgramWritesAllResolve) {
    // Names the engine passes to enumItem; a miss would abort the program.
    std::vector<std::pair<std::string, std::string>> names;
    for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back("KeyCode", std::string(1, c));
    for (int i = 1; i <= 12; ++i) {
        // Starts from a one-character string and appends the number, giving "F1" up to "F12".
        std::string key(1, 'F');
        key += std::to_string(i);
        names.emplace_back("KeyCode", key);
    }
    for (const char* key : {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Zero",
                            "Return", "Escape", "Backspace", "Tab", "Space", "Minus", "Equals", "LeftBracket",
                            "RightBracket", "BackSlash", "Semicolon", "Quote", "Backquote", "Comma", "Period",
                            "Slash", "CapsLock", "Insert", "Home", "PageUp", "Delete", "End", "PageDown",
                            "Right", "Left", "Down", "Up", "KeypadDivide", "KeypadMultiply", "KeypadMinus",
                            "KeypadPlus", "KeypadEnter", "KeypadOne", "KeypadTwo", "KeypadThree",
                            "KeypadFour", "KeypadFive", "KeypadSix", "KeypadSeven", "KeypadEight",
                            "KeypadNine", "KeypadZero", "KeypadPeriod", "LeftControl", "LeftShift",
                            "LeftAlt", "LeftSuper", "RightControl", "RightShift", "RightAlt", "RightSuper"})
        names.emplace_back("KeyCode", key);
    for (const char* face : {"Right", "Top", "Back", "Left", "Bottom", "Front"}) names.emplace_back("NormalId", face);
    for (const char* axis : {"X", "Y", "Z"}) names.emplace_back("Axis", axis);
    names.emplace_back("CameraType", "Custom");
    names.emplace_back("EasingStyle", "Quad");
    names.emplace_back("EasingDirection", "Out");
    // Looks the names up with findEnum and itemByName, which return null on a miss, so a missing
    // item is reported by name and the loop goes on; enumItem would take the whole test program
    // down.
    for (const auto& [type, item] : names) {
        const EnumDesc* desc = findEnum(type);
        ASSERT_NE(desc, nullptr) << type;
        EXPECT_NE(desc->itemByName(item), nullptr) << type << "." << item;
    }
    // NormalId is relied on in this value order.
    const EnumDesc* normalId = findEnum("NormalId");
    // Six items together with the loop over values 0 to 5 fix the whole type: Right is 0, Top is 1
    // and so on to Front at 5, with no room for another face.
    ASSERT_EQ(normalId->items.size(), 6u);
    const char* faces[] = {"Right", "Top", "Back", "Left", "Bottom", "Front"};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(normalId->itemByValue(i)->name, faces[i]);
    // Together with the two values in KnownValues, Exclude 0 and Include 1, this leaves no third
    // filter type.
    EXPECT_EQ(findEnum("RaycastFilterType")->items.size(), 2u);

    const char* engineTypes[] = {
        "ActuatorRelativeTo", "ActuatorType", "AlignType", "AnimationPriority", "ApplyStrokeMode",
        "AutomaticSize", "Axis", "BorderMode", "CameraMode", "CameraType", "ChatCallbackType", "ChatVersion",
        "ContextActionResult", "DevCameraOcclusionMode", "DevComputerCameraMovementMode",
        "DevComputerMovementMode", "DevTouchCameraMovementMode", "DevTouchMovementMode", "EasingDirection",
        "EasingStyle", "ElasticBehavior", "FieldOfViewMode", "FillDirection", "Font", "ForceLimitMode",
        "HorizontalAlignment", "HumanoidDisplayDistanceType", "HumanoidHealthDisplayType", "HumanoidRigType",
        "HumanoidStateType", "KeyCode", "LineJoinMode", "Material", "MembershipType", "MeshType",
        "ModelLevelOfDetail", "ModelStreamingMode", "ModifierKey", "MouseBehavior", "NormalId",
        "OrientationAlignmentMode", "PartType", "PlaybackState", "PoseEasingDirection", "PoseEasingStyle",
        "PositionAlignmentMode", "RaycastFilterType", "ResamplerMode", "ReverbType", "RollOffMode",
        "RunContext", "ScaleType", "ScreenInsets", "ScrollBarInset", "ScrollingDirection", "SizeConstraint",
        "SortOrder", "Style", "SurfaceGuiSizingMode", "SurfaceType", "Technology", "TextChatMessageStatus",
        "TextTruncate", "TextXAlignment", "TextYAlignment", "TextureMode", "ThumbnailSize", "ThumbnailType",
        "UserInputState", "UserInputType", "VelocityConstraintMode", "VerticalAlignment",
        "VerticalScrollBarPosition", "ZIndexBehavior", "RenderPriority",
    };
    // Only the existence of these types is checked. EXPECT lets one run list every missing type.
    for (const char* type : engineTypes) EXPECT_NE(findEnum(type), nullptr) << type;
}

TEST(EnumLookup, FindEnumIsExact) {
    EXPECT_NE(findEnum("KeyCode"), nullptr);
    EXPECT_EQ(findEnum("KeyCode"), findEnum(std::string("KeyCode")));
    // Covers wrong case, a prefix, an extension, stray spaces and a qualified name. The sv suffix
    // keeps the embedded zero, so "KeyCode\0"sv has eight bytes and must not match. The first two
    // entries are both empty, but the second also has a null data pointer.
    const std::string_view misses[] = {
        ""sv, std::string_view{}, "keycode"sv, "KEYCODE"sv, "Keycode"sv, "KeyCod"sv, "KeyCodes"sv,
        " KeyCode"sv, "KeyCode "sv, "KeyCode\0"sv, "Enum.KeyCode"sv, "Nonexistent"sv,
    };
    // The size is printed because a trailing zero byte would not show in the quoted name.
    for (std::string_view name : misses)
        EXPECT_EQ(findEnum(name), nullptr) << "'" << std::string(name) << "' size " << name.size();
    // A view into a longer buffer matches only its own bytes.
    std::string_view slice = std::string_view("KeyCodeStringFormat").substr(0, 7);
    EXPECT_EQ(findEnum(slice), findEnum("KeyCode"));
}

TEST(EnumLookup, ItemByNameIsExactAndFirstMatch) {
    const EnumDesc* keyCode = findEnum("KeyCode");
    ASSERT_NE(keyCode, nullptr);
    // Items are sorted by value, so None (0) is at the front and ButtonRight (1056) at the back.
    // These two hits also cover both ends of the item list.
    EXPECT_EQ(keyCode->itemByName("None"), keyCode->items.front().get());
    EXPECT_EQ(keyCode->itemByName("ButtonRight"), keyCode->items.back().get());
    const std::string_view misses[] = {
        ""sv, std::string_view{}, "a"sv, "none"sv, "NONE"sv, "Button"sv, "ButtonRight "sv, "None\0"sv, "Nope"sv,
    };
    for (std::string_view name : misses)
        EXPECT_EQ(keyCode->itemByName(name), nullptr) << "'" << std::string(name) << "' size " << name.size();

    // This type has items with lower-case names, which shows that case is not folded in either
    // direction: "light" is found and "Light" is not.
    const EnumDesc* theme = findEnum("SystemThemeValue");
    ASSERT_NE(theme, nullptr);
    EXPECT_NE(theme->itemByName("light"), nullptr);
    EXPECT_EQ(theme->itemByName("Light"), nullptr);

    // One name in many types: every occurrence is its own item.
    const EnumItemDesc* keyNone = enumItem("KeyCode", "None");
    const EnumItemDesc* inputNone = enumItem("UserInputType", "None");
    EXPECT_NE(keyNone, inputNone);
    EXPECT_EQ(keyNone->enumType, keyCode);
    EXPECT_EQ(inputNone->enumType, findEnum("UserInputType"));
    EXPECT_EQ(keyNone->value, 0);
    EXPECT_EQ(inputNone->value, 22);

    // Repeated lookups hand out the same record.
    EXPECT_EQ(keyCode->itemByName("Space"), keyCode->itemByName("Space"));
    EXPECT_EQ(keyCode->itemByValue(32), keyCode->itemByValue(32));
    EXPECT_EQ(enumItem("KeyCode", "Space"), keyCode->itemByValue(32));
}

// The values lie in gaps, next to real items and beyond both ends. Plastic is 256, for example, so
// 257 must give null rather than the nearest item. The INT32 limits would show up a search that
// overflows or uses the value as an index.
TEST(EnumLookup, ItemByValueMisses) {
    struct Case { std::string_view type; int32_t value; };
    const Case cases[] = {
        {"HumanoidStateType", 9}, {"HumanoidStateType", 17}, {"HumanoidStateType", 19},
        {"UserInputType", 5}, {"UserInputType", 6}, {"ScrollingDirection", 0}, {"ScrollingDirection", 3},
        {"Material", 0}, {"Material", 257}, {"KeyCode", 1}, {"KeyCode", 1057}, {"KeyCode", -1},
        {"AccessModifierType", -1}, {"AccessModifierType", 2}, {"AccessModifierType", INT32_MIN},
        {"ReservedHighlightId", INT32_MAX}, {"ReservedHighlightId", 131071},
    };
    for (const Case& c : cases) {
        const EnumDesc* type = findEnum(c.type);
        ASSERT_NE(type, nullptr) << c.type;
        EXPECT_EQ(type->itemByValue(c.value), nullptr) << c.type << " " << c.value;
    }
}

// A type without items is still a known type: findEnum returns it and only the item lookups give
// null. With an empty list there is no first or last item to read, so a search must cope with zero
// entries.
TEST(EnumLookup, EmptyTypesFindNothing) {
    for (std::string_view name : {"AudioCaptureMode"sv, "IntentReplicability"sv}) {
        const EnumDesc* type = findEnum(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_TRUE(type->items.empty());
        for (std::string_view item : {""sv, "None"sv, "Default"sv}) EXPECT_EQ(type->itemByName(item), nullptr);
        for (int32_t value : {0, 1, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(type->itemByValue(value), nullptr);
    }
}

TEST(EnumLookup, RegisterEnumsFillsALocalRegistryAlike) {
    EnumRegistry local;
    // The function returns the registry it was given, by reference, so the address must match.
    EXPECT_EQ(&registerEnums(local), &local);
    ASSERT_EQ(local.list.size(), allEnums().size());
    for (std::size_t i = 0; i < local.list.size(); ++i) {
        // Different addresses with equal names and sizes: the local registry builds its own
        // records and does not borrow those of the shared one.
        EXPECT_NE(local.list[i], allEnums()[i]);  // records of its own
        EXPECT_EQ(local.list[i]->name, allEnums()[i]->name);
        EXPECT_EQ(local.list[i]->items.size(), allEnums()[i]->items.size());
    }
    // Filling again starts from empty rather than appending a second copy.
    registerEnums(local);
    EXPECT_EQ(local.types.size(), 654u);
    EXPECT_EQ(local.list.size(), 654u);
    EXPECT_EQ(local.byName.size(), 654u);
    // Looked up only after the second fill, since records from the first need not outlive it.
    const EnumDesc* keyCode = local.byName.at("KeyCode");
    // The index and the list must lead to the same record; an index left over from the first fill
    // would fail here.
    EXPECT_NE(std::find(local.list.begin(), local.list.end(), keyCode), local.list.end());
    EXPECT_EQ(keyCode->items.size(), 283u);
    // The back pointer must name the local type. Equal names would not be enough, as the shared
    // registry has a KeyCode too.
    EXPECT_EQ(keyCode->items.front()->enumType, keyCode);
}

using EnumItemDeathTest = ::testing::Test;

// Each call runs in a child process, so the abort does not end the test program. The patterns are
// anchored at both ends and escape the dots, so the error output must be exactly this one line.
TEST(EnumItemDeathTest, MissPrintsTheNamesAndAborts) {
    struct Case { std::string_view type, item; const char* message; };
    const Case cases[] = {
        {"KeyCode", "Nope", "^internal error: unknown enum item Enum\\.KeyCode\\.Nope\n$"},
        {"KeyCode", "a", "^internal error: unknown enum item Enum\\.KeyCode\\.a\n$"},
        {"KeyCode", "", "^internal error: unknown enum item Enum\\.KeyCode\\.\n$"},
        {"NoSuchType", "None", "^internal error: unknown enum item Enum\\.NoSuchType\\.None\n$"},
        {"keycode", "A", "^internal error: unknown enum item Enum\\.keycode\\.A\n$"},
        {"AudioCaptureMode", "Default", "^internal error: unknown enum item Enum\\.AudioCaptureMode\\.Default\n$"},
        {std::string_view{}, std::string_view{}, "^internal error: unknown enum item Enum\\.\\.\n$"},
        // Views without a terminating zero print only their own bytes.
        {std::string_view("KeyCodeXYZ", 7), std::string_view("NopeTail", 4),
         "^internal error: unknown enum item Enum\\.KeyCode\\.Nope\n$"},
    };
    for (const Case& c : cases) {
        // An unknown type and a known type without the item end the same way, killed by SIGABRT;
        // only the names in the message differ.
        EXPECT_EXIT(enumItem(c.type, c.item), ::testing::KilledBySignal(SIGABRT), c.message)
            << std::string(c.type) << "." << std::string(c.item);
    }
}

}  // namespace
}  // namespace vorn
