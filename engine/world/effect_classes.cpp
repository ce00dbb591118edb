// Sounds, lights, attachments and joints, particles, beams, decals, meshes, post effects,
// body colours, clothing, fire and highlights.
#include <initializer_list>
#include <string>
#include <utility>

#include "datatypes/brick_palette.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/define_helpers.h"
#include "world/joints.h"
#include "world/assemblies.h"
#include "world/property_lookup.h"
#include "world/world_classes.h"

namespace vorn {

namespace {


// Registers the sound, light, attachment, joint, particle, surface and appearance classes, nearly
// all as plain property holders with defaults. registerEffects calls one define function per
// group. Where a property is only another view of a stored one, its getter and setter work through
// the stored property: an attachment's position, orientation and world values all come down to its
// CFrame, Pitch to PlaybackSpeed, and a body part's BrickColor to its Color3. Such views are
// marked as not copied, since the stored property already carries the value. The three Sound
// handlers also go through property setters and then fire an event.
ClassDescriptor& plain(const char* name, const char* base) {
  return define::cls<Instance>(name, base, true);
}

// Takes components from 0 to 255, unlike the Color3 literals below, which run from 0 to 1.
Value color(int r, int g, int b) { return Value(Color3::fromRGB(r, g, b)); }

// -- Attachments -------------------------------------------------------------------------------

const PropertyLookup attachmentCFrame("CFrame");

// The frame an attachment is held in: its parent part's CFrame, else the identity.
CFrame parentFrame(const Instance& attachment) {
  const auto* part = dynamic_cast<const BasePart*>(attachment.parent());
  // With an identity parent the world properties equal the local ones, which matches the fallback
  // in attachmentFrame of constraint_classes.cpp.
  if (!part) return CFrame();
  // Comes before the read of cframe so that the frame is the one left by this call.
  physics::settlePoses(*part);
  return part->cframe;
}

const PropertyDescriptor& frameProperty(const Instance& attachment) {
  const PropertyDescriptor* property = attachmentCFrame.find(attachment);
  // Throwing here lets ownFrame and setOwnFrame use the result without a null test; a script sees
  // the failure as an ordinary error.
  if (!property) throw ScriptError("CFrame is not a valid member of " + attachment.className());
  return *property;
}

CFrame ownFrame(const Instance& attachment) {
  return frameProperty(attachment).getter(attachment).as<ValueKind::CFrame>();
}

// The Attachment setters below all end here. Going through the CFrame property's own setter keeps
// one stored frame and one write path, so whatever that setter does also happens for a write to
// Position or WorldOrientation.
void setOwnFrame(Instance& attachment, const CFrame& frame) {
  frameProperty(attachment).setter(attachment, Value(frame));
}

// `frame` moved to `position`, its rotation kept.
CFrame movedTo(CFrame frame, const Vector3& position) {
  // `frame` is a by-value copy, so the caller's frame stays as it was.
  frame.x = position.x;
  frame.y = position.y;
  frame.z = position.z;
  return frame;
}

Vector3 anglesOf(const CFrame& frame) {
  float x, y, z;
  // The angles come out in radians in YXZ order and are scaled to degrees. The setters rebuild a
  // rotation from such angles with CFrame::fromOrientation, so the order and unit here must stay
  // in step with it.
  frame.toEulerAnglesYXZ(x, y, z);
  return {x * radToDeg, y * radToDeg, z * radToDeg};
}

template <class Get, class Set>
void computed(ClassDescriptor& cls, const char* name, PropKind kind, Get get, Set set) {
  // Added without a setter at first, because the setter needs the descriptor's address and that
  // exists only once the property has been added. The captured pointer requires the descriptor to
  // stay where it is for as long as the property is in use.
  PropertyDescriptor& desc = cls.addProperty(
      name, kind, [get](const Instance& i) { return Value(get(i)); }, nullptr);
  PropertyDescriptor* self = &desc;
  desc.setter = [self, set](Instance& i, const Value& v) {
    // The kind is checked before `set` runs, which lets the setters below call as<...>() without
    // testing the value themselves.
    self->check(v);
    set(i, v);
  };
  desc.copied = false;
}

// CFrame and Visible are the only values stored. The world properties are worked out from the
// parent's frame on each read, so moving the part changes them without any write to the
// attachment.
void defineAttachment() {
  ClassDescriptor& attachment = define::cls<Attachment>("Attachment", "Instance", true);
  define::stored(attachment, "CFrame", PropKind::CFrame, Value(CFrame()));
  computed(
      attachment, "Position", PropKind::Vector3,
      [](const Instance& i) { return ownFrame(i).position(); },
      [](Instance& i, const Value& v) {
        // Only the translation changes; the attachment's rotation is read back and kept.
        setOwnFrame(i, movedTo(ownFrame(i), v.as<ValueKind::Vector3>()));
      });
  computed(
      attachment, "Orientation", PropKind::Vector3,
      [](const Instance& i) { return anglesOf(ownFrame(i)); },
      [](Instance& i, const Value& v) {
        // The reverse of Position: the position is kept and the rotation replaced.
        setOwnFrame(i, CFrame::fromOrientation(ownFrame(i).position(), v.as<ValueKind::Vector3>()));
      });
  define::stored(attachment, "Visible", PropKind::Bool, Value(false));
  computed(
      attachment, "WorldCFrame", PropKind::CFrame,
      [](const Instance& i) { return parentFrame(i) * ownFrame(i); },
      [](Instance& i, const Value& v) {
        // The world frame is parent * own, so the own frame is the parent's inverse times the
        // wanted world frame. With an unrotated parent at (10, 0, 0), a world position of (12, 0,
        // 0) is stored as (2, 0, 0).
        setOwnFrame(i, parentFrame(i).inverse() * v.as<ValueKind::CFrame>());
      });
  computed(
      attachment, "WorldPosition", PropKind::Vector3,
      [](const Instance& i) { return (parentFrame(i) * ownFrame(i)).position(); },
      [](Instance& i, const Value& v) {
        // The whole inverse is applied to the point, not just a subtraction of positions, so a
        // turned parent is accounted for. The attachment's local rotation stays as it is.
        const Vector3 local = parentFrame(i).inverse() * v.as<ValueKind::Vector3>();
        setOwnFrame(i, movedTo(ownFrame(i), local));
      });
  computed(
      attachment, "WorldOrientation", PropKind::Vector3,
      [](const Instance& i) { return anglesOf(parentFrame(i) * ownFrame(i)); },
      [](Instance& i, const Value& v) {
        // Read once and used both to go out to world space and to come back, so both conversions
        // rest on the same parent frame.
        const CFrame parent = parentFrame(i);
        // Keeps the current world position and takes only the rotation from the value, so the
        // attachment turns in place.
        const CFrame world = CFrame::fromOrientation((parent * ownFrame(i)).position(),
                                                     v.as<ValueKind::Vector3>());
        setOwnFrame(i, parent.inverse() * world);
      });
  // Inherits all of the Attachment properties, so it has to be registered after them.
  define::cls<Attachment>("Bone", "Attachment", true);
}

void defineJoints() {
  // Registered under Instance and not JointInstance, so it has its own Enabled, Part0 and Part1
  // and no C0 or C1.
  ClassDescriptor& weld = define::cls<Joint>("WeldConstraint", "Instance", true);
  define::stored(weld, "Enabled", PropKind::Bool, Value(true));
  define::storedObject(weld, "Part0", "BasePart");
  define::storedObject(weld, "Part1", "BasePart");
  // The common base for Weld, Motor and Motor6D. It is registered with false where those three
  // pass true, and they take their parts, offsets and Enabled from it.
  ClassDescriptor& joint = define::cls<Joint>("JointInstance", "Instance", false);
  define::storedObject(joint, "Part0", "BasePart");
  define::storedObject(joint, "Part1", "BasePart");
  define::stored(joint, "C0", PropKind::CFrame, Value(CFrame()));
  define::stored(joint, "C1", PropKind::CFrame, Value(CFrame()));
  define::stored(joint, "Enabled", PropKind::Bool, Value(true));
  define::cls<Joint>("Weld", "JointInstance", true);
  ClassDescriptor& motor = define::cls<Joint>("Motor", "JointInstance", true);
  define::stored(motor, "CurrentAngle", PropKind::Float, Value(0.0));
  define::stored(motor, "DesiredAngle", PropKind::Float, Value(0.0));
  define::stored(motor, "MaxVelocity", PropKind::Float, Value(0.0));
  ClassDescriptor& motor6d = define::cls<Joint>("Motor6D", "Motor", true);
  // Unlike C0 and C1, this one is not copied, so a copy of the joint does not take over the
  // current Transform.
  define::stored(motor6d, "Transform", PropKind::CFrame, Value(CFrame())).copied = false;
}

// -- Sounds and lights -------------------------------------------------------------------------

// A property that reads (and, with a setter, writes) another property of the same
// instance found by name at every access.
void mirror(ClassDescriptor& cls, const char* name, PropKind kind, const char* target,
            bool writable) {
  // The lambdas outlive this call, so they capture an owned string and not the caller's pointer.
  const std::string targetName = target;
  PropertyDescriptor& desc = cls.addProperty(
      name, kind,
      [targetName](const Instance& i) {
        const PropertyDescriptor* p = i.classDescriptor()->findProperty(targetName);
        // A class without the target reads as an empty Value instead of failing.
        return p ? p->getter(i) : Value();
      },
      nullptr);
  if (writable) {
    desc.setter = [targetName](Instance& i, const Value& v) {
      const PropertyDescriptor* p = i.classDescriptor()->findProperty(targetName);
      // A write is dropped silently when the target is missing or has no setter.
      if (p && p->setter) p->setter(i, v);
    };
  }
  // Copying the target is enough; copying this one too would write the same value twice.
  desc.copied = false;
}

// Sound:Play, Stop, Pause and Resume. Nothing plays audio here: each sets Playing (Stop also
// rewinds TimePosition) through the setters, then fires its event with an empty string.
template <bool Playing, bool Rewind>
int soundMethod(lua_State* L, const char* event) {
  Instance* sound = lua::checkInstance(L, 1);
  // The properties are found by name, so another class must not reach their setters.
  if (!sound->isA("Sound")) luaL_argerror(L, 1, "unexpected class");
  // Looked up by name because Sound has no C++ class of its own here: it is registered as a plain
  // Instance.
  static const PropertyLookup playing("Playing");
  static const PropertyLookup timePosition("TimePosition");
  // Using the setter and not writing storage directly makes this the same as a script assigning
  // Playing.
  if (const PropertyDescriptor* p = playing.find(*sound); p && p->setter) p->setter(*sound, Value(Playing));
  if (Rewind) {
    if (const PropertyDescriptor* p = timePosition.find(*sound); p && p->setter) {
      p->setter(*sound, Value(0.0));
    }
  }
  // Fired last, after Playing and TimePosition hold their new values, so a listener that reads
  // them sees the outcome of the call.
  sound->fire(event, {Value(std::string())});
  return 0;
}

int soundPlay(lua_State* L) { return soundMethod<true, false>(L, "Played"); }
// The only one of the three that rewinds; soundPause leaves TimePosition where it was.
int soundStop(lua_State* L) { return soundMethod<false, true>(L, "Stopped"); }
int soundPause(lua_State* L) { return soundMethod<false, false>(L, "Paused"); }

void defineSound() {
  ClassDescriptor& sound = plain("Sound", "Instance");
  define::stored(sound, "SoundId", PropKind::String, Value(""));
  define::stored(sound, "Volume", PropKind::Float, Value(0.5));
  define::stored(sound, "PlaybackSpeed", PropKind::Float, Value(1.0));
  mirror(sound, "Pitch", PropKind::Float, "PlaybackSpeed", true);
  // back() is the Pitch property added on the line above, so nothing may be added between the two.
  sound.properties.back()->deprecated = true;
  define::stored(sound, "Looped", PropKind::Bool, Value(false));
  define::stored(sound, "Playing", PropKind::Bool, Value(false));
  define::stored(sound, "PlayOnRemove", PropKind::Bool, Value(false));
  define::stored(sound, "TimePosition", PropKind::Number, Value(0.0));
  define::stored(sound, "RollOffMinDistance", PropKind::Float, Value(10.0));
  define::stored(sound, "RollOffMaxDistance", PropKind::Float, Value(10000.0));
  define::storedEnum(sound, "RollOffMode", "RollOffMode", "Inverse");
  // MinDistance and EmitterSize both stand for RollOffMinDistance, so writing either one changes
  // what the other reads.
  alias(sound, "MinDistance", "RollOffMinDistance");
  alias(sound, "EmitterSize", "RollOffMinDistance");
  alias(sound, "MaxDistance", "RollOffMaxDistance");
  define::readOnly(define::stored(sound, "TimeLength", PropKind::Number, Value(0.0)));
  define::readOnly(define::stored(sound, "IsLoaded", PropKind::Bool, Value(false)));
  // Passing false leaves it without a setter: it follows Playing but cannot be used to change it.
  mirror(sound, "IsPlaying", PropKind::Bool, "Playing", false);
  define::storedObject(sound, "SoundGroup", "SoundGroup");
  sound.addMethod("Play", soundPlay);
  sound.addMethod("Stop", soundStop);
  sound.addMethod("Pause", soundPause);
  sound.addMethod("Resume", soundPlay);
  for (const char* event : {"Played", "Stopped", "Paused", "Resumed", "Ended", "Loaded", "DidLoop"}) {
    sound.addEvent(event);
  }
  plain("SoundGroup", "Instance");
}

void defineLights() {
  // Range is left to the concrete classes because its default differs: 8 for PointLight, 16 for
  // SpotLight and SurfaceLight.
  ClassDescriptor& light = defineClass("Light", "Instance");
  define::stored(light, "Brightness", PropKind::Float, Value(1.0));
  define::stored(light, "Color", PropKind::Color3, Value(Color3{1, 1, 1}));
  define::stored(light, "Enabled", PropKind::Bool, Value(true));
  define::stored(light, "Shadows", PropKind::Bool, Value(false));
  define::stored(plain("PointLight", "Light"), "Range", PropKind::Float, Value(8.0));
  for (const char* name : {"SpotLight", "SurfaceLight"}) {
    ClassDescriptor& cls = plain(name, "Light");
    define::stored(cls, "Range", PropKind::Float, Value(16.0));
    define::stored(cls, "Angle", PropKind::Float, Value(90.0));
    define::storedEnum(cls, "Face", "NormalId", "Front");
  }
}

// -- Particles, beams, trails ------------------------------------------------------------------

Value whiteSequence() {
  // Two equal keys at 0 and 1, the two ends of the sequence, make a constant white.
  return Value(ColorSequence{{{0.0f, Color3{1, 1, 1}}, {1.0f, Color3{1, 1, 1}}}});
}

// A class drawn between two attachments (beams, trails): its shared members.
ClassDescriptor& betweenAttachments(const char* name) {
  ClassDescriptor& cls = plain(name, "Instance");
  define::stored(cls, "Enabled", PropKind::Bool, Value(true));
  define::storedObject(cls, "Attachment0", "Attachment");
  define::storedObject(cls, "Attachment1", "Attachment");
  define::stored(cls, "Color", PropKind::ColorSequence, whiteSequence());
  return cls;
}

void defineParticles() {
  ClassDescriptor& emitter = plain("ParticleEmitter", "Instance");
  define::stored(emitter, "Enabled", PropKind::Bool, Value(true));
  define::stored(emitter, "Rate", PropKind::Float, Value(5.0));
  emitter.addMethod("Emit", lua::checkInstanceOnly);
  emitter.addMethod("Clear", lua::checkInstanceOnly);

  ClassDescriptor& beam = betweenAttachments("Beam");
  // Both keys hold 0.5 with no envelope, so a beam starts out evenly half transparent along its
  // length.
  define::stored(beam, "Transparency", PropKind::NumberSequence,
                 Value(NumberSequence{{{0.0f, 0.5f, 0.0f}, {1.0f, 0.5f, 0.0f}}}));
  define::stored(beam, "Width0", PropKind::Float, Value(1.0));
  define::stored(beam, "Width1", PropKind::Float, Value(1.0));
  define::stored(beam, "FaceCamera", PropKind::Bool, Value(false));
  PropertyDescriptor& segments = define::stored(beam, "Segments", PropKind::Int, Value(10.0));
  // The capture takes the original setter before the assignment replaces it; the wrapper limits
  // the number and hands it on. 0 is stored as 1, 5000 as 1000, and 10 passes through unchanged.
  segments.setter = [store = segments.setter](Instance& i, const Value& v) {
    const double n = v.as<ValueKind::Number>();
    store(i, n < 1 ? Value(1.0) : n > 1000 ? Value(1000.0) : v);
  };
  for (const char* name : {"CurveSize0", "CurveSize1", "LightEmission", "LightInfluence"}) {
    define::stored(beam, name, PropKind::Float, Value(0.0));
  }
  define::stored(beam, "Brightness", PropKind::Float, Value(1.0));
  define::stored(beam, "Texture", PropKind::String, Value(""));
  define::stored(beam, "TextureLength", PropKind::Float, Value(1.0));
  define::storedEnum(beam, "TextureMode", "TextureMode", "Stretch");
  define::stored(beam, "TextureSpeed", PropKind::Float, Value(1.0));
  define::stored(beam, "ZOffset", PropKind::Float, Value(0.0));

  ClassDescriptor& trail = betweenAttachments("Trail");
  define::stored(trail, "Lifetime", PropKind::Float, Value(2.0));
  trail.addMethod("Clear", lua::checkInstanceOnly);
}

// -- Decals, meshes, post effects --------------------------------------------------------------

void defineSurfaces() {
  ClassDescriptor& face = defineClass("FaceInstance", "Instance");
  define::storedEnum(face, "Face", "NormalId", "Front");
  ClassDescriptor& decal = plain("Decal", "FaceInstance");
  define::stored(decal, "Texture", PropKind::String, Value(""));
  define::stored(decal, "Color3", PropKind::Color3, Value(Color3{1, 1, 1}));
  define::stored(decal, "Transparency", PropKind::Float, Value(0.0));
  define::stored(decal, "ZIndex", PropKind::Int, Value(1.0));
  // Derives from Decal, so the image comes from the inherited string property that is also called
  // "Texture"; only the tiling is added here.
  ClassDescriptor& texture = plain("Texture", "Decal");
  define::stored(texture, "StudsPerTileU", PropKind::Float, Value(2.0));
  define::stored(texture, "StudsPerTileV", PropKind::Float, Value(2.0));
  define::stored(texture, "OffsetStudsU", PropKind::Float, Value(0.0));
  define::stored(texture, "OffsetStudsV", PropKind::Float, Value(0.0));

  ClassDescriptor& mesh = defineClass("DataModelMesh", "Instance");
  define::stored(mesh, "Scale", PropKind::Vector3, Value(Vector3{1, 1, 1}));
  define::stored(mesh, "Offset", PropKind::Vector3, Value(Vector3{0, 0, 0}));
  // A Vector3 and not a Color3, so a reader must ask for that kind.
  define::stored(mesh, "VertexColor", PropKind::Vector3, Value(Vector3{1, 1, 1}));
  ClassDescriptor& file = defineClass("FileMesh", "DataModelMesh");
  define::stored(file, "MeshId", PropKind::String, Value(""));
  define::stored(file, "TextureId", PropKind::String, Value(""));
  define::storedEnum(plain("SpecialMesh", "FileMesh"), "MeshType", "MeshType", "Head");
  defineClass("BevelMesh", "DataModelMesh");
  plain("BlockMesh", "BevelMesh");
  plain("CylinderMesh", "BevelMesh");

  // Holds Enabled once for the five effects below, which add only their own settings.
  define::stored(defineClass("PostEffect", "Instance"), "Enabled", PropKind::Bool, Value(true));
  ClassDescriptor& bloom = plain("BloomEffect", "PostEffect");
  define::stored(bloom, "Intensity", PropKind::Float, Value(0.4));
  define::stored(bloom, "Size", PropKind::Float, Value(24.0));
  define::stored(bloom, "Threshold", PropKind::Float, Value(0.95));
  define::stored(plain("BlurEffect", "PostEffect"), "Size", PropKind::Float, Value(24.0));
  ClassDescriptor& correction = plain("ColorCorrectionEffect", "PostEffect");
  // Zero for these three and a white tint leave the picture unchanged, so a new effect has no
  // visible result until it is adjusted.
  for (const char* name : {"Brightness", "Contrast", "Saturation"}) {
    define::stored(correction, name, PropKind::Float, Value(0.0));
  }
  define::stored(correction, "TintColor", PropKind::Color3, Value(Color3{1, 1, 1}));
  ClassDescriptor& rays = plain("SunRaysEffect", "PostEffect");
  define::stored(rays, "Intensity", PropKind::Float, Value(0.25));
  define::stored(rays, "Spread", PropKind::Float, Value(1.0));
  ClassDescriptor& depth = plain("DepthOfFieldEffect", "PostEffect");
  define::stored(depth, "FarIntensity", PropKind::Float, Value(0.75));
  define::stored(depth, "FocusDistance", PropKind::Float, Value(0.05));
  define::stored(depth, "InFocusRadius", PropKind::Float, Value(10.0));
  define::stored(depth, "NearIntensity", PropKind::Float, Value(0.75));
}

// -- Appearance --------------------------------------------------------------------------------

// A BrickColor view of a Color3 property of the same instance.
void brickColorView(ClassDescriptor& cls, const std::string& name, const std::string& target) {
  // `target` must already name a property of the class: the getter and setter dereference the
  // lookup without a null test. defineAppearance adds the Color3 just before the view for this
  // reason.
  PropertyDescriptor& desc = cls.addProperty(
      name, PropKind::BrickColor,
      [target](const Instance& i) {
        const Value c = i.classDescriptor()->findProperty(target)->getter(i);
        // Reading gives the closest palette entry, so it can lose precision; the stored Color3 is
        // not altered by it.
        return Value(BrickColor{nearestBrickColor(c.as<ValueKind::Color3>())->number});
      },
      nullptr);
  desc.setter = [target](Instance& i, const Value& v) {
    const BrickColorEntry* entry = brickColorByNumber(v.as<ValueKind::BrickColor>().number);
    // A number the palette lacks falls back to the default colour, so the divisions below have an
    // entry to read.
    if (!entry) entry = defaultBrickColor();
    // Palette components run from 0 to 255 and Color3 from 0 to 1, so 51 becomes 0.2 and 255
    // becomes 1.
    const Color3 c{static_cast<float>(entry->r) / 255.0f, static_cast<float>(entry->g) / 255.0f,
                   static_cast<float>(entry->b) / 255.0f};
    // The view stores nothing itself. Writing through the Color3 setter keeps both readings in
    // agreement.
    i.classDescriptor()->findProperty(target)->setter(i, Value(c));
  };
  desc.copied = false;
}

void defineAppearance() {
  ClassDescriptor& body = plain("BodyColors", "Instance");
  const std::pair<const char*, Value> parts[] = {
      {"Head", color(253, 234, 141)},    {"Torso", color(40, 127, 71)},
      {"LeftArm", color(253, 234, 141)}, {"RightArm", color(253, 234, 141)},
      {"LeftLeg", color(13, 105, 172)},  {"RightLeg", color(13, 105, 172)},
  };
  for (const auto& [part, value] : parts) {
    // "Head" yields the stored "HeadColor3" and its view "HeadColor"; the other five parts follow
    // the same pattern.
    const std::string colorName = std::string(part) + "Color3";
    define::stored(body, colorName, PropKind::Color3, value);
    brickColorView(body, std::string(part) + "Color", colorName);
  }
  defineClass("CharacterAppearance", "Instance");
  define::stored(defineClass("Clothing", "CharacterAppearance"), "Color3", PropKind::Color3,
                 Value(Color3{1, 1, 1}));
  define::stored(plain("Shirt", "Clothing"), "ShirtTemplate", PropKind::String, Value(""));
  define::stored(plain("Pants", "Clothing"), "PantsTemplate", PropKind::String, Value(""));
  // Sits beside Clothing and not under it, so it does not inherit Color3 and has to declare its
  // own.
  ClassDescriptor& graphic = plain("ShirtGraphic", "CharacterAppearance");
  define::stored(graphic, "Graphic", PropKind::String, Value(""));
  define::stored(graphic, "Color3", PropKind::Color3, Value(Color3{1, 1, 1}));
  define::stored(plain("Fire", "Instance"), "Enabled", PropKind::Bool, Value(true));
  ClassDescriptor& highlight = plain("Highlight", "Instance");
  define::stored(highlight, "Enabled", PropKind::Bool, Value(true));
  define::stored(highlight, "FillColor", PropKind::Color3, Value(Color3{1, 0, 0}));
  define::stored(highlight, "OutlineColor", PropKind::Color3, Value(Color3{1, 1, 1}));
  define::stored(highlight, "FillTransparency", PropKind::Float, Value(0.5));
  define::stored(highlight, "OutlineTransparency", PropKind::Float, Value(0.0));
  // Accepts any Instance, unlike the part and attachment references above, which name a narrower
  // class.
  define::storedObject(highlight, "Adornee", "Instance");
}

}  // namespace

// Each group registers the bases its own classes need, and beyond those they build only on
// Instance, which therefore has to exist before this runs.
void registerEffects() {
  defineSound();
  defineLights();
  defineAttachment();
  defineJoints();
  defineParticles();
  defineSurfaces();
  defineAppearance();
}

}  // namespace vorn
