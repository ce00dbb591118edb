// vuvu_compile: lex, parse, emit; any failure becomes an error blob, never an exception.
#include "vuvu/compiler/compile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vuvu/compiler/emitter.h"
#include "vuvu/compiler/lexer.h"
#include "vuvu/compiler/parser.h"

namespace vorn::vuvu {

TranslateResult translate(std::string_view source) {
  TranslateResult r;
  if (source.size() >= 0xFFFFFFF0u) {  // token offsets are 32-bit
    r.line = 1;
    r.error = "source too large";
    return r;
  }
  LexResult lx = lex(source);
  if (!lx.ok) {
    r.line = lx.error_line;
    r.error = std::move(lx.error);
    return r;
  }
  Arena arena;
  ParseResult pr = parse(source, lx.tokens, arena);
  if (!pr.chunk) {
    r.line = pr.error_line;
    r.error = std::move(pr.error);
    return r;
  }
  r.lua.reserve(source.size() + source.size() / 4 + kPrologue.size() + 16);
  emit(source, lx.tokens, pr.chunk, r.lua);
  r.ok = true;
  return r;
}

}  // namespace vorn::vuvu

char* vuvu_compile(const char* source, size_t size, const vuvu_CompileOptions* options, size_t* outsize) {
  (void)options;  // the translation does not depend on them
  std::string body;
  char tag = 0;
  try {
    vorn::vuvu::TranslateResult r = vorn::vuvu::translate(std::string_view(source ? source : "", source ? size : 0));
    if (r.ok) {
      body = std::move(r.lua);
    } else {
      tag = 1;
      body = ":" + std::to_string(r.line) + ": " + r.error;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* blob = static_cast<char*>(std::malloc(body.size() + 1));
  if (!blob) return nullptr;
  blob[0] = tag;
  std::memcpy(blob + 1, body.data(), body.size());
  if (outsize) *outsize = body.size() + 1;
  return blob;
}
