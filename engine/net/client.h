// vorn::net::Client: the player's end of a game. It owns the connection, mirrors the server's
// instance tree into the runtime's data model, starts the game when told, carries remote
// events and calls both ways and uploads the state this client simulates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/messages.h"
#include "net/peer.h"
#include "net/socket.h"
#include "net/wire.h"

namespace vorn {
class Instance;
struct PropertyDescriptor;
}

namespace vorn::lua {
class Runtime;
}

namespace vorn::net {

/// Deepest replicated tree accepted below an instance without a parent; a message that would
/// build a deeper one is refused, since destroying and cloning recurse once per level.
inline constexpr int maxTreeDepth = 200;
/// Error text of that refusal.
inline constexpr const char* tooDeepTreeText = "replicated instance tree too deep";
/// Largest UnreliableRemoteEvent message sent; longer ones are dropped.
inline constexpr std::size_t maxUnreliableMessage = 900;

/// The game client; one per process, published as activePeer while it lives.
class Client final : public Peer {
 public:
  /// Takes the connected socket, becomes activePeer and sends Hello at once.
  Client(lua::Runtime& runtime, std::unique_ptr<Socket> socket, const std::string& name,
         const std::string& token);
  /// Clears activePeer; pending completions are dropped uncalled, the socket closed unflushed.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// False: this is a client.
  bool isServer() const override { return false; }
  /// Sends FireServer's message (nothing without an id or a connection).
  void fireRemote(Instance& remote, Instance* player, std::vector<Value> args) override;
  /// The storage of the last fireRemote's arguments, emptied.
  std::vector<Value> argumentList() override { return spareArguments_.take(); }
  /// Sends an Invoke and keeps `done` until its answer.
  void invokeRemote(Instance& remote, Instance* player, std::vector<Value> args,
                    CallCompletion done) override;
  /// Drops the connection at once, unsent messages included.
  void kick(Instance& player, const std::string& message) override;
  /// Receives and applies every complete server message.
  void poll() override;
  /// Applies received payloads in order, as poll does with what the socket delivers. Without
  /// a socket every payload applies; with one, nothing after a kick.
  void applyFrames(const FrameBatch& frames);
  /// Uploads the simulated state once the game started, then flushes.
  void update() override;

  /// The instance bound to `id`, or null.
  std::shared_ptr<Instance> instanceById(uint32_t id) const;
  /// The network id of `instance`, or 0.
  uint32_t idOf(const Instance* instance) const;
  /// Removes the instance and its descendants from both id maps and drops the remote events
  /// held back for them, so a server cannot pile up events for instances that are gone.
  void unmapTree(Instance& instance);
  /// Removes one instance from both id maps.
  void unmapInstance(Instance& instance);
  /// Applies StartGame.
  void startGame();
  /// Fires the player's "CharacterRemoving" once per character.
  void fireCharacterRemoving(Instance& player, Instance& character);
  /// Makes a new character of the local player the simulated and followed one.
  void setLocalCharacter(Instance& character);
  /// Builds and queues the part and humanoid state messages.
  void sendState();
  /// Queues the InvokeResult of a server Invoke (dropped without a connection).
  void sendInvokeResult(uint32_t callId, bool ok, std::vector<Value> values);

  /// Called at the end of game start with the local player's PlayerScripts.
  std::function<void(Instance& playerScripts)> onGameStarted;
  /// Called with the text of every AssetTable message.
  std::function<void(const std::string& text)> onAssetTable;
  /// The runtime whose data model is mirrored; not owned.
  lua::Runtime* runtime;
  /// The connection; null once kicked.
  std::unique_ptr<Socket> socket;

  /// Instances by network id (strong: a mirrored instance lives until the server destroys it).
  const std::unordered_map<uint32_t, std::shared_ptr<Instance>>& instancesById() const { return instancesById_; }
  /// Network ids by instance.
  const std::unordered_map<Instance*, uint32_t>& instanceIds() const { return instanceIds_; }
  /// Makes room for `count` mirrored instances, so a large tree arrives without rehashing.
  void reserveInstances(std::size_t count);
  /// This client's Player, or null.
  const std::shared_ptr<Instance>& localPlayer() const { return localPlayer_; }
  /// Whether StartGame has been applied.
  bool started() const { return started_; }
  /// The number of the client's invokes awaiting an answer.
  std::size_t pendingCallCount() const { return pendingCalls_.size(); }
  /// Call id of the next invoke.
  uint32_t nextCallId() const { return nextCallId_; }
  /// HumanoidStateType value last sent, by Humanoid id.
  const std::unordered_map<uint32_t, int32_t>& lastHumanoidState() const { return lastHumanoidState_; }

 private:
  void applyEach(const FrameBatch& frames);
  void handle(std::string_view payload);
  void bind(uint32_t id, Instance& instance);
  void setParentChecked(Instance& instance, Instance* parent);
  void applyProperty(Instance& instance, const PropertyDescriptor& property, const Value& value);
  void handleBindService(const BindServiceMessage& m);
  void handleCreate(const CreateMessage& m);
  void handleSetProperty(const SetPropertyMessage& m);
  void handleSetAttribute(const SetAttributeMessage& m);
  void handleSetTags(const SetTagsMessage& m);
  void handleReparent(const ReparentMessage& m);
  void handleDestroy(const DestroyMessage& m);
  void handleRemoteEvent(RemoteEventMessage& m);
  void handleInvoke(InvokeMessage& m);
  void handleInvokeResult(InvokeResultMessage& m);

  std::unordered_map<uint32_t, std::shared_ptr<Instance>> instancesById_;
  std::unordered_map<Instance*, uint32_t> instanceIds_;
  std::shared_ptr<Instance> localPlayer_;
  std::unordered_set<Instance*> charactersAnnounced_;  // removal announced (never dereferenced)
  bool started_ = false;
  std::map<uint32_t, CallCompletion> pendingCalls_;  // the invokes awaiting an answer, by call id
  uint32_t nextCallId_ = 1;
  // PartState messages built by the last sendState, in the order the parts were visited.
  std::vector<std::pair<uint32_t, PartStateBytes>> lastPartStates_;
  std::unordered_map<uint32_t, int32_t> lastHumanoidState_;
  InstanceResolver resolve_;                 // instanceById, made once
  InstanceIdFunction idOf_;                  // idOf, made once
  FrameBatch frames_;                        // received payloads, reused every poll
  Message decoded_;                          // the message being applied, reused
  std::string message_;                      // outgoing message under construction
  SpareValues spareArguments_;               // storage kept for argumentList
  std::shared_ptr<Client*> alive_;           // null once destroyed; held by invoke replies
  std::vector<std::pair<uint32_t, PartStateBytes>> partStates_;  // next lastPartStates_
  std::vector<std::pair<uint32_t, uint32_t>> lastStateIndex_;      // (id, place) in lastPartStates_
  // Where each part's latest state was queued: while it is unsent, a newer one takes its place,
  // so a server that reads slowly finds at most one state per part waiting.
  std::unordered_map<uint32_t, Socket::Slot> partSlots_;
  std::pair<uint32_t, Socket::Slot> humanoidSlot_{0, 0};  // the same for the humanoid: id, slot
  void queueState(Socket::Slot& slot, bool fresh, std::string_view payload);
};

}  // namespace vorn::net
