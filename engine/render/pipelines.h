// GL programs and pipeline states of the part and GUI passes. Needs a current context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::render {

/// Uniform block binding points shared by the programs.
inline constexpr uint32_t cameraBinding = 0;
inline constexpr uint32_t lightBinding = 1;
inline constexpr uint32_t screenBinding = 2;

/// GLSL 330 sources of one program.
struct ProgramSource {
  const char* vertex;
  const char* fragment;
};

/// The part program: instanced unit meshes, sun, sky ambient and fog.
const ProgramSource& partProgramSource();
/// The GUI program: rounded boxes, glyphs and images in window units.
const ProgramSource& guiProgramSource();

/// Compiles and links a program and binds its uniform blocks and samplers to the fixed
/// slots. On failure returns 0 and sets `error` to "<label> <stage> shader: <log>" or
/// "<label> program: <log>".
uint32_t buildProgram(std::string_view label, const ProgramSource& source, std::string& error);

/// Fixed-function state and vertex layout a draw runs with.
struct Pipeline {
  uint32_t program = 0;      ///< not owned
  uint32_t vertexArray = 0;  ///< not owned
  bool cullBack = false;
  bool depthTest = false;
  bool depthWrite = false;
  bool blend = false;
};

/// Opaque or transparent part pipeline state over the given program and vertex array.
Pipeline partPipeline(uint32_t program, uint32_t vertexArray, bool transparent);
/// GUI pipeline state.
Pipeline guiPipeline(uint32_t program, uint32_t vertexArray);

/// Makes the pipeline current.
void bindPipeline(const Pipeline& pipeline);

/// Vertex array of the part pipelines: mesh vertices from `vertexBuffer` (locations 0, 1
/// and 7), indices from `indexBuffer`; the instance locations 2 to 6 (an instance's first
/// record) and 8 to 12 (its second) are enabled with divisor 1 and pointed per draw by
/// pointPartInstances.
uint32_t createPartVertexArray(uint32_t vertexBuffer, uint32_t indexBuffer);
/// Points the instance locations of the bound part vertex array at `instanceBuffer`,
/// starting at record `first` (GL 3.3 has no base instance). Paired, instance k reads
/// records first + 2k and first + 2k + 1; else record first + k, twice.
void pointPartInstances(uint32_t instanceBuffer, uint32_t first, bool paired);

/// Texture unit of the GUI quads.
inline constexpr uint32_t guiQuadUnit = 1;

/// Vertex array of the GUI pipeline: no attributes. The vertex shader reads the quads from
/// a buffer texture (five RGBA32F texels a quad) and draws six vertices a quad, so all the
/// quads of a batch are one plain draw: a software driver spends far less per quad on that
/// than on one instance per quad.
uint32_t createGuiVertexArray();
/// Binds `quadBuffer` as the quad texture `quadTexture` (a GL_TEXTURE_BUFFER name) on
/// guiQuadUnit.
void bindGuiQuads(uint32_t quadTexture, uint32_t quadBuffer);
/// Draws `count` quads of the bound quad texture from quad `first`.
void drawGuiQuads(uint32_t first, uint32_t count);
/// Quads a quad texture can hold on this context.
uint32_t maxGuiQuads();

}  // namespace vorn::render
