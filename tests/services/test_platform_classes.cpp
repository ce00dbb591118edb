// The platform-service vocabulary read from the registry, and the methods that do local
// work: TestService, purchase prompts, teleport settings, the fixed refusals, GetGuiInset.
#include "lua/support/runtime_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using PlatformClassesTest = RuntimeFixture;
using namespace std::string_view_literals;

// Bits that a property row combines with |. ReadOnly expects no setter and a property left out of
// copying. NotScriptWritable expects a setter that scripts may not use, as for HttpEnabled, and
// Hidden expects a property scripts cannot see, as for Contents. None expects a writable, copied,
// visible property.
enum Flag { None = 0, ReadOnly = 1, Computed = 2, NotScriptWritable = 4, Hidden = 8 };

struct PropRow {
  const char* name;
  PropKind kind;
  Value defaultValue;  // ignored for computed properties
  int flags = None;
};

// One expected class. Only members the class declares itself belong here: DataStore has empty
// lists although it answers GetAsync, which it finds in GlobalDataStore. A service is listed as
// not creatable, yet a factory is expected for it too.
struct ClassRow {
  const char* name;
  const char* base;
  bool service;
  bool creatable;
  std::vector<PropRow> properties = {};
  // Name, then "*" for deprecated, then "=" and the constant answer (true, false, nil,
  // nothing, table) for the shared constant functions.
  std::vector<std::string> methods = {};
  // Compared by position, like the other member lists, so names must stay in registration order.
  std::vector<std::string> events = {};
  std::vector<std::string> callbacks = {};
};

Value item(const char* e, const char* i) { return Value(enumItem(e, i)); }

// Takes the names by value, so it edits its own copy. withAnswer({"FireEvent"}, "nothing") gives
// "FireEvent=nothing", the notation that the class test splits again at the equals sign.
std::vector<std::string> withAnswer(std::vector<std::string> names, const std::string& answer) {
  for (std::string& n : names) n += "=" + answer;
  return names;
}

