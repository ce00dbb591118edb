/*
 * Holds the GLSL text of the part and GUI programs and the GL calls that build them, set their
 * state and feed them. A program from buildProgram goes into a Pipeline, which bindPipeline makes
 * current together with its vertex array. Part draws then need pointPartInstances while that
 * vertex array is bound; GUI draws need bindGuiQuads before drawGuiQuads. The attribute locations
 * and the five texels a quad are written both in the shader text and in the C++ code, so the two
 * must change together.
 */
#include "render/pipelines.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <utility>

#include "render/gpu_records.h"
#include "render/mesh.h"

namespace vorn::render {

namespace {

// Part program. The vertex stage scales the unit mesh, places it by the instance frame and
// keeps normals perpendicular under non-uniform scale; the fragment stage lights and fogs.
// Both part stages read the light block, laid out as the Light record.
#define VORN_PART_LIGHT_BLOCK \
  "layout(std140) uniform Light {\n" \
  "  vec4 sunDirection;\n" \
  "  vec4 sunColor;\n" \
  "  vec4 ambient;\n" \
  "  vec4 skyAmbient;\n" \
  "  vec4 fogColor;\n" \
  "  vec4 fogRange;\n" \
  "  vec4 cameraPosition;\n" \
  "};\n"

// Positions and directions go through rows by dot products, and cameraLocal uses the same rows as
// columns, which is their inverse only while they are orthonormal. Dividing the normal by size
// lets the plane test run against the unscaled offset: normal (1, 0, 0) with w 0.5 on size.x 4
// gives n.x 0.25, and a camera at local x 1 gives 0.5 - 0.25 = 0.25, so it is behind the plane at
// x 2. The margin is 0.01 plus a thousandth of the distance, times length(n) to match the units of
// behind. Only records with size.w above 0.5 are collapsed.
constexpr const char* kPartVertex = R"(#version 330 core
layout(std140) uniform Camera {
  vec4 viewProjection[4];
};
)" VORN_PART_LIGHT_BLOCK R"(layout(location = 0) in vec3 position;
layout(location = 1) in vec4 normal;  // w: the flat face's plane offset
layout(location = 2) in vec4 firstRow0;
layout(location = 3) in vec4 firstRow1;
layout(location = 4) in vec4 firstRow2;
layout(location = 5) in vec4 firstSize;
layout(location = 6) in vec4 firstColor;
layout(location = 7) in float second;  // 1: the vertex belongs to the instance's second record
layout(location = 8) in vec4 secondRow0;
layout(location = 9) in vec4 secondRow1;
layout(location = 10) in vec4 secondRow2;
layout(location = 11) in vec4 secondSize;
layout(location = 12) in vec4 secondColor;
flat out vec4 vColor;
out vec3 vNormal;
out vec3 vWorld;
void main() {
  // Paired meshes draw two records an instance: half the per-instance work of the driver.
  bool useSecond = second > 0.5;
  vec4 row0 = useSecond ? secondRow0 : firstRow0;
  vec4 row1 = useSecond ? secondRow1 : firstRow1;
  vec4 row2 = useSecond ? secondRow2 : firstRow2;
  vec4 size = useSecond ? secondSize : firstSize;
  vec4 color = useSecond ? secondColor : firstColor;
  vec3 local = position * size.xyz;
  vec3 origin = vec3(row0.w, row1.w, row2.w);
  vec3 world = vec3(dot(row0.xyz, local), dot(row1.xyz, local), dot(row2.xyz, local)) + origin;
  vec3 n = normal.xyz / size.xyz;
  vNormal = vec3(dot(row0.xyz, n), dot(row1.xyz, n), dot(row2.xyz, n));
  vec4 p = vec4(world, 1.0);
  gl_Position = vec4(dot(viewProjection[0], p), dot(viewProjection[1], p),
                     dot(viewProjection[2], p), dot(viewProjection[3], p));
  vColor = color;
  vWorld = world;
  // A flat face with the camera behind its plane is culled after clipping; a software
  // rasteriser clips on the calling thread, and a floor's underside spans the whole view.
  // Collapsed to one point here it costs nothing. Every input is the same for all vertices
  // of a face, so they agree; a face nearly edge-on is left to the rasteriser.
  vec3 toCamera = cameraPosition.xyz - origin;
  vec3 cameraLocal = row0.xyz * toCamera.x + row1.xyz * toCamera.y + row2.xyz * toCamera.z;
  float behind = normal.w - dot(n, cameraLocal);
  if (size.w > 0.5 && behind > (0.01 + 0.001 * length(toCamera)) * length(n)) {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  }
}
)";

// The normal arrives unnormalised, since the vertex stage divides it by size, so it is normalised
// here. Sky light runs from nothing for a normal pointing down to full for one pointing up. Fog
// grows linearly between the two ranges: with 100 and 300, a fragment at distance 150 is a quarter
// fogged. The lower bound of 0.001 avoids a division by zero when the ranges are equal. Fog leaves
// alpha alone.
constexpr const char* kPartFragment = R"(#version 330 core
)" VORN_PART_LIGHT_BLOCK R"(flat in vec4 vColor;
in vec3 vNormal;
in vec3 vWorld;
layout(location = 0) out vec4 fragColor;
void main() {
  vec3 n = normalize(vNormal);
  float diffuse = clamp(dot(n, sunDirection.xyz), 0.0, 1.0);
  vec3 lit = ambient.rgb + skyAmbient.rgb * (0.5 + 0.5 * n.y) + sunColor.rgb * diffuse;
  vec3 c = vColor.rgb * lit;
  float fog = clamp((distance(vWorld, cameraPosition.xyz) - fogRange.x) /
                    max(fogRange.y - fogRange.x, 0.001), 0.0, 1.0);
  c = c + (fogColor.rgb - c) * fog;
  fragColor = vec4(c, vColor.a);
}
)";
#undef VORN_PART_LIGHT_BLOCK

