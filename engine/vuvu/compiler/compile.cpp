// vuvu_compile: lex, parse, emit; any failure becomes an error blob, never an exception.
#include "vuvu/compiler/compile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vuvu/compiler/emitter.h"
#include "vuvu/compiler/lexer.h"
#include "vuvu/compiler/parser.h"

namespace vorn::vuvu {
namespace {

// Per-thread buffers kept between compilations: fresh pages cost more than the translation.
struct Workspace {
  LexResult lex;
  Arena arena;
  std::string out;
};

constexpr size_t kKeepBytes = 64u << 20;  // larger buffers are released after use

// Translates into ws.out; returns false with line/error set on a compile error.
bool translate_into(Workspace& ws, std::string_view source, int* line, std::string* error) {
  ws.out.clear();
  if (source.size() >= 0xFFFFFFF0u) {  // token offsets are 32-bit
    *line = 1;
    *error = "source too large";
    return false;
  }
  lex_into(source, ws.lex);
  if (!ws.lex.ok) {
    *line = ws.lex.error_line;
    *error = ws.lex.error;
    return false;
  }
  ws.arena.reset(kKeepBytes);
  ParseResult pr = parse(source, ws.lex.tokens, ws.arena);
  if (!pr.chunk) {
    *line = pr.error_line;
    *error = std::move(pr.error);
    return false;
  }
  ws.out.reserve(source.size() + source.size() / 4 + kPrologue.size() + 16);
  emit(source, ws.lex.tokens, pr.chunk, ws.out);
  return true;
}

void trim(Workspace& ws) {
  if (ws.lex.tokens.capacity() * sizeof(Token) > kKeepBytes) std::vector<Token>().swap(ws.lex.tokens);
  if (ws.out.capacity() > kKeepBytes) std::string().swap(ws.out);
}

Workspace& workspace() {
  thread_local Workspace ws;
  return ws;
}

}  // namespace

TranslateResult translate(std::string_view source) {
  TranslateResult r;
  Workspace& ws = workspace();
  r.ok = translate_into(ws, source, &r.line, &r.error);
  if (r.ok) r.lua = ws.out;
  trim(ws);
  return r;
}

}  // namespace vorn::vuvu

char* vuvu_compile(const char* source, size_t size, const vuvu_CompileOptions* options, size_t* outsize) {
  (void)options;  // the translation does not depend on them
  using namespace vorn::vuvu;
  char* blob = nullptr;
  size_t n = 0;
  try {
    Workspace& ws = workspace();
    int line = 0;
    std::string error;
    if (translate_into(ws, std::string_view(source ? source : "", source ? size : 0), &line, &error)) {
      n = ws.out.size() + 1;
      blob = static_cast<char*>(std::malloc(n));
      if (blob) {
        blob[0] = 0;
        std::memcpy(blob + 1, ws.out.data(), ws.out.size());
      }
    } else {
      std::string text = ":" + std::to_string(line) + ": " + error;
      n = text.size() + 1;
      blob = static_cast<char*>(std::malloc(n));
      if (blob) {
        blob[0] = 1;
        std::memcpy(blob + 1, text.data(), text.size());
      }
    }
    trim(ws);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (blob && outsize) *outsize = n;
  return blob;
}
