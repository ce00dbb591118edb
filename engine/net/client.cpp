// Construction, receiving and the application of server messages; sending, remote calls and
// the state upload.
#include "net/client.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "enums/enum_registry.h"
#include "lua/runtime.h"
#include "net/remote_calls.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::net {
namespace {

// Levels from the top of the tree down to `instance` (a root is at level 0); stops counting
// past the bound.
int levelOf(const Instance& instance) {
  int level = 0;
  for (const Instance* at = instance.parent(); at && level <= maxTreeDepth; at = at->parent()) {
    ++level;
  }
  return level;
}

// Levels below `instance` (a leaf has 0); stops counting past the bound. Iterative, so a tree
// built by scripts cannot exhaust the stack here.
int heightOf(const Instance& instance) {
  if (instance.children().empty()) return 0;  // every new instance: no stack to allocate
  int height = 0;
  std::vector<std::pair<const Instance*, int>> stack{{&instance, 0}};
  while (!stack.empty()) {
    auto [at, level] = stack.back();
    stack.pop_back();
    height = std::max(height, level);
    if (height > maxTreeDepth) break;
    for (const auto& child : at->children()) stack.emplace_back(child.get(), level + 1);
  }
  return height;
}

}  // namespace

// Whether the client applies messages of this kind byte; the others (Hello, PartState and
// HumanoidState go to the server only, unknown kinds) are ignored unread. FlushDeferred never
// gets here: poll handles it by its position in the batch.
namespace {

bool applies(uint8_t kind) noexcept {
  return kind >= static_cast<uint8_t>(MessageKind::BindService) &&
         kind <= static_cast<uint8_t>(MessageKind::AssetTable) &&
         kind != static_cast<uint8_t>(MessageKind::FlushDeferred) &&
         kind != static_cast<uint8_t>(MessageKind::PartState) &&
         kind != static_cast<uint8_t>(MessageKind::HumanoidState);
}

// Whether a message runs script code: the game's scripts, an invoke's callback, a call's
// answer. Script code moves parts as any script does; every other message places parts
// without dragging their jointed parts.
bool runsScripts(std::string_view payload) noexcept {
  if (payload.empty()) return false;
  const auto kind = static_cast<MessageKind>(static_cast<uint8_t>(payload[0]));
  return kind == MessageKind::StartGame || kind == MessageKind::Invoke ||
         kind == MessageKind::InvokeResult;
}

}  // namespace

// -- Construction ------------------------------------------------------------------------

Client::Client(lua::Runtime& runtime, std::unique_ptr<Socket> socket, const std::string& name,
               const std::string& token)
    : runtime(&runtime),
      socket(std::move(socket)),
      resolve_([this](uint32_t id) { return instanceById(id); }),
      idOf_([this](const Instance* instance) { return idOf(instance); }),
      alive_(std::make_shared<Client*>(this)) {
  lua::activePeer = this;
  if (!this->socket) return;
  message_.clear();
  writeMessage(message_, HelloMessage{name, token});
  this->socket->queue(message_);
  this->socket->flush();
}

Client::~Client() {
  lua::activePeer = nullptr;
  *alive_ = nullptr;
}

// -- Receiving ---------------------------------------------------------------------------

void Client::poll() {
  if (!socket) return;
  frames_.clear();
  const bool open = socket->receive(frames_);
  applyEach(frames_);
  if (!open) {
    std::map<uint32_t, CallCompletion> calls = std::move(pendingCalls_);
    pendingCalls_.clear();
    for (auto& [id, done] : calls) done(false, {Value(disconnectedText)});
  }
  frames_.clear();
}

void Client::applyFrames(const FrameBatch& frames) { applyEach(frames); }

void Client::applyEach(const FrameBatch& frames) {
  const bool connected = socket != nullptr;
  const std::size_t count = frames.size();
  // After a kick nothing more of the batch applies: the connection is gone.
  for (std::size_t i = 0; i < count && (socket || !connected); ++i) {
    const std::string_view payload = frames[i];
    if (!payload.empty() &&
        static_cast<uint8_t>(payload[0]) == static_cast<uint8_t>(MessageKind::FlushDeferred)) {
      // The last one needs no drain: the frame drains after the hook anyway.
      if (i + 1 < count) runtime->drainDeferred();
      continue;
    }
    try {
      if (runsScripts(payload)) {
        handle(payload);
      } else {
        physics::DirectMoveScope moves;  // ended on every path out
        handle(payload);
      }
    } catch (const std::exception& e) {
      lua::Runtime::output(std::string("network: ") + e.what(), true);
    }
  }
}

