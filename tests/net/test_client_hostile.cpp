// [Client] A broken or hostile server: mutated and cut messages, in random order, must never
// crash or corrupt the client (the test build runs under the sanitizers), and a sound message
// after them still applies.
#include "net/client_test_support.h"

#include <random>

namespace vorn::net::test {
namespace {

using HostileTest = ClientFixture;

TEST_F(HostileTest, MutatedMessagesNeverBreakTheClient) {
  runtime->frameStartHook = nullptr;
  std::vector<std::string> sound = {
      bindService(1, "Workspace"), bindService(2, "Players"), bindService(3, "ReplicatedStorage"),
      create(4, 1, "Model", "M", {{"Name", Value("N")}}, {{"A", Value(1.0)}}, {"t"}),
      create(5, 4, "Part", "P", {{"Transparency", Value(0.5)}, {"Parent", ref(1)}}),
      create(6, 3, "RemoteEvent", "E"), create(7, 3, "RemoteFunction", "F"),
      create(8, 2, "Player", "Tester"), message(LocalPlayerMessage{8}),
      create(9, 1, "Model", "Char"), create(10, 9, "Humanoid", "Humanoid"),
      setProperty(8, "Character", ref(9)), setProperty(5, "Parent", ref(4)),
      message(SetAttributeMessage{4, "B", Value("x")}), message(SetTagsMessage{4, {"u", "v"}}),
      message(ReparentMessage{4, 3}), message(ReparentMessage{1, 4}),
      message(RemoteEventMessage{6, {Value(1.0), ref(4)}}),
      message(InvokeMessage{1, 7, {Value("q")}}), message(InvokeResultMessage{1, true, {}}),
      message(StartGameMessage{}), std::string(1, '\x0e'), message(AssetTableMessage{"{}"}),
      message(DestroyMessage{9}), message(DestroyMessage{2}), message(DestroyMessage{4}),
  };
  std::mt19937 random(1234);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::vector<std::weak_ptr<Instance>> seen;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> batch;
    for (int i = 0; i < 12; ++i) {
      std::string m = sound[pick(sound.size())];
      switch (pick(4)) {
        case 0:  // flip bytes, ids and counts included
          for (int k = 0, n = 1 + static_cast<int>(pick(4)); k < n; ++k) {
            m[pick(m.size())] = static_cast<char>(pick(256));
          }
          break;
        case 1:  // cut short
          m.resize(pick(m.size() + 1));
          break;
        case 2:  // ids pointed at other bound instances
          if (m.size() >= 5) m[1] = static_cast<char>(1 + pick(10));
          break;
        default:
          break;
      }
      batch.push_back(std::move(m));
    }
    deliver(batch);
    for (const auto& [id, instance] : client->instancesById()) seen.push_back(instance);
    for (const auto& instance : runtime->game->descendants()) seen.push_back(instance);
    runtime->step(1.0 / 60.0);
    client->update();
    server.receive();
  }
  testing::internal::GetCapturedStderr();
  ASSERT_NE(client->socket, nullptr);
  deliver({bindService(100, "Lighting"), create(101, 100, "Folder", "Last")});
  ASSERT_NE(client->instanceById(101), nullptr);
  EXPECT_EQ(client->instanceById(101)->parent(), client->instanceById(100).get());
  // The two maps still agree.
  for (const auto& [id, instance] : client->instancesById()) {
    EXPECT_EQ(client->idOf(instance.get()), id);
  }
  // Object properties hold strong references, so the random moves may have closed reference
  // cycles (a Players service under its own LocalPlayer, a destroyed one still naming it);
  // open them on everything the client ever held, so the leak check sees only what the client
  // itself keeps.
  for (const auto& weak : seen) {
    const std::shared_ptr<Instance> instance = weak.lock();
    if (!instance) continue;
    for (const PropertyDescriptor* property : classProperties(instance->classDescriptor())) {
      if (property->kind != PropKind::Object || property->name == "Parent") continue;
      if (instance->findStoredValue(property)) instance->storeValue(property, Value());
    }
  }
}

}  // namespace
}  // namespace vorn::net::test