// Joins the lists in the order given. MarketplaceService needs this because its constant methods
// stand on both sides of the ones that do work, and methods are compared by index.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Row order is checked as well as row content, because the test steps through this table and the
// registration order together. A class registered between two of these needs a row here or a skip
// in the loop, as InputObject has. Value() stands for a nil default.
std::vector<ClassRow> classTable() {
  const Value f(false);
  const Value t(true);
  const Value empty("");
  const Value enUs("en-us");
  return {
      {"HttpService", "Instance", true, false,
       {{"HttpEnabled", PropKind::Bool, f, NotScriptWritable}},
       {"JSONEncode", "JSONDecode", "GenerateGUID", "UrlEncode", "GetAsync", "PostAsync",
        "RequestAsync", "GetSecret"}},
      {"DataStoreService", "Instance", true, false, {},
       {"GetDataStore", "GetOrderedDataStore", "GetGlobalDataStore", "GetRequestBudgetForRequestType"}},
      {"GlobalDataStore", "Instance", false, true, {},
       {"GetAsync", "SetAsync", "UpdateAsync", "RemoveAsync", "IncrementAsync"}},
      {"DataStore", "GlobalDataStore", false, true, {}, {}},
      {"OrderedDataStore", "GlobalDataStore", false, true, {}, {"GetSortedAsync"}},
      {"DataStoreKeyInfo", "Instance", false, true,
       {{"CreatedTime", PropKind::Number, Value(0.0), ReadOnly},
        {"UpdatedTime", PropKind::Number, Value(0.0), ReadOnly},
        {"Version", PropKind::String, empty, ReadOnly}},
       {"GetUserIds=table", "GetMetadata=table"}},
      {"Pages", "Instance", false, false,
       {{"IsFinished", PropKind::Bool, t, ReadOnly | Computed}},
       {"GetCurrentPage", "AdvanceToNextPageAsync"}},
      {"DataStorePages", "Pages", false, true, {}, {}},
      {"TestService", "Instance", true, false,
       {{"AutoRuns", PropKind::Bool, t},
        {"Description", PropKind::String, empty},
        {"ExecuteWithStudioRun", PropKind::Bool, f},
        {"NumberOfPlayers", PropKind::Int, Value(0.0)},
        {"Timeout", PropKind::Number, Value(10.0)},
        {"ErrorCount", PropKind::Int, Value(0.0), ReadOnly},
        {"WarnCount", PropKind::Int, Value(0.0), ReadOnly},
        {"TestCount", PropKind::Int, Value(0.0), ReadOnly}},
       {"Message", "Checkpoint", "Error", "Fail", "Check", "Warn", "Require", "Done=nothing"}},
      {"MarketplaceService", "Instance", true, false, {},
       concat({withAnswer({"UserOwnsGamePassAsync", "PlayerOwnsAsset", "PlayerOwnsAssetAsync",
                           "PlayerOwnsBundle", "IsPlayerSubscribed"}, "false"),
               {"GetProductInfo", "GetProductInfoAsync", "GetDeveloperProductsAsync",
                "PromptGamePassPurchase", "PromptProductPurchase", "PromptPurchase"},
               withAnswer({"PromptBundlePurchase", "PromptPremiumPurchase",
                           "PromptSubscriptionPurchase"}, "nothing")}),
       {"PromptGamePassPurchaseFinished", "PromptProductPurchaseFinished", "PromptPurchaseFinished",
        "PromptBundlePurchaseFinished", "PromptPremiumPurchaseFinished"},
       {"ProcessReceipt"}},
      {"TeleportService", "Instance", true, false, {},
       {"GetTeleportSetting", "SetTeleportSetting", "GetLocalPlayerTeleportData=nil",
        "GetArrivingTeleportGui=nil", "SetTeleportGui=nothing", "Teleport", "TeleportAsync",
        "TeleportToPlaceInstance", "TeleportToPrivateServer", "TeleportPartyAsync",
        "TeleportToSpawnByName", "ReserveServer", "GetPlayerPlaceInstanceAsync"},
       {"LocalPlayerArrivedFromTeleport", "TeleportInitFailed"}},
      {"BadgeService", "Instance", true, false, {},
       {"AwardBadge=false", "UserHasBadgeAsync=false", "UserHasBadge*=false",
        "CheckUserBadgesAsync=table", "GetBadgeInfoAsync"}},
      {"AnalyticsService", "Instance", true, false, {},
       withAnswer({"FireEvent", "FireCustomEvent", "FireInGameEconomyEvent", "FireLogEvent",
                   "FirePlayerProgressionEvent", "LogCustomEvent", "LogEconomyEvent",
                   "LogFunnelStepEvent", "LogOnboardingFunnelStepEvent", "LogProgressionEvent",
                   "LogProgressionCompleteEvent", "LogProgressionFailEvent",
                   "LogProgressionStartEvent"}, "nothing")},
      {"LocalizationService", "Instance", true, false,
       {{"DozezoLocaleId", PropKind::String, enUs, ReadOnly},
        {"SystemLocaleId", PropKind::String, enUs, ReadOnly}},
       {"GetTranslatorForPlayer", "GetTranslatorForPlayerAsync", "GetTranslatorForLocaleAsync",
        "GetCountryRegionForPlayerAsync", "GetTableEntries"}},
      {"LocalizationTable", "Instance", false, true,
       {{"SourceLocaleId", PropKind::String, enUs}, {"Contents", PropKind::String, Value("[]"), Hidden}},
       {"GetEntries", "SetEntries", "GetTranslator"}},
      {"UserInputService", "Instance", true, false,
       {{"KeyboardEnabled", PropKind::Bool, t, ReadOnly | Computed},
        {"MouseEnabled", PropKind::Bool, t, ReadOnly | Computed},
        {"TouchEnabled", PropKind::Bool, f, ReadOnly},
        {"GamepadEnabled", PropKind::Bool, f, ReadOnly},
        {"AccelerometerEnabled", PropKind::Bool, f, ReadOnly},
        {"GyroscopeEnabled", PropKind::Bool, f, ReadOnly},
        {"VREnabled", PropKind::Bool, f, ReadOnly},
        {"OnScreenKeyboardVisible", PropKind::Bool, f, ReadOnly},
        {"MouseBehavior", PropKind::Enum, item("MouseBehavior", "Default")},
        {"MouseIconEnabled", PropKind::Bool, t},
        {"MouseDeltaSensitivity", PropKind::Float, Value(1.0)},
        {"ModalEnabled", PropKind::Bool, f}},
       {"IsKeyDown", "IsMouseButtonPressed", "GetKeysPressed", "GetMouseButtonsPressed",
        "GetMouseLocation", "GetMouseDelta", "GetLastInputType", "IsGamepadButtonDown=false",
        "GetFocusedTextBox=nil", "GetConnectedGamepads=table", "GetNavigationGamepads=table",
        "GetSupportedGamepadKeyCodes=table", "GetGamepadState=table", "GetGamepadConnected=false",
        "GamepadSupports=false", "GetStringForKeyCode"},
       {"InputBegan", "InputChanged", "InputEnded", "JumpRequest", "LastInputTypeChanged",
        "TextBoxFocused", "TextBoxFocusReleased", "TouchStarted", "TouchMoved", "TouchEnded",
        "TouchTap", "TouchTapInWorld", "TouchLongPress", "TouchPan", "TouchPinch", "TouchRotate",
        "TouchSwipe", "GamepadConnected", "GamepadDisconnected", "WindowFocused",
        "WindowFocusReleased", "PointerAction", "DeviceAccelerationChanged",
        "DeviceGravityChanged", "DeviceRotationChanged"}},
      {"TextChatService", "Instance", true, false,
       {{"ChatVersion", PropKind::Enum, item("ChatVersion", "TextChatService")},
        {"CreateDefaultTextChannels", PropKind::Bool, t},
        {"CreateDefaultCommands", PropKind::Bool, t}},
       {},
       {"MessageReceived", "SendingMessage"},
       {"OnIncomingMessage", "OnBubbleAdded", "OnChatWindowAdded"}},
      {"ChatWindowConfiguration", "Instance", false, true, {{"Enabled", PropKind::Bool, t}}},
      {"ChatInputBarConfiguration", "Instance", false, true, {{"Enabled", PropKind::Bool, t}}},
      {"BubbleChatConfiguration", "Instance", false, true, {{"Enabled", PropKind::Bool, t}}},
      {"ChannelTabsConfiguration", "Instance", false, true, {{"Enabled", PropKind::Bool, f}}},
      {"TextChannel", "Instance", false, true, {},
       {"DisplaySystemMessage", "SendAsync", "AddUserAsync"},
       {"MessageReceived"},
       {"OnIncomingMessage", "ShouldDeliverCallback"}},
      {"TextSource", "Instance", false, true,
       {{"UserId", PropKind::Int, Value(0.0)}, {"CanSend", PropKind::Bool, t}}},
      {"TextChatMessage", "Instance", false, true,
       {{"Text", PropKind::String, empty},
        {"PrefixText", PropKind::String, empty},
        {"Metadata", PropKind::String, empty},
        {"Translation", PropKind::String, empty},
        {"MessageId", PropKind::String, empty},
        {"Status", PropKind::Enum, item("TextChatMessageStatus", "Success")},
        {"TextSource", PropKind::Object, Value()},
        {"TextChannel", PropKind::Object, Value()}}},
      {"Chat", "Instance", true, false,
       {{"BubbleChatEnabled", PropKind::Bool, t}, {"LoadDefaultChat", PropKind::Bool, t}},
       {"RegisterChatCallback", "InvokeChatCallback"},
       {"Chatted"}},
      {"ContextActionService", "Instance", true, false, {},
       {"BindAction", "BindActionAtPriority", "UnbindAction", "UnbindAllActions",
        "GetBoundActionInfo", "GetAllBoundActionInfo", "GetButton=nil", "GetCurrentLocalToolIcon",
        "BindActivate=nothing", "UnbindActivate=nothing", "SetTitle=nothing",
        "SetDescription=nothing", "SetImage=nothing", "SetPosition=nothing"},
       {"LocalToolEquipped", "LocalToolUnequipped"}},
      {"GuiService", "Instance", true, false,
       {{"MenuIsOpen", PropKind::Bool, f, ReadOnly},
        {"SelectedObject", PropKind::Object, Value()},
        {"AutoSelectGuiEnabled", PropKind::Bool, t},
        {"GuiNavigationEnabled", PropKind::Bool, t},
        {"TouchControlsEnabled", PropKind::Bool, t}},
       {"GetGuiInset", "IsTenFootInterface=false", "GetEmotesMenuOpen=false",
        "SetEmotesMenuOpen=nothing", "GetInspectMenuEnabled=false", "SetInspectMenuEnabled=nothing",
        "CloseInspectMenu=nothing", "AddSelectionParent=nothing", "RemoveSelectionGroup=nothing"},
       {"MenuOpened", "MenuClosed"}},
  };
}

