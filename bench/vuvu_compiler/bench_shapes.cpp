// Compile and load of large sources of hostile shapes, beside an ordinary program: time per MB
// and peak memory per source byte (the process's peak resident set over the run, less what it
// held before). A source the compiler refuses is timed to its error; the label says which.
// The thread keeps up to 16 MiB of nodes and as much of tokens between compilations, so a row
// of 1 MB after a larger one reuses resident pages: it shows less memory and fewer page faults
// than the same row alone (run one row with --benchmark_filter to compare sizes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "vuvu/runners.h"
#include "vuvu/vuvu.h"

namespace {

std::string repeat(std::string_view piece, size_t bytes) {
  std::string s;
  s.reserve(bytes + piece.size());
  while (s.size() < bytes) s += piece;
  return s;
}

// Each shape makes a source of about `bytes` bytes.
std::string plus_call(size_t bytes) { return "return f(" + repeat("a+", bytes) + "a)"; }
std::string call_chain(size_t bytes) { return "return f" + repeat("()", bytes); }
std::string while_plus(size_t bytes) { return "while " + repeat("a+", bytes) + "a do end"; }
std::string or_chain(size_t bytes) { return "x = a" + repeat(" or a", bytes); }
std::string elseif_chain(size_t bytes) { return "if a then" + repeat(" elseif a then", bytes) + " end"; }
std::string one_block(size_t bytes) { return "do " + repeat("a=1 ", bytes) + " end"; }
// `depth` nested functions of `locals` locals each, then reads of a global in the innermost.
std::string names(size_t bytes, int depth, int locals) {
  std::string s, decl = "local v0";
  for (int i = 1; i < locals; ++i) decl += ",v" + std::to_string(i);
  for (int d = 0; d < depth; ++d) s += "local function f" + std::to_string(d) + "() " + decl + "\n";
  const std::string reads = "x = {" + repeat("g,", 2000) + "}\n";
  while (s.size() < bytes) s += reads;
  for (int d = 0; d < depth; ++d) s += "end\n";
  return s;
}
std::string deep_names(size_t bytes) { return names(bytes, 170, 195); }
// As many locals in scope as the compiler allows (kMaxVisibleNames).
std::string names_at_limit(size_t bytes) { return names(bytes, 2, 190); }
// The large script of bench/vuvu in functions of 64 KB: a function holds at most 65,536 constants.
std::string program(size_t bytes) {
  const std::string piece = "_ = (function()\n" + vorn::vuvu::bench::makeLargeScript(64 << 10) + "end)()\n";
  return repeat(piece, bytes);
}

size_t status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::strtoul(line.c_str() + n, nullptr, 10);
  return 0;
}

void compile_and_load(benchmark::State& state, std::string (*make)(size_t)) {
  // 8 stands for just under the compiler's limit of 8 MiB; 16 is refused up front.
  const size_t mb = size_t(state.range(0));
  const std::string src = make(mb == 8 ? (mb << 20) - (128 << 10) : mb << 20);
  lua_State* L = luaL_newstate();
  vuvu_CompileOptions options;
  // The peak resident set from here on: writing 5 resets the kernel's high-water mark.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const size_t before = status_kb("VmRSS:");
  double seconds = 0, compiling = 0;
  size_t compile_peak = 0;
  std::string outcome;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    size_t size = 0;
    char* blob = vuvu_compile(src.data(), src.size(), &options, &size);
    compiling += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    compile_peak = status_kb("VmHWM:");
    if (!blob) {
      state.SkipWithError("out of memory");
      break;
    }
    if (blob[0] == 0) {
      outcome = luaL_loadbuffer(L, blob + 1, size - 1, "=big") == 0 ? "ok" : lua_tostring(L, -1);
      lua_settop(L, 0);
    } else {
      outcome = std::string(blob + 1, size - 1);
    }
    std::free(blob);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
  const size_t peak = status_kb("VmHWM:");
  lua_close(L);
  if (outcome.size() > 60) outcome.resize(60);
  state.SetLabel(outcome);
  const double its = double(state.iterations());
  const double mbs = double(src.size()) / (1 << 20);
  state.counters["s_per_MB"] = seconds / its / mbs;
  state.counters["compile_s_per_MB"] = compiling / its / mbs;
  const auto per_byte = [&](size_t kb) { return kb > before ? double(kb - before) * 1024 / double(src.size()) : 0; };
  state.counters["peak_B_per_B"] = per_byte(peak);
  state.counters["compile_peak_B_per_B"] = per_byte(compile_peak);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK_CAPTURE(compile_and_load, program, program)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, plus_call, plus_call)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, call_chain, call_chain)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, while_plus, while_plus)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, or_chain, or_chain)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, elseif_chain, elseif_chain)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, one_block, one_block)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, deep_names, deep_names)->Apply(sizes);
BENCHMARK_CAPTURE(compile_and_load, names_at_limit, names_at_limit)->Apply(sizes);
BENCHMARK_MAIN();
