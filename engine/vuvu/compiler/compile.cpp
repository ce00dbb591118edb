// vuvu_compile: lex, parse and emit statement by statement; any failure becomes an error blob.
#include "vuvu/compiler/compile.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "vuvu/compiler/emitter.h"
#include "vuvu/compiler/lexer.h"
#include "vuvu/compiler/parser.h"

namespace vorn::vuvu {
namespace {

// Per-thread scratch kept between compilations: fresh pages cost more than the translation.
struct Workspace {
  TokenStream::Blocks token_blocks;
  Arena arena;
};

constexpr size_t kKeepBytes = 16u << 20;  // larger scratch is released after use

Workspace& workspace() {
  thread_local Workspace ws;
  return ws;
}

// Writes the tag byte and the Lua text, or returns false with line/error set.
bool translate_into(std::string_view source, OutBuf& out, int* line, std::string* error) {
  static_assert(kMaxSourceBytes < (1u << 24) - 1);  // a token's offset and line have 24 bits
  if (source.size() > kMaxSourceBytes) {
    *line = 1;
    *error = "source too large (" + std::to_string(source.size()) + " bytes; at most " +
             std::to_string(kMaxSourceBytes >> 20) + " MiB are allowed)";
    return false;
  }
  Workspace& ws = workspace();
  ws.arena.reset(kKeepBytes);
  bool ok;
  {
    TokenStream ts(source, ws.token_blocks);
    // Game code comes out half as long again with the tests and helpers' text (reserved pages
    // that stay unused cost nothing, a buffer grown late is copied).
    out.reserve(2 * source.size() + kPrologue.size() + 16);
    out += '\0';
    ChunkEmitter em(source, ts, out);
    ok = parse_chunk(source, ts, ws.arena, em, line, error);
  }
  // A huge single statement (a long expression) must not pin its memory to the thread.
  bool released = ws.arena.reset(kKeepBytes);
  const size_t keep_blocks = kKeepBytes / (TokenStream::kBlockBytes);
  if (ws.token_blocks.size() > keep_blocks) {
    ws.token_blocks.resize(keep_blocks);
    ws.token_blocks.shrink_to_fit();
    released = true;
  }
#if defined(__GLIBC__)
  // Nor to the process: the heap keeps what is freed, and LuaJIT, which maps memory of its own,
  // loads the text next.
  if (released) malloc_trim(0);
#endif
  return ok;
}

}  // namespace

TranslateResult translate(std::string_view source) {
  TranslateResult r;
  OutBuf out;
  r.ok = translate_into(source, out, &r.line, &r.error);
  if (r.ok) r.lua.assign(out.data() + 1, out.size() - 1);
  return r;
}

}  // namespace vorn::vuvu

char* vuvu_compile(const char* source, size_t size, const vuvu_CompileOptions* options, size_t* outsize) {
  (void)options;  // the translation does not depend on them
  using namespace vorn::vuvu;
  try {
    OutBuf out;
    int line = 0;
    std::string error;
    if (translate_into(std::string_view(source ? source : "", source ? size : 0), out, &line, &error)) {
      if (outsize) *outsize = out.size();
      return out.release();
    }
    std::string text = ":";  // appended piecewise: GCC 12 misreports "literal + string" chains (-Wrestrict)
    text += std::to_string(line);
    text += ": ";
    text += error;
    char* blob = static_cast<char*>(std::malloc(text.size() + 1));
    if (!blob) return nullptr;
    blob[0] = 1;
    std::memcpy(blob + 1, text.data(), text.size());
    if (outsize) *outsize = text.size() + 1;
    return blob;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