// Turns the word after the equals sign into the shared function that must be registered. A word
// not tested here falls through to returnNothing, so a misspelt answer in the table is compared
// with that function and not reported as unknown. nil and nothing are kept apart because a script
// can count results: one value against none.
ScriptFunction constantFunction(const std::string& word) {
  if (word == "true") return returnTrue;
  if (word == "false") return returnFalse;
  if (word == "nil") return returnNil;
  if (word == "table") return returnEmptyTable;
  return returnNothing;
}

}  // namespace

// Walks the rows of classTable and the registry's order in step, starting at HttpService, so
// classes registered before that point or after the last row are not examined. Each pair is
// compared by class flags first, then by properties, methods, events and callbacks.
TEST_F(PlatformClassesTest, TwentySevenClassesInOrderWithEveryMember) {
  const auto& order = classRegistry().order;
  auto at = std::find_if(order.begin(), order.end(),
                         [](const ClassDescriptor* c) { return c->name == "HttpService"; });
  ASSERT_NE(at, order.end());
  for (const ClassRow& row : classTable()) {
    SCOPED_TRACE(row.name);
    // InputObject is registered between UserInputService and TextChatService but has no row, so
    // one registry entry is consumed here. Without the extra step TextChatService would be
    // compared with InputObject and the order check would fail.
    if (std::string(row.name) == "TextChatService") {
      ASSERT_NE(at, order.end());
      EXPECT_EQ((*at)->name, "InputObject") << "defined by the input area right after UserInputService";
      ++at;
    }
    ASSERT_NE(at, order.end());
    const ClassDescriptor& cls = **at++;
    // Fatal, because after one class out of place the later rows would be compared with the wrong
    // descriptors and bury the real cause.
    ASSERT_EQ(cls.name, row.name) << "registration order";
    ASSERT_TRUE(cls.base);
    EXPECT_EQ(cls.base->name, row.base);
    EXPECT_EQ(cls.isService, row.service);
    // Services need a factory as well, although Instance.new refuses them. Pages is the one row
    // that is neither a service nor creatable, so it is expected to have none.
    EXPECT_EQ(static_cast<bool>(cls.factory), row.service || row.creatable);
    // Comes straight from the factory, so the getters below read a new object's defaults. It is
    // null for Pages, hence the guard before they are called.
    std::shared_ptr<Instance> sample = cls.factory ? cls.factory() : nullptr;

    // Fatal, because the loop that follows indexes the registered list with the row's count; the
    // other member lists are guarded the same way.
    ASSERT_EQ(cls.properties.size(), row.properties.size());
    for (std::size_t i = 0; i < row.properties.size(); ++i) {
      const PropRow& p = row.properties[i];
      const PropertyDescriptor& d = *cls.properties[i];
      SCOPED_TRACE(p.name);
      EXPECT_EQ(d.name, p.name);
      EXPECT_EQ(d.kind, p.kind);
      // The flags are tested independently. HttpEnabled has only NotScriptWritable, so it must
      // still have a setter and be copied; Contents has only Hidden, so it must still count as
      // script-writable while scriptable is false.
      EXPECT_EQ(!d.setter, (p.flags & ReadOnly) != 0);
      EXPECT_EQ(d.copied, (p.flags & ReadOnly) == 0);
      EXPECT_EQ(d.scriptWritable, (p.flags & NotScriptWritable) == 0);
      EXPECT_EQ(d.scriptable, (p.flags & Hidden) == 0);
      EXPECT_EQ(d.nullable, p.kind == PropKind::Object);
      if (sample) {
        // Runs for computed properties too: KeyboardEnabled must read true from the new sample.
        // IsFinished is declared on Pages, which gives no sample, so its value is checked through
        // DataStorePages in the next test.
        EXPECT_EQ(d.getter(*sample), p.defaultValue);
        if (p.flags & Computed) {
          EXPECT_TRUE(!d.setter);
        }
      }
      if (p.kind == PropKind::Enum) {
        // The expected type is taken from the default item, so an Enum row must give an enum item
        // as its default. The MouseBehavior row thus requires the type that its Default item
        // belongs to.
        EXPECT_EQ(d.enumType, p.defaultValue.asIf<ValueKind::EnumItem>()[0]->enumType);
      }
    }

    ASSERT_EQ(cls.methods.size(), row.methods.size());
    for (std::size_t i = 0; i < row.methods.size(); ++i) {
      const std::string& m = row.methods[i];
      // "UserHasBadge*=false" splits into the name UserHasBadge, the deprecated mark and the
      // answer false. A plain name has neither sign, so find_first_of gives npos and substr keeps
      // the whole string.
      const std::string name = m.substr(0, m.find_first_of("*="));
      SCOPED_TRACE(name);
      EXPECT_EQ(cls.methods[i].name, name);
      EXPECT_EQ(cls.methods[i].deprecated, m.find('*') != std::string::npos);
      const auto eq = m.find('=');
      if (eq != std::string::npos) {
        // Compares function pointers, not results, so the method must be registered with the
        // shared function itself; a separate function returning the same value would fail.
        EXPECT_EQ(cls.methods[i].function, constantFunction(m.substr(eq + 1)));
      } else {
        // A row without an answer promises real work, so the method must differ from all five
        // shared constants. Turning it into a constant fails here until its row names the answer.
        for (const char* word : {"true", "false", "nil", "table", "nothing"}) {
          EXPECT_NE(cls.methods[i].function, constantFunction(word)) << "does its own work";
        }
      }
    }

    ASSERT_EQ(cls.events.size(), row.events.size());
    for (std::size_t i = 0; i < row.events.size(); ++i) EXPECT_EQ(cls.events[i].name, row.events[i]);
    ASSERT_EQ(cls.callbacks.size(), row.callbacks.size());
    for (std::size_t i = 0; i < row.callbacks.size(); ++i) EXPECT_EQ(cls.callbacks[i], row.callbacks[i]);
  }

  // One function behind each alias and each run of refusals.
  const ClassDescriptor& test = *findClass("TestService");
  EXPECT_EQ(test.findMethod("Checkpoint")->function, test.findMethod("Message")->function);
  EXPECT_EQ(test.findMethod("Fail")->function, test.findMethod("Error")->function);
  const ClassDescriptor& http = *findClass("HttpService");
  EXPECT_EQ(http.findMethod("GetSecret")->function, http.findMethod("GetAsync")->function);
  EXPECT_EQ(findClass("DataStoreService")->findMethod("GetOrderedDataStore")->function,
            findClass("DataStoreService")->findMethod("GetDataStore")->function);
  // One refusal function serves unrelated classes, so changing its message or its checks for
  // badges changes it for translators as well.
  EXPECT_EQ(findClass("BadgeService")->findMethod("GetBadgeInfoAsync")->function,
            findClass("LocalizationTable")->findMethod("GetTranslator")->function);
  EXPECT_EQ(findClass("TextChatMessage")->findProperty("TextSource")->requiredClass, "TextSource");
  EXPECT_EQ(findClass("TextChatMessage")->findProperty("TextChannel")->requiredClass, "TextChannel");
  EXPECT_EQ(findClass("GuiService")->findProperty("SelectedObject")->requiredClass, "GuiObject");
  // The descriptor pointers themselves are equal, so DataStore finds the inherited GetAsync and
  // holds no copy of its own.
  EXPECT_EQ(findClass("DataStore")->findMethod("GetAsync"), findClass("GlobalDataStore")->findMethod("GetAsync"));
}

