/*
 * Fills the Lighting class record with stored properties and their defaults. The order of the
 * calls is the order of the properties, so a new one goes where it should be listed. A few records
 * are then adjusted through the reference the helper returns.
 */
#include "services/lighting.h"

#include "object/class_registry.h"
#include "object/math.h"
#include "services/stored_helpers.h"

namespace vorn {

namespace {

// Gives the three channels one level on the 0 to 255 scale: FogColor's 192 is stored as
// fromRGB(192, 192, 192).
void storedGrey(ClassDescriptor& cls, const char* name, int level) {
  define::stored(cls, name, PropKind::Color3, Value(Color3::fromRGB(level, level, level)));
}

}  // namespace

void addLightingProperties(ClassDescriptor& lighting) {
  storedGrey(lighting, "Ambient", 70);
  storedFloat(lighting, "Brightness", 2.0f);
  // Two separate values: writing one never moves the other.
  storedFloat(lighting, "ClockTime", 14.0f);
  define::stored(lighting, "TimeOfDay", PropKind::String, Value("14:00:00"));
  define::stored(lighting, "GlobalShadows", PropKind::Bool, Value(true));
  // Stays in the class record but out of scripts' reach.
  define::storedEnum(lighting, "Technology", "Technology", "ShadowMap").scriptable = false;
  storedFloat(lighting, "ShadowSoftness", 0.2f);
  storedFloat(lighting, "GeographicLatitude", 0.0f);
  storedFloat(lighting, "EnvironmentDiffuseScale", 1.0f);
  storedFloat(lighting, "EnvironmentSpecularScale", 1.0f);
  storedFloat(lighting, "ExposureCompensation", 0.0f);
  storedGrey(lighting, "ColorShift_Top", 0);
  storedGrey(lighting, "ColorShift_Bottom", 0);
  PropertyDescriptor& outlines = define::stored(lighting, "Outlines", PropKind::Bool, Value(false));
  outlines.copied = false;
  outlines.deprecated = true;
  storedGrey(lighting, "OutdoorAmbient", 70);
  storedFloat(lighting, "FogEnd", 100000.0f);
  storedFloat(lighting, "FogStart", 0.0f);
  storedGrey(lighting, "FogColor", 192);
}

}  // namespace vorn