void Client::handle(std::string_view payload) {
  if (!payload.empty() && !applies(static_cast<uint8_t>(payload[0]))) return;
  // The whole message is read before any of it applies: a malformed one changes nothing.
  decodeMessage(payload, resolve_, decoded_);
  Message& m = decoded_;
  switch (static_cast<MessageKind>(m.index())) {
    case MessageKind::BindService: return handleBindService(std::get<BindServiceMessage>(m));
    case MessageKind::Create: return handleCreate(std::get<CreateMessage>(m));
    case MessageKind::SetProperty: return handleSetProperty(std::get<SetPropertyMessage>(m));
    case MessageKind::SetAttribute: return handleSetAttribute(std::get<SetAttributeMessage>(m));
    case MessageKind::SetTags: return handleSetTags(std::get<SetTagsMessage>(m));
    case MessageKind::Reparent: return handleReparent(std::get<ReparentMessage>(m));
    case MessageKind::Destroy: return handleDestroy(std::get<DestroyMessage>(m));
    case MessageKind::RemoteEvent: return handleRemoteEvent(std::get<RemoteEventMessage>(m));
    case MessageKind::Invoke: return handleInvoke(std::get<InvokeMessage>(m));
    case MessageKind::InvokeResult: return handleInvokeResult(std::get<InvokeResultMessage>(m));
    case MessageKind::LocalPlayer:
      localPlayer_ = instanceById(std::get<LocalPlayerMessage>(m).id);
      return;
    case MessageKind::StartGame: return startGame();
    case MessageKind::AssetTable:
      if (onAssetTable) onAssetTable(std::get<AssetTableMessage>(m).json);
      return;
    default: return;
  }
}

void Client::handleBindService(const BindServiceMessage& m) {
  if (Instance* service = getService(*runtime->game, m.className)) bind(m.id, *service);
}

void Client::handleCreate(const CreateMessage& m) {
  std::shared_ptr<Instance> parent = m.parentId ? instanceById(m.parentId) : nullptr;
  const std::string_view className = m.className;
  const ClassDescriptor* cls = findClass(className);

  std::shared_ptr<Instance> instance;
  if (parent) {
    Instance* first = parent->findFirstChild(m.name);
    if (first && first->className() == className && !instanceIds_.count(first)) {
      instance = first->shared_from_this();
    }
  }
  if (!instance) {
    if (cls && cls->factory && !cls->isService) {
      instance = cls->factory();
    } else {
      const ClassDescriptor* folder = findClass("Folder");
      if (!folder || !folder->factory) throw std::runtime_error("class Folder is not registered");
      instance = folder->factory();
      instance->setAttribute("OriginalClassName", Value(m.className));
    }
    if (!instance) throw std::runtime_error("cannot create " + m.className);
  }
  instance->setName(m.name);

  const ClassDescriptor& own = *instance->classDescriptor();
  for (const auto& [property, value] : m.properties) {
    const PropertyDescriptor* desc = own.findProperty(property);
    if (desc && desc->setter) applyProperty(*instance, *desc, value);
  }
  for (const auto& [attribute, value] : m.attributes) {
    try {
      instance->setAttribute(attribute, value);
    } catch (const ScriptError&) {
    }
  }
  instance->addTags(m.tags);

  bind(m.id, *instance);
  if (parent) setParentChecked(*instance, parent.get());
}

void Client::handleSetProperty(const SetPropertyMessage& m) {
  std::shared_ptr<Instance> instance = instanceById(m.id);
  if (!instance) return;
  const PropertyDescriptor* desc = instance->classDescriptor()->findProperty(m.property);
  if (!desc || !desc->setter) return;
  const Value& value = m.value;
  const bool character = m.property == "Character" && instance->isA("Player");
  const Value old = character ? desc->getter(*instance) : Value();
  applyProperty(*instance, *desc, value);
  if (!character || old == value) return;
  if (const auto* previous = old.asIf<ValueKind::Instance>()) {
    fireCharacterRemoving(*instance, **previous);
  }
  charactersAnnounced_.clear();
  if (const auto* next = value.asIf<ValueKind::Instance>()) {
    if (instance == localPlayer_) setLocalCharacter(**next);
    instance->fire("CharacterAdded", {value});
  }
}

void Client::handleSetAttribute(const SetAttributeMessage& m) {
  if (std::shared_ptr<Instance> instance = instanceById(m.id)) {
    try {
      instance->setAttribute(m.attribute, m.value);
    } catch (const ScriptError&) {
    }
  }
}

void Client::handleSetTags(const SetTagsMessage& m) {
  if (std::shared_ptr<Instance> instance = instanceById(m.id)) instance->setTags(m.tags);
}