TEST_F(PlatformClassesTest, CreationNamesAndScriptVisibility) {
  // Three kinds of refusal are told apart: HttpEnabled fails on the thread's right to write and
  // keeps its value, ErrorCount and TouchEnabled fail as read only, and Contents is reported as no
  // member at all, for reading as well as writing. The constant functions ignore their arguments,
  // so PlayerOwnsAsset answers even without the service.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    for _, name in ipairs({"TeleportService", "HttpService", "Pages"}) do
      record(err(Instance.new, name))
    end
    for _, name in ipairs({"DataStorePages", "DataStore", "TextChatMessage", "DataStoreKeyInfo",
                           "LocalizationTable"}) do
      record(Instance.new(name).ClassName)
    end
    local teleport = game:GetService("TeleportService")
    record(teleport.Name, game:FindFirstChild("TeleportService"), game:GetService("TestService").Name)
    record(Instance.new("DataStorePages").IsFinished)
    local http = game:GetService("HttpService")
    record(err(function() http.HttpEnabled = true end), http.HttpEnabled)
    record(err(function() game:GetService("TestService").ErrorCount = 1 end))
    local uis = game:GetService("UserInputService")
    record(err(function() uis.TouchEnabled = true end))
    record(uis.KeyboardEnabled, uis.MouseEnabled, uis.TouchEnabled, uis.MouseDeltaSensitivity)
    local lt = Instance.new("LocalizationTable")
    record(err(function() return lt.Contents end), err(function() lt.Contents = "x" end))
    record(Instance.new("ChannelTabsConfiguration").Enabled, Instance.new("ChatWindowConfiguration").Enabled)
    record(game:GetService("BadgeService"):UserHasBadge(1, 2))
    record(game:GetService("MarketplaceService").PlayerOwnsAsset())
    record(#game:GetService("BadgeService").CheckUserBadgesAsync(), uis.GetFocusedTextBox(5))
  )"), 0);
  // The service instance is named "Teleport Service", with a space, so FindFirstChild with the
  // class name finds nothing even after GetService. TestService keeps its class name.
  EXPECT_EQ(joined(log),
            "Unable to create an Instance of type \"TeleportService\"|"
            "Unable to create an Instance of type \"HttpService\"|"
            "Unable to create an Instance of type \"Pages\"|"
            "DataStorePages|DataStore|TextChatMessage|DataStoreKeyInfo|LocalizationTable|"
            "Teleport Service nil TestService|true|"
            "The current thread cannot write 'HttpEnabled' false|"
            "Unable to assign property ErrorCount. Property is read only|"
            "Unable to assign property TouchEnabled. Property is read only|"
            "true true false 1|"
            "Contents is not a valid member of LocalizationTable \"LocalizationTable\" "
            "Contents is not a valid member of LocalizationTable \"LocalizationTable\"|"
            "false true|false|false|0 nil");
}

