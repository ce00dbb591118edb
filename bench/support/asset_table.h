// A deterministic JSON document of about 1 MB shaped like the game's asset table, for the
// benchmarks that read JSON.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::bench {

// A deterministic document: {"dozezo": {"<id>": {"assetId", "type", "sha256", "contentType"}}}.
inline const std::string& assetTable() {
  static const std::string text = [] {
    static const char* const kTypes[] = {"Image", "Audio", "Mesh", "Animation"};
    static const char* const kContentTypes[] = {"image/png", "audio/ogg", "application/octet-stream",
                                                "image/jpeg"};
    static const char kHex[] = "0123456789abcdef";
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::string out;
    out.reserve(1 << 20 | 4096);
    out += "{\n  \"dozezo\": {\n";
    std::uint64_t id = 1818;
    bool first = true;
    while (out.size() < (1u << 20) - 200) {
      id += 1 + next() % 1000000;
      const unsigned kind = static_cast<unsigned>(next() % 4);
      if (!first) out += ",\n";
      first = false;
      const std::string idText = std::to_string(id);
      out += "    \"" + idText + "\": {\"assetId\": " + idText + ", \"type\": \"" + kTypes[kind] +
             "\", \"sha256\": \"";
      for (int i = 0; i < 64; ++i) out += kHex[next() & 15];
      out += "\", \"contentType\": \"";
      out += kContentTypes[kind];
      out += "\"}";
    }
    out += "\n  }\n}\n";
    return out;
  }();
  return text;
}

}  // namespace vorn::bench
