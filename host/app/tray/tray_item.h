#pragma once
// One "your turn" pull request as the page sends it, and the strict reading
// of the `items` argument of set_tray_review_items.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace kestrova::app::tray {

using json = nlohmann::json;

struct TrayReviewItem {
  std::string repository;  // "owner/name"
  std::uint64_t number = 0;
  std::string title;
  std::string url;

  bool operator==(const TrayReviewItem&) const = default;
};

inline constexpr std::size_t kMaxTrayReviewItems = 5;

// Element index -> the first of the four fields that appears more than once in
// that element's object. A parsed json value cannot hold a repeated key, so
// only a reader of the raw argument text can fill this.
using RepeatedItemFields = std::map<std::size_t, std::string>;

// Reads `items` from the argument object of set_tray_review_items. The first
// element that fails ends the reading; every failure is an argument error
// naming the command and the key.
Result<std::vector<TrayReviewItem>> decode_tray_review_items(const json& args,
                                                             const RepeatedItemFields* repeated = nullptr);

// The same reading from the raw JSON text of the argument object, which also
// refuses an item object that names one of its fields twice.
Result<std::vector<TrayReviewItem>> decode_tray_review_items_text(std::string_view args_text);

}  // namespace kestrova::app::tray