// Check increments TestCount on each accepted call and ErrorCount when the condition fails; Warn
// touches only WarnCount. Require writes nothing: on failure it increments ErrorCount and raises
// the message as an error. Conditions follow Lua truth, so nil fails and 0 passes. Check and Warn
// insist on a TestService, while Message works through another instance.
TEST_F(PlatformClassesTest, TestServiceWritesLinesAndCountsWithoutEvents) {
  struct Case {
    const char* call;
    // string_view carries its own length, so "a\0b\n"sv compares all four bytes. As a plain C
    // string the expectation would end after the a.
    std::string_view out;  // standard output
    std::string_view err;  // standard error
    const char* counts;  // TestCount ErrorCount WarnCount afterwards, and the call's error
  } cases[] = {
      {"ts:Check(true, 'x')", "Check passed: x\n", "", "1 0 0 no error"},
      {"ts:Check(nil, 'x')", "", "Check failed: x\n", "1 1 0 no error"},
      {"ts:Warn(false, 3)", "", "Warning: 3\n", "0 0 1 no error"},
      {"ts:Warn(1, 'w')", "", "", "0 0 0 no error"},
      {"ts:Require(false, 'boom')", "", "", "0 1 0 Require failed: boom"},
      {"ts:Require(0, 'boom')", "", "", "0 0 0 no error"},
      {"ts:Error('e')", "", "e\n", "0 1 0 no error"},
      {"ts:Fail('a\\0b')", "", "a\0b\n"sv, "0 1 0 no error"},
      {"ts:Message(nil)", "nil\n", "", "0 0 0 no error"},
      {"ts:Checkpoint(true)", "true\n", "", "0 0 0 no error"},
      // The counter moved before the message text raised.
      {"ts:Check(false, setmetatable({}, {__tostring = function() error('late') end}))", "", "",
       "1 1 0 late"},
      {"ts:Check(true, setmetatable({}, {__tostring = function() return {} end}))", "", "",
       "1 0 0 '__tostring' must return a string"},
      {"ts.Check(workspace, true, 'x')", "", "", "0 0 0 invalid argument #1 to 'Check' (unexpected class)"},
      {"ts.Warn(workspace, false, 'x')", "", "", "0 0 0 invalid argument #1 to 'Warn' (unexpected class)"},
      {"ts.Message(workspace, 'any instance')", "any instance\n", "", "0 0 0 no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    log.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Destroying an earlier TestService makes GetService return a new one, so the counters start
    // at zero in each case. The call is pasted into a function given to err, which returns the
    // raised message or "no error". task.wait leaves time for a deferred Changed signal.
    const int status = run(std::string(errHelper) + R"(
      local old = game:FindFirstChildOfClass("TestService")
      if old then old:Destroy() end
      local ts = game:GetService("TestService")
      local changed = 0
      ts.Changed:Connect(function() changed = changed + 1 end)
      local e = err(function() )" + c.call + R"( end)
      task.wait()
      record(ts.TestCount, ts.ErrorCount, ts.WarnCount, e, changed)
    )");
    // Resumes the script while output is still captured. The record after task.wait is the one log
    // entry, so the log is empty until this step.
    step(2);
    // Both captures end before the fatal status check. ASSERT_EQ returns from the test on failure,
    // and returning earlier would leave the streams redirected for the tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, LUA_YIELD);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    // The added 0 is the number of Changed signals: "1 1 0 no error 0" is one test, one error, no
    // warning, nothing raised and no signal, although the counters moved.
    EXPECT_EQ(joined(log), std::string(c.counts) + " 0");
  }

  // A table's text is its address in 16 hexadecimal digits.
  log.clear();
  testing::internal::CaptureStdout();
  ASSERT_EQ(run("game:GetService('TestService'):Message({})"), 0);
  const std::string table = testing::internal::GetCapturedStdout();
  // The nine characters of "table: 0x", 16 digits and the newline make 26. The address is not
  // predictable, so only the length and the prefix are fixed.
  EXPECT_EQ(table.size(), std::string("table: 0x").size() + 16 + 1) << table;
  EXPECT_EQ(table.rfind("table: 0x", 0), 0u) << table;
}

TEST_F(PlatformClassesTest, PromptsReportNoPurchaseAfterTheCallerYields) {
  // The product prompt reports the player's UserId, 77, while the other two report the player
  // object, logged by its name P; each adds the id and false for no purchase. A TextSource is
  // accepted as the player and its UserId 5 is reported, but workspace is rejected. The argument
  // "ignored" does not reach the event.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local market = game:GetService("MarketplaceService")
    local player = Instance.new("Player")
    player.Name = "P"
    player.UserId = 77
    local source = Instance.new("TextSource")
    source.UserId = 5
    for _, e in ipairs({"PromptGamePassPurchaseFinished", "PromptProductPurchaseFinished",
                        "PromptPurchaseFinished"}) do
      market[e]:Connect(function(...) record(e, ...) end)
    end
    market:PromptProductPurchase(player, 42)
    record("queued")
    market:PromptGamePassPurchase(player, 7, "ignored")
    market:PromptPurchase(player, 9)
    market:PromptProductPurchase(source, 1)
    record(err(market.PromptProductPurchase, market, workspace, 1))
    record(err(market.PromptPurchase, market, player, "x"))
    record(select("#", market:PromptBundlePurchase(player, 1)))
  )"), 0);
  // run returned 0, so the script had already finished; the queued handlers run in this step, in
  // the order of the prompts.
  step();
  // "queued" and the two errors precede the events, though the first prompt was made before any of
  // them. The rejected calls leave no event behind.
  EXPECT_EQ(joined(log),
            "queued|invalid argument #2 to 'PromptProductPurchase' (unexpected class)|"
            "invalid argument #3 to 'PromptPurchase' (number expected, got string)|0|"
            "PromptProductPurchaseFinished 77 42 false|PromptGamePassPurchaseFinished P 7 false|"
            "PromptPurchaseFinished P 9 false|PromptProductPurchaseFinished 5 1 false");
}