// GUI program: six vertices per quad. Boxes grow by stroke + 1 for the outer stroke and
// the antialiased edge; glyphs and images keep their own rectangle. The clip rectangle cuts
// the quad itself, so clipped-away parts cost no fragments, and everything constant over a
// quad is worked out once per vertex: on a software rasteriser the fragment work is the
// frame's cost.
constexpr const char* kGuiVertex = R"(#version 330 core
layout(std140) uniform Screen {
  vec4 screen;
};
uniform samplerBuffer quads;
flat out vec4 vColor;
flat out vec4 vStroke;
flat out vec4 vBox;
flat out float vKind;
noperspective out vec2 vLocal;
noperspective out vec2 vUv;
const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                 vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
void main() {
  int quad = gl_VertexID / 6;
  vec4 rect = texelFetch(quads, quad * 5);
  vec4 color = texelFetch(quads, quad * 5 + 1);
  vec4 uv = texelFetch(quads, quad * 5 + 2);
  vec4 shape = texelFetch(quads, quad * 5 + 3);
  vec4 clip = texelFetch(quads, quad * 5 + 4);
  vec2 corner = kCorners[gl_VertexID - quad * 6];
  float grow = shape.z > 0.5 && shape.z < 2.5 ? 0.0 : shape.y + 1.0;
  vec2 low = max(rect.xy - grow, clip.xy);
  vec2 high = max(min(rect.xy + rect.zw + grow, clip.zw), low);
  vec2 pixel = mix(low, high, corner);
  vec2 halfSize = rect.zw * 0.5;
  float radius = max(min(shape.x, min(halfSize.x, halfSize.y)), 0.0);
  vLocal = pixel - (rect.xy + halfSize);
  vUv = mix(uv.xy, uv.zw, (pixel - rect.xy) / max(rect.zw, vec2(1e-6)));
  vBox = vec4(halfSize - radius, radius, shape.y);
  vKind = shape.z;
  vColor = color;
  vStroke = uv;
  gl_Position = vec4(pixel.x / screen.x * 2.0 - 1.0, 1.0 - pixel.y / screen.y * 2.0, 0.0, 1.0);
}
)";

// Box coverage from the signed distance to its rounded rectangle; a stroke keeps the band
// of its width outside the edge. One texture per draw: the glyph atlas for boxes and glyphs
// (boxes ignore it), the image for images. A software rasteriser samples on every branch,
// so one read a fragment is what it costs.
constexpr const char* kGuiFragment = R"(#version 330 core
uniform sampler2D texels;
flat in vec4 vColor;
flat in vec4 vStroke;
flat in vec4 vBox;
flat in float vKind;
noperspective in vec2 vLocal;
noperspective in vec2 vUv;
layout(location = 0) out vec4 fragColor;
void main() {
  vec4 texel = textureLod(texels, vUv, 0.0);
  if (vKind > 0.5 && vKind < 1.5) {
    fragColor = vec4(vColor.rgb, vColor.a * texel.r);
    return;
  }
  vec2 q = abs(vLocal) - vBox.xy;
  float dist = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - vBox.z;
  float inside = clamp(0.5 - dist, 0.0, 1.0);
  if (vKind > 1.5 && vKind < 2.5) {
    fragColor = vec4(vColor.rgb * texel.rgb, vColor.a * texel.a * inside);
    return;
  }
  float ring = vBox.w > 0.0 ? clamp(0.5 - (dist - vBox.w), 0.0, 1.0) - inside : 0.0;
  if (vKind > 2.5) {
    // A fill and its ring in one quad: the ring over the fill, as two quads would blend.
    float fill = vColor.a * inside;
    float edge = vStroke.a * ring;
    float alpha = fill + edge - fill * edge;
    vec3 rgb = (vStroke.rgb * edge + vColor.rgb * fill * (1.0 - edge)) / max(alpha, 1e-6);
    fragColor = vec4(rgb, alpha);
    return;
  }
  fragColor = vec4(vColor.rgb, vColor.a * (vBox.w > 0.0 ? ring : inside));
}
)";

