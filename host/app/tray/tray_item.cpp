/*
 * Turns the command's arguments into a list of review items, or into one error text that says what
 * was found and what was expected. Both entry points end in decode_tray_review_items, which reads
 * the elements in order and stops at the first that fails. The raw-text entry point parses with
 * RepeatedFieldFinder listening to the parser's events, because the finished json value no longer
 * shows that a key was written twice, and passes the findings along by element index.
 */
#include "tray_item.h"

#include <array>
#include <optional>
#include <set>

#include "shell/core/args.h"

namespace kestrova::app::tray {
namespace {

constexpr std::string_view kCommand = "set_tray_review_items";
constexpr std::string_view kKey = "items";
constexpr std::array<std::string_view, 4> kFields = {"repository", "number", "title", "url"};

// How a value is named in a decoding message ("string \"x\"", "map", ...).
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

Error item_error(std::size_t index, const std::string& why) {
  return make_error(shell::invalid_argument_text(kCommand, kKey, "item " + std::to_string(index) + ": " + why));
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return make_error(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> read_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a json value built in code from an
  // int is signed, so a 3 can arrive here and is accepted. An integer too large for 64 bits is
  // parsed as floating point and ends in the type error below.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return make_error("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  // A fraction or exponent part (also 12.0) and a text are not integers.
  return make_error(invalid_type(v, "u64"));
}

// Fills one field from its value; the field is named by its position.
Status read_field(TrayReviewItem& item, std::size_t field, const json& v) {
  switch (field) {
    case 0: {
      auto r = KESTROVA_TRY(read_text(v));
      item.repository = std::move(r);
      return {};
    }
    case 1: {
      auto r = KESTROVA_TRY(read_number(v));
      item.number = r;
      return {};
    }
    case 2: {
      auto r = KESTROVA_TRY(read_text(v));
      item.title = std::move(r);
      return {};
    }
    default: {
      auto r = KESTROVA_TRY(read_text(v));
      item.url = std::move(r);
      return {};
    }
  }
}

Result<TrayReviewItem> read_item(const json& v, const std::string* repeated_field) {
  TrayReviewItem item;
  if (v.is_object()) {
    // A repeated field is reported ahead of a missing or mistyped one in the same item.
    if (repeated_field) return make_error("duplicate field `" + *repeated_field + "`");
    // Fields are read in the order of kFields, not in the order they were written, so kFields
    // decides which error is reported when several fields are wrong.
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      auto it = v.find(std::string(kFields[f]));
      if (it == v.end()) return make_error("missing field `" + std::string(kFields[f]) + "`");
      KESTROVA_TRY(read_field(item, f, *it));
    }
    return item;  // every other key is skipped
  }
  if (v.is_array()) {
    // The length is settled first because indexing a const json array past its end is undefined.
    if (v.size() != kFields.size()) {
      return make_error("invalid length " + std::to_string(v.size()) +
                        ", expected struct TrayReviewItem with 4 elements");
    }
    for (std::size_t f = 0; f < kFields.size(); ++f) KESTROVA_TRY(read_field(item, f, v[f]));
    return item;
  }
  return make_error(invalid_type(v, "struct TrayReviewItem"));
}

}  // namespace

Result<std::vector<TrayReviewItem>> decode_tray_review_items(const json& args, const RepeatedItemFields* repeated) {
  // Points into args, so the array itself is not copied.
  const json* items = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(kKey));
    if (it != args.end()) items = &*it;
  }
  if (!items) return make_error(shell::invalid_argument_text(kCommand, kKey, "a required value is missing"));
  if (!items->is_array()) {
    return make_error(shell::invalid_argument_text(kCommand, kKey, invalid_type(*items, "a sequence")));
  }
  std::vector<TrayReviewItem> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string* field = nullptr;
    if (repeated) {
      if (auto it = repeated->find(i); it != repeated->end()) field = &it->second;
    }
    auto item = read_item((*items)[i], field);
    if (!item) return item_error(i, item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

namespace {

// Follows the parser's events to spot a field named twice in an object that is
// an element of the top-level `items` array.
class RepeatedFieldFinder {
 public:
  // Returns true for each event, since false would make the parser drop the value.
  bool on(json::parse_event_t event, const json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // The new container is counted in its parent before its own frame is pushed; with the
        // frame already in place, an array would count itself as its own first element.
        begin_element();
        frames_.emplace_back();
        frames_.back().array = event == E::array_start;
        break;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case E::value:
        begin_element();
        break;
      case E::key:
        on_key(parsed.get<std::string>());
        break;
    }
    return true;
  }

  RepeatedItemFields take() { return std::move(found_); }

 private:
  struct Frame {
    bool array = false;
    std::size_t count = 0;  // elements begun so far (arrays)
    std::string key;        // the key being read (objects)
    std::set<std::string> keys;
  };

  void begin_element() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
  }

  void on_key(std::string key) {
    if (frames_.empty()) return;
    Frame& top = frames_.back();
    if (frames_.size() == 1 && key == kKey) found_.clear();  // a repeated `items`: the last one counts
    // Three open frames mean the argument object, the array under items and one element's object.
    // An object nested inside an item makes a fourth, so its repeated keys are left alone.
    bool in_item = frames_.size() == 3 && frames_[0].key == kKey && frames_[1].array && !frames_[2].array;
    if (in_item && !top.keys.insert(key).second) {
      bool known = false;
      for (auto f : kFields) known = known || f == key;
      // begin_element has already counted this object: for the second element count is 2 and the
      // index is 1. emplace keeps the first repeat found for an element and ignores later ones.
      if (known) found_.emplace(frames_[1].count - 1, key);
    } else {
      top.keys.insert(key);
    }
    top.key = std::move(key);
  }

  std::vector<Frame> frames_;
  RepeatedItemFields found_;
};

}  // namespace

Result<std::vector<TrayReviewItem>> decode_tray_review_items_text(std::string_view args_text) {
  RepeatedFieldFinder finder;
  // The finder is captured by reference so that its findings outlive the parse. With exceptions
  // off, bad text yields a discarded value, which is tested before anything reads it.
  json args = json::parse(
      args_text, [&](int, json::parse_event_t event, json& parsed) { return finder.on(event, parsed); },
      /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    return make_error(shell::invalid_argument_text(kCommand, kKey, "the arguments are not valid JSON"));
  }
  auto repeated = finder.take();
  return decode_tray_review_items(args, &repeated);
}

}  // namespace kestrova::app::tray
