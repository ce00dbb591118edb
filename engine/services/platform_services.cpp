// The platform-service classes. A client answers most of their members locally: with a
// constant, with a fixed refusal, or with the small amount of local work the methods do.
#include <string>

#include "input/context_actions.h"
#include "input/input_classes.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "services/chat.h"
#include "services/data_stores.h"
#include "services/http_service.h"
#include "services/localization.h"
#include "services/platform_methods.h"
#include "services/services.h"
#include "services/stored_helpers.h"

namespace vorn {

namespace {

using lua::returnEmptyTable;
using lua::returnFalse;
using lua::returnNil;
using lua::returnNothing;

// The JSON, GUID and URL helpers each have a function of their own. HttpEnabled can be read by
// scripts but not written, so a script cannot switch requests on.
void defineHttpService() {
  ClassDescriptor& cls = define::service("HttpService");
  storedBool(cls, "HttpEnabled", false).scriptWritable = false;
  addMethods(cls, {{"JSONEncode", httpJsonEncode},
                   {"JSONDecode", httpJsonDecode},
                   {"GenerateGUID", httpGenerateGuid},
                   {"UrlEncode", httpUrlEncode}});
  // This form binds one function to every name in the list, while the pairs above give each name
  // its own. All four names therefore fail in the same way.
  addMethods(cls, {"GetAsync", "PostAsync", "RequestAsync", "GetSecret"}, httpRefuse);
}

// Message and Checkpoint share one function, as do Error and Fail, so a change to either function
// changes both script names.
void defineTestService() {
  ClassDescriptor& cls = define::service("TestService");
  storedBool(cls, "AutoRuns", true);
  storedString(cls, "Description", "");
  storedBool(cls, "ExecuteWithStudioRun", false);
  storedInt(cls, "NumberOfPlayers", 0);
  define::stored(cls, "Timeout", PropKind::Number, Value(10.0));
  // The test methods pass these same names as strings to incrementCounterProperty, which returns
  // false and counts nothing when a name is not found, so a rename has to be made in both places.
  // Read-only keeps scripts from writing the counters; the methods store the new value directly.
  for (const char* counter : {"ErrorCount", "WarnCount", "TestCount"}) {
    define::readOnly(storedInt(cls, counter, 0));
  }
  addMethods(cls, {{"Message", testServiceMessage},
                   {"Checkpoint", testServiceMessage},
                   {"Error", testServiceError},
                   {"Fail", testServiceError},
                   {"Check", testServiceCheck},
                   {"Warn", testServiceWarn},
                   {"Require", testServiceRequire},
                   {"Done", returnNothing}});
}

// Ownership questions are answered with false and product queries raise an error. The three
// prompts with functions of their own fire an event by name, so those names must match the ones in
// the event list at the end.
void defineMarketplaceService() {
  ClassDescriptor& cls = define::service("MarketplaceService");
  cls.addCallback("ProcessReceipt");
  addMethods(cls, {"UserOwnsGamePassAsync", "PlayerOwnsAsset", "PlayerOwnsAssetAsync",
                   "PlayerOwnsBundle", "IsPlayerSubscribed"},
             returnFalse);
  addMethods(cls, {"GetProductInfo", "GetProductInfoAsync", "GetDeveloperProductsAsync"},
             platformServiceRefuse);
  addMethods(cls, {{"PromptGamePassPurchase", marketplacePromptGamePassPurchase},
                   {"PromptProductPurchase", marketplacePromptProductPurchase},
                   {"PromptPurchase", marketplacePromptPurchase}});
  // Accepted without effect: unlike the three prompts above, these do not fire a finished event,
  // so a script waiting for one after PromptBundlePurchase gets none from this call.
  addMethods(cls, {"PromptBundlePurchase", "PromptPremiumPurchase", "PromptSubscriptionPurchase"},
             returnNothing);
  addEvents(cls, {"PromptGamePassPurchaseFinished", "PromptProductPurchaseFinished",
                  "PromptPurchaseFinished", "PromptBundlePurchaseFinished",
                  "PromptPremiumPurchaseFinished"});
}

// Settings are kept and can be read back, while the data and GUI of an earlier teleport read as
// nil because no teleport takes place.
void defineTeleportService() {
  ClassDescriptor& cls = namedService("TeleportService", "Teleport Service");
  addMethods(cls, {{"GetTeleportSetting", teleportGetSetting},
                   {"SetTeleportSetting", teleportSetSetting},
                   {"GetLocalPlayerTeleportData", returnNil},
                   {"GetArrivingTeleportGui", returnNil},
                   {"SetTeleportGui", returnNothing}});
  // All of these raise the same script error. The refusal does not fire TeleportInitFailed, so a
  // script notices it through the error, for example with pcall.
  addMethods(cls, {"Teleport", "TeleportAsync", "TeleportToPlaceInstance", "TeleportToPrivateServer",
                   "TeleportPartyAsync", "TeleportToSpawnByName", "ReserveServer",
                   "GetPlayerPlaceInstanceAsync"},
             teleportRefuse);
  addEvents(cls, {"LocalPlayerArrivedFromTeleport", "TeleportInitFailed"});
}

// Registers two classes, which is why registerPlatformServices gives this call two numbers.
// Awarding or asking about a badge yields false, the batch check yields an empty table, and
// GetBadgeInfoAsync raises an error.
void defineBadgeAndAnalytics() {
  addMethods(define::service("BadgeService"), {{"AwardBadge", returnFalse},
                                               {"UserHasBadgeAsync", returnFalse},
                                               {"UserHasBadge", returnFalse, true},
                                               {"CheckUserBadgesAsync", returnEmptyTable},
                                               {"GetBadgeInfoAsync", platformServiceRefuse}});
  // Events are accepted and dropped, so game code that logs while it runs carries on instead of
  // stopping at an error.
  addMethods(define::service("AnalyticsService"),
             {"FireEvent", "FireCustomEvent", "FireInGameEconomyEvent", "FireLogEvent",
              "FirePlayerProgressionEvent", "LogCustomEvent", "LogEconomyEvent",
              "LogFunnelStepEvent", "LogOnboardingFunnelStepEvent", "LogProgressionEvent",
              "LogProgressionCompleteEvent", "LogProgressionFailEvent", "LogProgressionStartEvent"},
             returnNothing);
}

// The service reports one fixed locale and refuses translators and table lookups. The table class
// does its work locally, since its entries are plain text held in the instance.
void defineLocalization() {
  ClassDescriptor& service = define::service("LocalizationService");
  define::readOnly(storedString(service, "DozezoLocaleId", "en-us"));
  define::readOnly(storedString(service, "SystemLocaleId", "en-us"));
  addMethods(service, {"GetTranslatorForPlayer", "GetTranslatorForPlayerAsync",
                       "GetTranslatorForLocaleAsync", "GetCountryRegionForPlayerAsync",
                       "GetTableEntries"},
             platformServiceRefuse);

  ClassDescriptor& table = plainClass("LocalizationTable");
  storedString(table, "SourceLocaleId", "en-us");
  // The default parses to an empty array, so GetEntries on a new table returns no entries. Only
  // script access is switched off: the entry methods still need the descriptor's getter and
  // setter, and SetEntries raises an error without a setter.
  storedString(table, "Contents", "[]").scriptable = false;  // reached through the methods only
  addMethods(table, {{"GetEntries", localizationGetEntries},
                     {"SetEntries", localizationSetEntries},
                     {"GetTranslator", platformServiceRefuse}});
}

// Describes a machine with a keyboard and mouse but no touch, gamepad, motion sensors or VR. The
// flags and the method answers have to agree: with GamepadEnabled false, the gamepad lists are
// empty and the gamepad tests are false.
void defineUserInputService() {
  ClassDescriptor& cls = define::service("UserInputService");
  for (const char* name : {"KeyboardEnabled", "MouseEnabled"}) {
    // Answered by the getter on each read, with a null setter and nothing stored in the instance.
    // The flags in the next loop are stored values made read-only instead.
    cls.addProperty(name, PropKind::Bool, [](const Instance&) { return Value(true); }, nullptr);
  }
  for (const char* name : {"TouchEnabled", "GamepadEnabled", "AccelerometerEnabled",
                           "GyroscopeEnabled", "VREnabled", "OnScreenKeyboardVisible"}) {
    define::readOnly(storedBool(cls, name, false));
  }
  define::storedEnum(cls, "MouseBehavior", "MouseBehavior", "Default");
  storedBool(cls, "MouseIconEnabled", true);
  storedFloat(cls, "MouseDeltaSensitivity", 1.0f);
  storedBool(cls, "ModalEnabled", false);

  // Needs the class record made above, because it adds methods to it. It also registers
  // InputObject, which therefore comes after UserInputService and before the chat classes.
  input::registerClasses(cls);  // its input methods, then InputObject

  addMethods(cls, {{"IsGamepadButtonDown", returnFalse},
                   {"GetFocusedTextBox", returnNil},
                   {"GetConnectedGamepads", returnEmptyTable},
                   {"GetNavigationGamepads", returnEmptyTable},
                   {"GetSupportedGamepadKeyCodes", returnEmptyTable},
                   {"GetGamepadState", returnEmptyTable},
                   {"GetGamepadConnected", returnFalse},
                   {"GamepadSupports", returnFalse},
                   {"GetStringForKeyCode", userInputGetStringForKeyCode}});
  addEvents(cls, {"InputBegan", "InputChanged", "InputEnded", "JumpRequest",
                  "LastInputTypeChanged", "TextBoxFocused", "TextBoxFocusReleased", "TouchStarted",
                  "TouchMoved", "TouchEnded", "TouchTap", "TouchTapInWorld", "TouchLongPress",
                  "TouchPan", "TouchPinch", "TouchRotate", "TouchSwipe", "GamepadConnected",
                  "GamepadDisconnected", "WindowFocused", "WindowFocusReleased", "PointerAction",
                  "DeviceAccelerationChanged", "DeviceGravityChanged", "DeviceRotationChanged"});
}

// Registers nine classes in a fixed order: TextChatService, four configuration classes,
// TextChannel, TextSource, TextChatMessage and Chat. They are numbers 17 to 25 in
// registerPlatformServices, so moving a block here changes which class has which number.
void defineTextChat() {
  ClassDescriptor& service = define::service("TextChatService");
  define::storedEnum(service, "ChatVersion", "ChatVersion", "TextChatService");
  storedBool(service, "CreateDefaultTextChannels", true);
  storedBool(service, "CreateDefaultCommands", true);
  addEvents(service, {"MessageReceived", "SendingMessage"});
  addCallbacks(service, {"OnIncomingMessage", "OnBubbleAdded", "OnChatWindowAdded"});

  // Each of these classes gets one property, Enabled, and only the channel tabs start switched
  // off. The array order is also the registration order, giving them numbers 18 to 21.
  const struct {
    const char* name;
    bool enabled;
  } configurations[] = {{"ChatWindowConfiguration", true},
                        {"ChatInputBarConfiguration", true},
                        {"BubbleChatConfiguration", true},
                        {"ChannelTabsConfiguration", false}};
  for (const auto& c : configurations) storedBool(plainClass(c.name), "Enabled", c.enabled);

  ClassDescriptor& channel = plainClass("TextChannel");
  addMethods(channel, {{"DisplaySystemMessage", textChannelDisplaySystemMessage},
                       {"SendAsync", textChannelSendAsync},
                       {"AddUserAsync", textChannelAddUserAsync}});
  // TextChatService has an event of the same name; this one belongs to the channel, so a script
  // listening on one is not connected to the other.
  channel.addEvent("MessageReceived");
  addCallbacks(channel, {"OnIncomingMessage", "ShouldDeliverCallback"});

  ClassDescriptor& source = plainClass("TextSource");
  storedInt(source, "UserId", 0);
  storedBool(source, "CanSend", true);

  ClassDescriptor& message = plainClass("TextChatMessage");
  for (const char* name : {"Text", "PrefixText", "Metadata", "Translation", "MessageId"}) {
    storedString(message, name, "");
  }
  // The second name is the enum and the third its default item. Here the property and its enum are
  // named differently, unlike MouseBehavior and ChatVersion.
  define::storedEnum(message, "Status", "TextChatMessageStatus", "Success");
  // The last argument names the class the reference is meant for; both classes are defined earlier
  // in this function.
  define::storedObject(message, "TextSource", "TextSource");
  define::storedObject(message, "TextChannel", "TextChannel");

  ClassDescriptor& chat = define::service("Chat");
  storedBool(chat, "BubbleChatEnabled", true);
  storedBool(chat, "LoadDefaultChat", true);
  addMethods(chat, {{"RegisterChatCallback", chatRegisterChatCallback},
                    {"InvokeChatCallback", chatInvokeChatCallback}});
  chat.addEvent("Chatted");
}

// The input code adds its own methods to the record first, and the rest here are fixed answers.
// GetButton gives nil, so scripts must check its result before using it, while SetTitle, SetImage
// and the like are accepted without effect.
void defineContextActionService() {
  ClassDescriptor& cls = define::service("ContextActionService");
  input::addContextActionMethods(cls);
  addMethods(cls, {{"GetButton", returnNil},
                   {"GetCurrentLocalToolIcon", contextActionGetCurrentLocalToolIcon},
                   {"BindActivate", returnNothing},
                   {"UnbindActivate", returnNothing}});
  addMethods(cls, {"SetTitle", "SetDescription", "SetImage", "SetPosition"}, returnNothing);
  addEvents(cls, {"LocalToolEquipped", "LocalToolUnequipped"});
}

// GetGuiInset is the one method here with a function of its own. The others are fixed answers that
// keep no state: GetEmotesMenuOpen still returns false after SetEmotesMenuOpen(true).
void defineGuiService() {
  ClassDescriptor& cls = define::service("GuiService");
  define::readOnly(storedBool(cls, "MenuIsOpen", false));
  define::storedObject(cls, "SelectedObject", "GuiObject");
  for (const char* name : {"AutoSelectGuiEnabled", "GuiNavigationEnabled", "TouchControlsEnabled"}) {
    storedBool(cls, name, true);
  }
  addMethods(cls, {{"GetGuiInset", guiServiceGetGuiInset},
                   {"IsTenFootInterface", returnFalse},
                   {"GetEmotesMenuOpen", returnFalse},
                   {"SetEmotesMenuOpen", returnNothing},
                   {"GetInspectMenuEnabled", returnFalse},
                   {"SetInspectMenuEnabled", returnNothing},
                   {"CloseInspectMenu", returnNothing},
                   {"AddSelectionParent", returnNothing},
                   {"RemoveSelectionGroup", returnNothing}});
  addEvents(cls, {"MenuOpened", "MenuClosed"});
}

}  // namespace

// The numbers count classes in the order they are registered: HttpService is 1, the seven data
// store classes are 2 to 8, and GuiService ends at 27. InputObject falls between 16 and 17 without
// a number. A class added in the middle shifts every number after it.
void registerPlatformServices() {
  defineHttpService();           // 1
  defineDataStoreClasses();      // 2 to 8
  defineTestService();           // 9
  defineMarketplaceService();    // 10
  defineTeleportService();       // 11
  defineBadgeAndAnalytics();     // 12, 13
  defineLocalization();          // 14, 15
  defineUserInputService();      // 16, then InputObject
  defineTextChat();              // 17 to 25
  defineContextActionService();  // 26
  defineGuiService();            // 27
}

}  // namespace vorn