void Client::handleReparent(const ReparentMessage& m) {
  std::shared_ptr<Instance> instance = instanceById(m.id);
  std::shared_ptr<Instance> parent = m.parentId ? instanceById(m.parentId) : nullptr;
  if (instance) setParentChecked(*instance, parent.get());
}

void Client::handleDestroy(const DestroyMessage& m) {
  std::shared_ptr<Instance> instance = instanceById(m.id);
  if (!instance) return;
  if (Instance* player = characters::playerFromCharacter(*instance)) {
    const Value character = readProperty(*player, "Character");
    const auto* held = character.asIf<ValueKind::Instance>();
    if (held && held->get() == instance.get()) fireCharacterRemoving(*player, *instance);
  }
  unmapTree(*instance);
  instance->destroy();
}

void Client::handleRemoteEvent(RemoteEventMessage& m) {
  if (std::shared_ptr<Instance> remote = instanceById(m.remoteId)) {
    deliverEvent(*remote, "OnClientEvent", std::move(m.args));
  }
}

void Client::handleInvoke(InvokeMessage& m) {
  // The callback may finish frames later; by then this client may be gone.
  CallCompletion reply = [alive = alive_, callId = m.callId](bool ok, std::vector<Value> values) {
    if (Client* client = *alive) client->sendInvokeResult(callId, ok, std::move(values));
  };
  if (std::shared_ptr<Instance> remote = instanceById(m.remoteId)) {
    invokeCallback(*remote, "OnClientInvoke", std::move(m.args), std::move(reply));
  } else {
    reply(false, {Value("unknown RemoteFunction")});
  }
}

void Client::handleInvokeResult(InvokeResultMessage& m) {
  auto it = pendingCalls_.find(m.callId);
  if (it == pendingCalls_.end()) return;
  CallCompletion done = std::move(it->second);
  pendingCalls_.erase(it);  // before the call, so the completion may invoke again
  done(m.ok, std::move(m.values));
}

// -- Id maps -----------------------------------------------------------------------------

void Client::reserveInstances(std::size_t count) {
  instancesById_.reserve(count);
  instanceIds_.reserve(count);
}

std::shared_ptr<Instance> Client::instanceById(uint32_t id) const {
  auto it = instancesById_.find(id);
  return it == instancesById_.end() ? nullptr : it->second;
}

uint32_t Client::idOf(const Instance* instance) const {
  auto it = instanceIds_.find(const_cast<Instance*>(instance));
  return it == instanceIds_.end() ? 0 : it->second;
}

void Client::bind(uint32_t id, Instance& instance) {
  auto [it, inserted] = instancesById_.try_emplace(id);
  if (!inserted && it->second.get() != &instance) {
    // The earlier instance loses this id, so it is never written for it again (nor, once it
    // is freed, for a newcomer at its address).
    auto earlier = instanceIds_.find(it->second.get());
    if (earlier != instanceIds_.end() && earlier->second == id) instanceIds_.erase(earlier);
  }
  it->second = instance.shared_from_this();
  auto [reverse, fresh] = instanceIds_.try_emplace(&instance, id);
  if (!fresh && reverse->second != id) {
    // One id per instance: the old one is released, so Destroy through either id cannot leave
    // the other one holding the destroyed instance.
    auto old = instancesById_.find(reverse->second);
    if (old != instancesById_.end() && old->second.get() == &instance) instancesById_.erase(old);
    reverse->second = id;
  }
}

void Client::unmapTree(Instance& instance) {
  const auto dropHeldEvents = [this](Instance& gone) {
    auto it = queuedEvents.lower_bound({&gone, std::string()});
    while (it != queuedEvents.end() && it->first.first == &gone) it = queuedEvents.erase(it);
  };
  for (const auto& descendant : instance.descendants()) {
    unmapInstance(*descendant);
    dropHeldEvents(*descendant);
  }
  unmapInstance(instance);
  dropHeldEvents(instance);
}

void Client::unmapInstance(Instance& instance) {
  auto it = instanceIds_.find(&instance);
  if (it == instanceIds_.end()) return;
  auto byId = instancesById_.find(it->second);
  if (byId != instancesById_.end() && byId->second.get() == &instance) instancesById_.erase(byId);
  partSlots_.erase(it->second);
  instanceIds_.erase(it);
}

