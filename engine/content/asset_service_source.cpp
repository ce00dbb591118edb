// The platform's asset service as a content source.
#include "content/http.h"

namespace vorn::http {

namespace {

class AssetServiceSource final : public content::Source {
 public:
  AssetServiceSource(std::string baseAddress, const Limits& limits) : base(std::move(baseAddress)), limits_(limits) {}

  bool fetch(const content::ContentAddress& address, const content::AssetEntry* entry, std::string& data,
             std::string& error) override {
    using Kind = content::ContentAddress::Kind;
    // Stays 0 unless the address yields an id, so one test below covers a wrong kind, a missing
    // table entry and a stored id of 0.
    std::uint64_t id = 0;
    if (address.kind == Kind::OwnAssetId) {
      id = address.id;
    } else if (address.kind == Kind::DozezoAssetId && entry != nullptr) {
      // The address holds the outside platform's id; the service is asked for the id that the
      // asset table maps it to.
      id = entry->assetId;
    }
    if (id == 0) {
      error = address.kind == Kind::DozezoAssetId ? "not in the game's asset table" : "not an asset of the asset service";
      return false;
    }
    const std::string url = base + "/v1/assets/" + std::to_string(id) + "/file";
    Response response = request("GET", url, {}, {}, &cancel_, limits_);
    if (response.status == 200) {
      data = std::move(response.body);
      return true;
    }
    // request() leaves the status at 0 when it fails before a complete answer, and its own error
    // text is used then; any other status, such as 404, becomes "HTTP 404".
    error = response.status == 0 ? std::move(response.error) : "HTTP " + std::to_string(response.status);
    return false;
  }

  // Sets the token that request() checks on every turn of its loop and wakes its poll, so a fetch
  // running on another thread ends promptly.
  void abort() noexcept override { cancel_.cancel(); }

  std::string base;

 private:
  Limits limits_;
  Cancel cancel_;
};

}  // namespace

// Trailing slashes are stripped because fetch() appends a path that begins with one.
std::unique_ptr<content::Source> makeAssetServiceSource(std::string base, const Limits& limits) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return std::make_unique<AssetServiceSource>(std::move(base), limits);
}

}  // namespace vorn::http