// The length GL reports includes the closing null, so the string is sized with it and the trailing
// nulls and newlines are trimmed afterwards.
std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  // An empty log still gives the error message some text after its colon.
  return log.empty() ? "no log" : log;
}

// Works as shaderLog does, but through the program queries: GL does not accept a program name in
// the shader ones.
std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) glGetProgramInfoLog(program, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log.empty() ? "no log" : log;
}

// Returns a shader the caller must delete, or 0 with `error` set and nothing left to free. `error`
// is untouched on success.
GLuint compileStage(GLenum stage, const char* text, std::string_view label,
                    std::string& error) {
  GLuint shader = glCreateShader(stage);
  if (shader == 0) {
    error = std::string(label) + " shader: cannot create a shader object";
    return 0;
  }
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The log has to be read before the shader is deleted.
    error = std::string(label) + (stage == GL_VERTEX_SHADER ? " vertex" : " fragment") +
            " shader: " + shaderLog(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// A program without an active block of that name is skipped, so buildProgram can offer all three
// names to either program.
void bindBlock(GLuint program, const char* name, GLuint binding) {
  const GLuint index = glGetUniformBlockIndex(program, name);
  if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, binding);
}

// The offset counts bytes into the buffer bound to GL_ARRAY_BUFFER at the time of the call, and
// the bound vertex array records both. Bind the two first.
void pointFloat4(GLuint location, GLsizei stride, std::uintptr_t offset) {
  glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offset));
}

}  // namespace

const ProgramSource& partProgramSource() {
  static const ProgramSource source{kPartVertex, kPartFragment};
  return source;
}

const ProgramSource& guiProgramSource() {
  static const ProgramSource source{kGuiVertex, kGuiFragment};
  return source;
}

uint32_t buildProgram(std::string_view label, const ProgramSource& source, std::string& error) {
  const GLuint vertex = compileStage(GL_VERTEX_SHADER, source.vertex, label, error);
  if (vertex == 0) return 0;
  const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, source.fragment, label, error);
  if (fragment == 0) {
    // The vertex stage has already compiled and would leak on this early return.
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // The linked program keeps its own executable. Detaching lets the deletes below free the shaders
  // at once, rather than when the program goes.
  glDetachShader(program, vertex);
  glDetachShader(program, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    error = std::string(label) + " program: " + programLog(program);
    glDeleteProgram(program);
    return 0;
  }
  bindBlock(program, "Camera", cameraBinding);
  bindBlock(program, "Light", lightBinding);
  bindBlock(program, "Screen", screenBinding);
  // glUniform1i writes to the program in use, so it must be current while the sampler units are
  // set.
  glUseProgram(program);
  // The location is -1 when the program has no such active uniform, as with the part program.
  if (const GLint texels = glGetUniformLocation(program, "texels"); texels >= 0) {
    glUniform1i(texels, 0);
  }
  // The quads need a unit other than that of texels: the two samplers differ in type and may not
  // share one in a draw.
  if (const GLint quads = glGetUniformLocation(program, "quads"); quads >= 0) {
    glUniform1i(quads, static_cast<GLint>(guiQuadUnit));
  }
  glUseProgram(0);
  return program;
}

// Transparent parts are still tested against depth, so opaque ones hide them, but do not write it:
// one drawn early must not hide another drawn later behind it.
Pipeline partPipeline(uint32_t program, uint32_t vertexArray, bool transparent) {
  Pipeline p;
  p.program = program;
  p.vertexArray = vertexArray;
  p.cullBack = true;
  p.depthTest = true;
  p.depthWrite = !transparent;
  p.blend = transparent;
  return p;
}