void Client::applyProperty(Instance& instance, const PropertyDescriptor& property,
                           const Value& value) {
  // Parent goes through the depth bound like every other move the server makes.
  if (property.name == "Parent") {
    if (const auto* parent = value.asIf<ValueKind::Instance>()) {
      setParentChecked(instance, parent->get());
      return;
    }
    if (value.kind() == ValueKind::Nil) {
      setParentChecked(instance, nullptr);
      return;
    }
  }
  try {
    property.setter(instance, value);
  } catch (const std::exception&) {
    // A value the property refuses is skipped; the rest of the message still applies.
  }
}

void Client::setParentChecked(Instance& instance, Instance* parent) {
  if (parent && parent != instance.parent() &&
      levelOf(*parent) + 1 + heightOf(instance) > maxTreeDepth) {
    throw std::runtime_error(tooDeepTreeText);
  }
  try {
    instance.setParent(parent);
  } catch (const ScriptError&) {
    // A locked Parent or a cycle leaves the instance where it is.
  }
}

// -- Game start and characters -----------------------------------------------------------

void Client::startGame() {
  DataModel& game = *runtime->game;
  Instance* players = getService(game, "Players");
  if (std::shared_ptr<Instance> player = localPlayer_) {
    if (players) {
      if (const PropertyDescriptor* desc = players->classDescriptor()->findProperty("LocalPlayer")) {
        players->storeValue(desc, Value(player));
      }
    }
    const ClassDescriptor* scriptsClass = findClass("PlayerScripts");
    std::shared_ptr<Instance> playerScripts =
        scriptsClass && scriptsClass->factory ? scriptsClass->factory() : nullptr;
    if (playerScripts) {
      Instance* starterPlayer = getService(game, "StarterPlayer");
      Instance* starterScripts =
          starterPlayer ? starterPlayer->findFirstChild("StarterPlayerScripts") : nullptr;
      if (starterScripts) {
        const std::vector<std::shared_ptr<Instance>> children = starterScripts->children();
        for (const auto& child : children) {
          if (std::shared_ptr<Instance> copy = child->clone()) copy->setParent(playerScripts.get());
        }
      }
      setParentChecked(*playerScripts, player.get());
    }
    const Value character = readProperty(*player, "Character");
    if (const auto* held = character.asIf<ValueKind::Instance>()) physics::rebuildSubtree(**held);
  }

  Instance* space = workspace(game);
  const PropertyDescriptor* current =
      space ? space->classDescriptor()->findProperty("CurrentCamera") : nullptr;
  if (current && current->getter(*space).kind() == ValueKind::Nil) {
    const ClassDescriptor* cameraClass = findClass("Camera");
    if (cameraClass && cameraClass->factory) {
      std::shared_ptr<Instance> camera = cameraClass->factory();
      if (const PropertyDescriptor* type = camera->classDescriptor()->findProperty("CameraType");
          type && type->setter) {
        type->setter(*camera, Value(enumItem("CameraType", "Custom")));
      }
      camera->setParent(space);
      if (current->setter) current->setter(*space, Value(camera));
    }
  }

  started_ = true;
  // Scripts already in the data model start here; later ones start as they arrive.
  runtime->runScripts();

  if (onGameStarted && localPlayer_) {
    if (Instance* playerScripts = localPlayer_->findFirstChildOfClass("PlayerScripts")) {
      onGameStarted(*playerScripts);
    }
  }
}

void Client::fireCharacterRemoving(Instance& player, Instance& character) {
  if (!charactersAnnounced_.insert(&character).second) return;
  player.fire("CharacterRemoving", {Value(character.shared_from_this())});
}

void Client::setLocalCharacter(Instance& character) {
  physics::rebuildSubtree(character);
  Instance* space = workspace(*runtime->game);
  if (!space) return;
  const Value camera = readProperty(*space, "CurrentCamera");
  const auto* held = camera.asIf<ValueKind::Instance>();
  Instance* humanoid = character.findFirstChildOfClass("Humanoid");
  if (!held || !humanoid) return;
  const PropertyDescriptor* subject = (*held)->classDescriptor()->findProperty("CameraSubject");
  if (!subject || !subject->setter) return;
  try {
    subject->setter(**held, Value(humanoid->shared_from_this()));
  } catch (const std::exception&) {
  }
}

void Client::kick(Instance&, const std::string&) { socket.reset(); }

// -- Sending -----------------------------------------------------------------------------

void Client::fireRemote(Instance& remote, Instance*, std::vector<Value> args) {
  struct Keep {
    std::vector<Value>& args;
    SpareValues& spare;
    ~Keep() { spare.keep(args); }
  } keep{args, spareArguments_};
  const uint32_t id = idOf(&remote);
  if (!id || !socket) return;
  message_.clear();
  appendKind(message_, MessageKind::RemoteEvent);
  writeU32(message_, id);
  try {
    writeValues(message_, args, idOf_);
  } catch (const std::exception&) {
    return;  // arguments the wire cannot carry; FireServer raises nothing
  }
  if (message_.size() > maxUnreliableMessage && remote.isA("UnreliableRemoteEvent")) return;
  socket->queue(message_);
}

