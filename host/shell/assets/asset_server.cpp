/*
 * Turns a request path into a complete response: the path is trimmed, percent-decoded and looked
 * up through a chain of fallbacks, then the entry's body is decompressed and labelled. The content
 * type comes from the entry that answered, not from the request, and the policy is attached
 * according to that type. The server holds a reference to the table and no per-request state, so
 * the table must outlive it.
 */
#include "asset_server.h"

#include <brotli/decode.h>

#include "shell/core/hex.h"

namespace kestrova::shell {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: in "%4" i + 2 is 2, not below the size 2, so the "%" is copied as it
    // is. "%2F" gives 2 * 16 + 15 = 47, which is "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& k : kinds) {
    if (ends_with(path, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

bool needs_policy(std::string_view content_type) {
  return content_type.starts_with("text/html") || content_type.starts_with("text/javascript");
}

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t original_size) {
  std::string out(original_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A body that unpacks to
  // fewer bytes still succeeds in the decoder, so the size is compared too.
  std::size_t decoded = original_size;
  auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                    &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != original_size) {
    return make_error("The embedded file could not be decompressed.");
  }
  return out;
}

const AssetEntry* AssetServer::resolve(std::string_view raw_path) const {
  std::string_view trimmed = raw_path;
  // The slash is cut before decoding, so a trailing "%2F" is kept. "/" becomes empty here and
  // "index.html" below.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then the start page.
  if (auto* e = table_.find(path)) return e;
  if (auto* e = table_.find(path + ".html")) return e;
  if (auto* e = table_.find(path + "/index.html")) return e;
  return table_.find("/index.html");
}

AssetResponse AssetServer::serve(std::string_view raw_path) const {
  AssetResponse response;
  const AssetEntry* entry = resolve(raw_path);
  if (!entry) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Not found";
    return response;
  }
  auto body = brotli_decompress(table_.compressed(*entry), entry->original_size);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = body.error();
    return response;
  }
  response.path = std::string(entry->path);
  response.content_type = std::string(content_type_for(entry->path));
  response.body = std::move(*body);
  // Must follow the content type, which decides it.
  if (needs_policy(response.content_type)) response.policy = policy_;
  return response;
}

}  // namespace kestrova::shell