// Culling and depth stay at their false defaults, so quads cover each other purely in drawing
// order.
Pipeline guiPipeline(uint32_t program, uint32_t vertexArray) {
  Pipeline p;
  p.program = program;
  p.vertexArray = vertexArray;
  p.blend = true;
  return p;
}

// Sets every state a Pipeline describes, both on and off, so nothing carries over from the
// pipeline bound before.
void bindPipeline(const Pipeline& p) {
  glUseProgram(p.program);
  glBindVertexArray(p.vertexArray);
  if (p.cullBack) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  glFrontFace(GL_CCW);
  if (p.depthTest) {
    glEnable(GL_DEPTH_TEST);
    // Reversed depth: nearer is larger.
    glDepthFunc(GL_GEQUAL);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // The mask also governs depth clears: after a pipeline without depth writes, it must be turned
  // on again before clearing depth.
  glDepthMask(p.depthWrite ? GL_TRUE : GL_FALSE);
  if (p.blend) {
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Alpha uses GL_ONE for the source so that coverage adds up in the target: 0.5 over 0.5 gives
    // 0.75, where GL_SRC_ALPHA would give 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
}

uint32_t createPartVertexArray(uint32_t vertexBuffer, uint32_t indexBuffer) {
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                        reinterpret_cast<const void*>(offsetof(MeshVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                        reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
  // Location 7 comes from the mesh and advances per vertex, telling the shader which of the
  // instance's two records a vertex uses.
  glEnableVertexAttribArray(7);
  glVertexAttribPointer(7, 1, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                        reinterpret_cast<const void*>(offsetof(MeshVertex, second)));
  // These locations are enabled without a pointer, so pointPartInstances must run before the first
  // draw.
  for (GLuint location = 2; location <= 12; ++location) {
    if (location == 7) continue;
    glEnableVertexAttribArray(location);
    glVertexAttribDivisor(location, 1);
  }
  // This binding is stored in the vertex array, so it must come before the unbinding below.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return vao;
}

// Acts on whichever vertex array is bound and leaves the instance buffer bound to GL_ARRAY_BUFFER.
// For example, five parts from record 10 are two paired instances covering 10 to 13, then an
// unpaired call with `first` 14.
void pointPartInstances(uint32_t instanceBuffer, uint32_t first, bool paired) {
  glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
  const std::uintptr_t base = std::uintptr_t{first} * sizeof(PartInstance);
  const GLsizei stride = (paired ? 2 : 1) * sizeof(PartInstance);
  // Unpaired, the second record is the first: nothing is read past the instances drawn.
  const std::uintptr_t secondBase = base + (paired ? sizeof(PartInstance) : 0);
  // The second group starts at 8 because 7 belongs to the mesh. The five fields follow in the
  // order of the shader's locations.
  for (const auto& [location, at] : {std::pair<GLuint, std::uintptr_t>{2, base}, {8, secondBase}}) {
    pointFloat4(location, stride, at + offsetof(PartInstance, row0));
    pointFloat4(location + 1, stride, at + offsetof(PartInstance, row1));
    pointFloat4(location + 2, stride, at + offsetof(PartInstance, row2));
    pointFloat4(location + 3, stride, at + offsetof(PartInstance, size));
    pointFloat4(location + 4, stride, at + offsetof(PartInstance, color));
  }
}

// The core profile needs a vertex array bound for any draw, even one without attributes.
uint32_t createGuiVertexArray() {
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  return vao;
}

void bindGuiQuads(uint32_t quadTexture, uint32_t quadBuffer) {
  // The shader finds quad q at texel 5q, so a different record size would shift every quad after
  // the first.
  static_assert(sizeof(GuiQuad) == 5 * 4 * sizeof(float), "five RGBA32F texels a quad");
  glActiveTexture(GL_TEXTURE0 + guiQuadUnit);
  glBindTexture(GL_TEXTURE_BUFFER, quadTexture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, quadBuffer);
  // Unit 0 is made active again because texels samples from it, and later texture binds would
  // otherwise land on the quad unit.
  glActiveTexture(GL_TEXTURE0);
}

// gl_VertexID starts at the first vertex drawn, so the shader needs no offset: `first` 3 and
// `count` 2 draw vertices 18 to 29, which divide by six into quads 3 and 4.
void drawGuiQuads(uint32_t first, uint32_t count) {
  glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first * 6), static_cast<GLsizei>(count * 6));
}

uint32_t maxGuiQuads() {
  GLint texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  // Rounds down to whole quads: 65536 texels hold 13107. The result is 0 if the query leaves no
  // positive limit.
  return texels > 0 ? static_cast<uint32_t>(texels) / 5 : 0;
}

}  // namespace vorn::render