void Client::invokeRemote(Instance& remote, Instance*, std::vector<Value> args,
                          CallCompletion done) {
  const uint32_t id = idOf(&remote);
  if (!id || !socket) {
    done(false, {Value(unknownRemoteText)});
    return;
  }
  message_.clear();
  appendKind(message_, MessageKind::Invoke);
  writeU32(message_, nextCallId_);
  writeU32(message_, id);
  try {
    writeValues(message_, args, idOf_);
  } catch (const std::exception& e) {
    done(false, {Value(e.what())});
    return;
  }
  pendingCalls_.emplace(nextCallId_++, std::move(done));
  socket->queue(message_);
}

void Client::sendInvokeResult(uint32_t callId, bool ok, std::vector<Value> values) {
  if (!socket) return;
  message_.clear();
  try {
    writeMessage(message_, InvokeResultMessage{callId, ok, std::move(values)}, idOf_);
  } catch (const std::exception& e) {
    message_.clear();
    writeMessage(message_, InvokeResultMessage{callId, false, {Value(e.what())}}, idOf_);
  }
  socket->queue(message_);
}

void Client::update() {
  if (!socket) return;
  if (started_) sendState();
  socket->flush();
}

void Client::sendState() {
  if (!socket) return;
  // The simulated parts come in the same order frame after frame, so the last state of a part
  // is usually at its own place; only when the order changed is an index by id sorted, once.
  partStates_.clear();
  bool indexed = false;
  const auto lastState = [&](uint32_t id) -> const PartStateBytes* {
    const std::size_t at = partStates_.size();
    if (at < lastPartStates_.size() && lastPartStates_[at].first == id) return &lastPartStates_[at].second;
    if (!indexed) {
      indexed = true;
      lastStateIndex_.clear();
      for (std::size_t i = 0; i < lastPartStates_.size(); ++i) {
        lastStateIndex_.emplace_back(lastPartStates_[i].first, static_cast<uint32_t>(i));
      }
      std::sort(lastStateIndex_.begin(), lastStateIndex_.end());
    }
    const auto it = std::lower_bound(lastStateIndex_.begin(), lastStateIndex_.end(),
                                     std::pair<uint32_t, uint32_t>{id, 0});
    if (it == lastStateIndex_.end() || it->first != id) return nullptr;
    return &lastPartStates_[it->second].second;
  };
  for (BasePart* part : physics::dynamicRootParts()) {
    const uint32_t id = idOf(part);
    if (!id) continue;
    const PartStateBytes bytes = encodePartState(
        {id, part->cframe, part->assemblyLinearVelocity, part->assemblyAngularVelocity});
    const PartStateBytes* last = lastState(id);
    if (!last || *last != bytes) {
      const auto [slot, fresh] = partSlots_.try_emplace(id, 0);
      queueState(slot->second, fresh, view(bytes));
    }
    partStates_.emplace_back(id, bytes);
  }
  lastPartStates_.swap(partStates_);

  if (!localPlayer_) return;
  // A local player of another class has no "Character": no humanoid to report.
  const Value character = readProperty(*localPlayer_, "Character");
  const auto* held = character.asIf<ValueKind::Instance>();
  if (!held) return;
  const auto* humanoid = dynamic_cast<const Humanoid*>((*held)->findFirstChildOfClass("Humanoid"));
  if (!humanoid || !humanoid->state) return;
  const uint32_t id = idOf(humanoid);
  if (!id) return;
  const int32_t state = humanoid->state->value;
  auto [entry, inserted] = lastHumanoidState_.try_emplace(id, 0);
  if (entry->second == state) return;
  lastHumanoidState_.clear();
  lastHumanoidState_.emplace(id, state);
  message_.clear();
  writeMessage(message_, HumanoidStateMessage{id, static_cast<uint8_t>(state)});
  const bool fresh = humanoidSlot_.first != id;
  humanoidSlot_.first = id;
  queueState(humanoidSlot_.second, fresh, message_);
}

void Client::queueState(Socket::Slot& slot, bool fresh, std::string_view payload) {
  // The unsent state keeps its place, so it still goes ahead of what scripts sent after it;
  // only its content becomes the newest.
  if (fresh || !socket->replace(slot, payload)) slot = socket->queue(payload);
}

}  // namespace vorn::net