TEST_F(PlatformClassesTest, TeleportSettingsRefusalsInsetAndKeyNames) {
  // The table is copied when it is set and again when it is read: changing t.a to 9 leaves the
  // stored 1, and two reads give different tables. An instance is kept by reference, so workspace
  // comes back equal. The setting name ends at a zero byte, so "k\0tail" is found as "k", even
  // when read through workspace.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local teleport = game:GetService("TeleportService")
    local t = {a = 1, b = {2}}
    teleport:SetTeleportSetting("s", t)
    t.a = 9
    local one, two = teleport:GetTeleportSetting("s"), teleport:GetTeleportSetting("s")
    record(one ~= two, one.a, two.b[1], teleport:GetTeleportSetting("never"))
    teleport:SetTeleportSetting("k\0tail", workspace)
    record(teleport.GetTeleportSetting(workspace, "k") == workspace)
    teleport:SetTeleportSetting("k", nil)
    record(teleport:GetTeleportSetting("k"), select("#", teleport:GetTeleportSetting("k")))
    record(err(teleport.SetTeleportSetting, teleport, {}, 1), err(teleport.GetTeleportSetting, teleport))
    record(err(teleport.Teleport, teleport, 1, Instance.new("Player")), err(teleport.ReserveServer))
    record(err(game:GetService("MarketplaceService").GetProductInfo),
           err(Instance.new("LocalizationTable").GetTranslator, 1, 2),
           err(game:GetService("LocalizationService").GetTableEntries))
    local a, b = game:GetService("GuiService"):GetGuiInset()
    record(typeof(a), a, b, err(game:GetService("GuiService").GetGuiInset, 1))
    local uis = game:GetService("UserInputService")
    record(uis:GetStringForKeyCode(Enum.KeyCode.A), uis:GetStringForKeyCode(97),
           uis:GetStringForKeyCode("Z"), "[" .. uis:GetStringForKeyCode(Enum.KeyCode.Space) .. "]",
           "[" .. uis:GetStringForKeyCode(Enum.KeyCode.One) .. "]")
    record(err(uis.GetStringForKeyCode, uis, Enum.UserInputType.Keyboard))
    local cas = game:GetService("ContextActionService")
    record("[" .. cas.GetCurrentLocalToolIcon() .. "]", cas:GetButton("x"))
  )"), 0);
  // A cleared setting still returns one value, as "nil 1" shows. The refusals check no arguments
  // first: ReserveServer with none and GetTranslator on a number give the fixed text. GetGuiInset
  // returns two Vector2 values, 0, 58 and 0, 0. GetStringForKeyCode takes an item, its number or
  // its name, so KeyCode.A and 97 both give A, while Space and One give an empty string.
  EXPECT_EQ(joined(log),
            "true 1 2 nil|true|nil 1|"
            "invalid argument #2 to 'SetTeleportSetting' (string expected, got table) "
            "missing argument #2 to 'GetTeleportSetting' (string expected)|"
            "Teleport is not available: vorn runs a single place "
            "Teleport is not available: vorn runs a single place|"
            "this platform service is not available in vorn "
            "this platform service is not available in vorn "
            "this platform service is not available in vorn|"
            "Vector2 0, 58 0, 0 invalid argument #1 to 'GetGuiInset' (Instance expected, got number)|"
            "A A Z [] []|Invalid value for enum KeyCode|[] nil");
}

}  // namespace vorn::lua::test
