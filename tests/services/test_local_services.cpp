// What a client does alone behind the platform services: localization entries kept as JSON,
// data stores that validate and refuse, and local text chat.
#include "lua/support/runtime_fixture.h"

#include <string>

#include "object/class_registry.h"
#include "object/instance.h"
#include "object/json.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using LocalServicesTest = RuntimeFixture;

// Contents as the engine holds it.
std::string contentsOf(Instance& table) {
  // Reads through the registered getter because scripts cannot see Contents. The result of
  // findProperty is used unchecked, so pass only an instance whose class has that property.
  const Value v = table.classDescriptor()->findProperty("Contents")->getter(table);
  return v.as<ValueKind::String>();
}

}  // namespace

// Compares exact JSON text, so field order is pinned: key, context, example, source, values. A
// text field that is absent, empty or not a string is left out, while values is written even when
// it is missing or not a table, as {}.
TEST_F(LocalServicesTest, SetEntriesWritesJsonThatGetEntriesReadsBack) {
  std::shared_ptr<Instance> table = make("LocalizationTable", "T", runtime->game.get());
  struct Case {
    // A Lua table literal pasted into the SetEntries call. In 'a\\0b' Lua reads the escape, so Key
    // holds a zero byte and the JSON keeps only the "a" before it. The setmetatable case shows
    // that fields are read through __index.
    const char* entries;
    const char* contents;
  } cases[] = {
      {"{}", "[]"},
      {"{{Key = 'K', Source = 'S', Values = {fr = 'T'}}}",
       R"([{"key":"K","source":"S","values":{"fr":"T"}}])"},
      {"{{Key = 'K', Context = 'C', Example = 'E', Source = 'S', Values = {}}}",
       R"([{"key":"K","context":"C","example":"E","source":"S","values":{}}])"},
      {"{{Key = 5, Source = '', Values = 'x'}}", R"([{"values":{}}])"},
      {"{{Values = {fr = 5}}, {Key = 'a\\0b', Values = {de = 'q\"'}}}",
       R"([{"values":{"fr":5}},{"key":"a","values":{"de":"q\""}}])"},
      {"{setmetatable({}, {__index = function(_, k) return k == 'Key' and 'M' or nil end})}",
       R"([{"key":"M","values":{}}])"},
  };
  // One table serves all cases, so each expected string also proves that SetEntries replaces the
  // earlier contents and does not append.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    setGlobal("lt", table.get());
    ASSERT_EQ(run(std::string("lt:SetEntries(") + c.entries + ")"), 0);
    EXPECT_EQ(contentsOf(*table), c.contents);
    // Equality alone would accept a malformed expected literal; parsing shows that the stored text
    // is well-formed JSON.
    EXPECT_NO_THROW(parseJson(contentsOf(*table)));
  }

  log.clear();
  // Uses the lt global left by the loop. The 5 under fr is stored as a number, but reading gives
  // "" for it, as it does for the missing Key, Context and Example.
  ASSERT_EQ(run(R"(
    lt:SetEntries({{Key = "K", Source = "S", Values = {fr = "T"}}, {Values = {fr = 5}}})
    local entries = lt:GetEntries()
    local e = entries[1]
    record(#entries, e.Key, e.Source, e.Context == "", e.Example == "", e.Values.fr)
    record(entries[2].Key == "", entries[2].Values.fr == "")
  )"), 0);
  EXPECT_EQ(joined(log), "2 K S true true T|true true");
}

// Text that does not parse, or whose top level is not an array, reads as no entries. Inside an
// array even a non-object element counts as an entry with empty fields. Field names are
// case-sensitive, so "Key" is ignored, and the number 7 under "key" reads as empty.
TEST_F(LocalServicesTest, GetEntriesForgivesAnyContents) {
  std::shared_ptr<Instance> table = make("LocalizationTable", "T", runtime->game.get());
  const PropertyDescriptor& contents = *table->classDescriptor()->findProperty("Contents");
  // For "[5]" the expected "1 ||| {}" is one entry, four empty fields with three bars between
  // them, and no values. A zero byte cuts Key and the names under Values, but a value keeps it.
  // With de given as 3 and then as "D", the result is D.
  struct Case {
    const char* contents;
    const char* entries;  // count, then each entry's Key/Source/Context/Example and Values
  } cases[] = {
      {"[]", "0"},
      {"not json", "0"},
      {R"({"key":"K"})", "0"},
      {"[5]", "1 ||| {}"},
      {R"([{"Key":"K","Values":{"fr":"x"},"key":7}])", "1 ||| {}"},
      {R"([{"key":"a\u0000b","source":"S","values":{"f\u0000r":"1\u00002","de":3,"de":"D"}}])",
       "1 a|S|| {de=D,f=1<0>2}"},
      {R"([{"values":[1,2]},{"values":"x"}])", "2 ||| {} ||| {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    contents.setter(*table, Value(c.contents));
    setGlobal("lt", table.get());
    log.clear();
    // pairs gives no fixed order, so the names are sorted before joining. The value with a zero
    // byte is recorded as 1<0>2 because the expected text is a C string and would end at that
    // byte.
    ASSERT_EQ(run(R"(
      local entries = lt:GetEntries()
      local parts = {tostring(#entries)}
      for _, e in ipairs(entries) do
        local keys = {}
        for k, v in pairs(e.Values) do table.insert(keys, k .. "=" .. (v == "1\0002" and "1<0>2" or v)) end
        table.sort(keys)
        table.insert(parts, e.Key .. "|" .. e.Source .. "|" .. e.Context .. "|" .. e.Example
          .. " {" .. table.concat(keys, ",") .. "}")
      end
      record(table.concat(parts, " "))
    )"), 0);
    EXPECT_EQ(joined(log), c.entries);
  }
}

// Each rejected call must leave the stored JSON as it was. In the call with a good entry followed
// by the number 1, storing entry by entry would lose the old contents before the error is raised.
TEST_F(LocalServicesTest, FailedSetEntriesKeepsContents) {
  std::shared_ptr<Instance> table = make("LocalizationTable", "T", runtime->game.get());
  setGlobal("lt", table.get());
  ASSERT_EQ(run(R"(lt:SetEntries({{Key = "keep", Values = {}}}))"), 0);
  const std::string kept = contentsOf(*table);
  // nest(n) makes one table before its loop and wraps it n - 1 times, so nest(258) is 258 deep.
  // The closing SetEntries writes the same entry as the seed, which keeps the final comparison
  // valid, and task.wait gives a deferred Changed signal time to arrive.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local cyclic = {} cyclic.self = cyclic
    local function nest(n) local t = {} for i = 2, n do t = {t} end return t end
    record(err(lt.SetEntries, lt, {{Key = "x", Values = {fr = print}}}))
    record(err(lt.SetEntries, lt, {{Values = {fr = 0/0}}}))
    record(err(lt.SetEntries, lt, {{Values = {fr = "\255"}}}))
    record(err(lt.SetEntries, lt, {{Values = cyclic}}))
    record(err(lt.SetEntries, lt, {{Values = {[true] = 1}}}))
    record(err(lt.SetEntries, lt, {{Values = nest(258)}}))
    record(err(lt.SetEntries, lt, {{Key = "fine"}, 1}))
    record(err(lt.SetEntries, lt, "entries"))
    record(err(lt.SetEntries, workspace, {}))
    record(select("#", lt.GetEntries(workspace)), #lt.GetEntries(workspace))
    local changed = 0
    lt.Changed:Connect(function() changed = changed + 1 end)
    lt:SetEntries({{Key = "keep", Values = {}}})
    task.wait()
    record(changed)
  )"), LUA_YIELD);
  step(2);
  // The "1 0" near the end is GetEntries on workspace: one result, an empty table, where
  // SetEntries on workspace raises for the wrong class.
  EXPECT_EQ(joined(log),
            "Cannot store function in data store. Data stores can only accept valid UTF-8 characters.|"
            "Cannot store a non-finite number in data store|"
            "Can't convert to JSON|tables cannot be cyclic|Invalid table key type used|"
            "table nesting is too deep|"
            "invalid argument #-1 to 'SetEntries' (table expected, got number)|"
            "invalid argument #2 to 'SetEntries' (table expected, got string)|"
            "invalid argument #1 to 'SetEntries' (unexpected class)|"
            "1 0|0");
  EXPECT_EQ(contentsOf(*table), kept);
}

TEST_F(LocalServicesTest, DataStoresValidateThenRefuse) {
  // say shortens the fixed refusal to "refused", so the log shows which calls got past the
  // argument checks.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local ds = game:GetService("DataStoreService")
    local refusal = "DataStore can't be accessed from client"
    local function say(e) return e == refusal and "refused" or e end
    for _, m in ipairs({"GetDataStore", "GetOrderedDataStore"}) do
      record(say(err(ds[m], ds, "")), say(err(ds[m], ds, string.rep("a", 50))),
             say(err(ds[m], ds, string.rep("a", 51))), say(err(ds[m], ds, string.rep("\195\169", 26))),
             say(err(ds[m], ds, 12345)), say(err(ds[m], ds, "n", {})),
             say(err(ds[m], ds, "n", nil)), say(err(ds[m], ds, "n", string.rep("s", 500))),
             say(err(ds[m], ds, {})), say(err(ds[m], 1, "n")))
    end
    record(say(err(ds.GetGlobalDataStore, ds, 1, 2)), say(err(ds.GetGlobalDataStore, "x")))
    record(ds:GetRequestBudgetForRequestType(), ds:GetRequestBudgetForRequestType(Enum.KeyCode.A))
    local store = Instance.new("DataStore")
    record(say(err(store.GetAsync, store)), say(err(store.SetAsync, store, "k", nil)),
           say(err(store.IncrementAsync, store, "k", "x")), say(err(store.UpdateAsync, store)),
           say(err(store.RemoveAsync, Instance.new("GlobalDataStore"))))
    local ordered = Instance.new("OrderedDataStore")
    record(say(err(ordered.GetSortedAsync, ordered, true, 0)), say(err(ordered.GetAsync, ordered)))
    record(err(store.GetAsync, Instance.new("Part"), "k"), err(ordered.GetSortedAsync, store))
  )"), 0);
  const std::string name = "DataStore name must be 1 to 50 characters";
  // In call order: an empty name fails, 50 bytes pass, 51 fail, and 26 two-byte characters fail as
  // 52, so length is counted in bytes. The number 12345 is taken as a string. The third argument
  // may be nil or a string, and 500 characters of it pass.
  const std::string row = name + " refused " + name + " " + name +
                          " refused invalid argument #3 to '%s' (string expected, got table) refused "
                          "refused invalid argument #2 to '%s' (string expected, got table) "
                          "invalid argument #1 to '%s' (Instance expected, got number)";
  auto rowFor = [&](const std::string& method) {
    std::string r = row;
    for (std::size_t at; (at = r.find("%s")) != std::string::npos;) r.replace(at, 2, method);
    return r;
  };
  // The budget is 600 even for an unrelated enum item, so the request type is not checked. The
  // store methods do not mind missing or odd arguments, only the class of the object: a Part is
  // turned away, while GetSortedAsync on a plain DataStore reaches the refusal.
  EXPECT_EQ(joined(log),
            rowFor("GetDataStore") + "|" + rowFor("GetOrderedDataStore") +
                "|refused invalid argument #1 to 'GetGlobalDataStore' (Instance expected, got string)|"
                "600 600|refused refused refused refused refused|refused refused|"
                "invalid argument #1 to 'GetAsync' (unexpected class) "
                "DataStore can't be accessed from client");
}

TEST_F(LocalServicesTest, PagesWithoutPages) {
  // IsFinished is read on both sides of the failing advance to show that the error changes
  // nothing. Comparing two GetCurrentPage results proves they are separate tables, not one shared
  // empty page.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local pages = Instance.new("DataStorePages")
    local changed = 0
    pages.Changed:Connect(function() changed = changed + 1 end)
    record(pages.IsFinished, err(pages.AdvanceToNextPageAsync, pages), pages.IsFinished)
    local page = pages:GetCurrentPage()
    record(type(page), #page, next(page), pages:GetCurrentPage() ~= page)
    record(err(pages.AdvanceToNextPageAsync, Instance.new("DataStoreKeyInfo")),
           err(pages.GetCurrentPage, workspace))
    local info = Instance.new("DataStoreKeyInfo")
    record(info.CreatedTime, info.Version == "", #info:GetUserIds(), #info.GetMetadata())
    task.wait()
    record(changed)
  )"), LUA_YIELD);
  step(2);
  EXPECT_EQ(joined(log),
            "true No pages to advance to true|table 0 nil true|"
            "invalid argument #1 to 'AdvanceToNextPageAsync' (unexpected class) "
            "invalid argument #1 to 'GetCurrentPage' (unexpected class)|0 true 0 0|0");
}

// AddUserAsync returns the source and whether it was made. Only direct children are searched: the
// second call for 42 returns the first source, a hand-made source with the default UserId 0
// answers for user 0, and the source for 7 inside a folder is not found, so another is made.
TEST_F(LocalServicesTest, ChannelsKeepOneSourcePerUserAndAnnounceMessages) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local channel = Instance.new("TextChannel")
    channel.ChildAdded:Connect(function(c) record("added", c.ClassName, c:IsA("TextSource") and c.UserId or "-") end)
    local a, madeA = channel:AddUserAsync(42)
    local b, madeB = channel:AddUserAsync(42)
    record(a.Name, a.UserId, madeA, b == a, madeB, #channel:GetChildren())
    local unset = Instance.new("TextSource")
    unset.Parent = channel
    record(channel:AddUserAsync(0) == unset)
    local half = channel:AddUserAsync(1.5)
    record(half.UserId, channel:AddUserAsync(1.5) == half, (select(2, channel:AddUserAsync("1.5"))))
    local folder = Instance.new("Folder", channel)
    Instance.new("TextSource", folder).UserId = 7
    local other = Instance.new("Folder", channel)
    record((select(2, channel:AddUserAsync(7))), err(channel.AddUserAsync, channel, "x"))
    record(err(channel.SendAsync), err(channel.SendAsync, channel, "hi"))
    task.wait()
  )"), LUA_YIELD);
  step(2);
  // The added lines come last because ChildAdded handlers wait until the script yields. UserId
  // keeps 1.5 unrounded, and the string "1.5" finds the same source.
  EXPECT_EQ(joined(log),
            "TextSource 42 true true false 1|true|1.5 true false|true "
            "invalid argument #2 to 'AddUserAsync' (number expected, got string)|"
            "chat messages cannot be sent in vorn yet chat messages cannot be sent in vorn yet|"
            "added TextSource 42|added TextSource 0|added TextSource 1.5|added Folder -|"
            "added Folder -|added TextSource 7");
}

TEST_F(LocalServicesTest, SystemMessagesReachTheServiceBeforeTheChannel) {
  // _G.message is set after DisplaySystemMessage returns, so a handler can see a match only
  // because signals are deferred. When the first message is delivered the global already holds the
  // second one, hence "channel false".
  ASSERT_EQ(run(R"(
    local channel = Instance.new("TextChannel")
    channel.MessageReceived:Connect(function(m) record("channel", m == _G.message) end)
    local first = channel:DisplaySystemMessage("no service")
    local service = game:GetService("TextChatService")
    service.MessageReceived:Connect(function(m) record("service", m == _G.message, m.Text) end)
    local changed = 0
    local m = channel:DisplaySystemMessage("hi\0there")
    _G.message = m
    m.Changed:Connect(function() changed = changed + 1 end)
    record(m.Text, m.TextChannel == channel, m.Parent, m.TextSource, m.Status, first.Text)
    task.wait()
    record(changed)
  )"), LUA_YIELD);
  step(2);
  // The text is cut at its zero byte, leaving "hi". For the second message the service handler
  // runs first, although the channel handler was connected earlier.
  EXPECT_EQ(joined(log),
            "hi true nil nil Enum.TextChatMessageStatus.Success no service|"
            "channel false|service true hi|channel true|0");
}

// The callback runs inside InvokeChatCallback, so its results and its error go straight to the
// caller and the script ends without yielding. Registering again for a type replaces the old
// function; a type with none gives no values.
TEST_F(LocalServicesTest, ChatCallbacksOnePerTypeCalledInPlace) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local chat = game:GetService("Chat")
    local T = Enum.ChatCallbackType
    record(err(chat.RegisterChatCallback, chat, "OnCreatingChatWindow", print))
    record(err(chat.InvokeChatCallback, chat, 1))
    record(err(chat.RegisterChatCallback, chat, T.OnServerReceivingMessage, nil))
    record(err(chat.RegisterChatCallback, chat, T.OnServerReceivingMessage, print))
    record(select("#", chat:InvokeChatCallback(T.OnClientSendingMessage, 1)))
    record(select("#", chat:RegisterChatCallback(T.OnClientSendingMessage, function() return "old" end)))
    chat:RegisterChatCallback(T.OnClientSendingMessage, function(...)
      return select("#", ...), ...
    end)
    record(chat:InvokeChatCallback(T.OnClientSendingMessage, nil, 2))
    chat:RegisterChatCallback(T.OnClientFormattingMessage, function() error("inside") end)
    record(err(chat.InvokeChatCallback, chat, T.OnClientFormattingMessage))
    record(select("#", chat.InvokeChatCallback(Instance.new("Folder"), T.OnClientSendingMessage)))
    record(select("#", chat:InvokeChatCallback(T.OnServerReceivingMessage)))
  )"), 0);
  // "2 nil 2" is the argument count and then the arguments, so a leading nil is passed on. The 0
  // after "inside" comes from invoking through a Folder: the function registered on chat is not
  // found there. A nil function is reported before the server-only type is refused.
  EXPECT_EQ(joined(log),
            "invalid argument #2 to 'RegisterChatCallback' (Enum.ChatCallbackType expected)|"
            "invalid argument #2 to 'InvokeChatCallback' (Enum.ChatCallbackType expected)|"
            "invalid argument #3 to 'RegisterChatCallback' (function expected, got nil)|"
            "OnServerReceivingMessage can only be registered on the server|"
            "0|0|2 nil 2|inside|0|0");
}

}  // namespace vorn::lua::test
