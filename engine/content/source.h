// Where content bytes come from: the source interface and the local-folder source.
#pragma once

#include <memory>
#include <string>

#include "content/asset_table.h"
#include "content/content_address.h"

namespace vorn::content {

/// A place that content bytes come from. fetch runs on a loader's worker, one call at a time.
class Source {
 public:
  virtual ~Source() = default;

  /// Fills `data` and answers true, or sets `error` and answers false leaving `data` alone.
  /// `entry` is the asset-table row of a DozezoAssetId address, or null.
  virtual bool fetch(const ContentAddress& address, const AssetEntry* entry, std::string& data,
                     std::string& error) = 0;

  /// Makes a fetch in progress on another thread end soon, failed; later fetches fail at once.
  /// Called once, by a loader being destroyed. Thread-safe.
  virtual void abort() noexcept {}
};

/// A source reading "<id>.png" (then .jpg, .jpeg, .ogg, .mp3) from `folder`; never null.
std::unique_ptr<Source> makeDirectorySource(const std::string& folder);

}  // namespace vorn::content
