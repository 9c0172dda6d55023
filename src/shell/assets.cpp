/*
 * Serves the embedded page files. The constructor indexes the generated table by path, and serve
 * picks an entry by method, host and path, brotli-decodes it into the body and types it from its
 * path's extension. Fallbacks and failures become short plain-text answers. Every answer, error
 * ones included, leaves with the same security and cache headers. The index holds views and
 * pointers into the table, so the table must outlive the server.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace pellucor::shell {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

// Matching is exact and case-sensitive: ".HTML" is not in the list and gets
// application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};

// The extension of the last path segment, dot included; empty when it has none.
std::string_view extension_of(std::string_view path) {
  // With no slash, rfind returns npos and npos + 1 wraps to 0, so the whole string is the name.
  // For example, "/assets/app.min.js" gives "app.min.js" and then ".js", while "/.env" has its dot
  // at 0 and so has no extension.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
}

// The body is copied from reason before reason is moved.
AssetResponse plain_answer(int status, std::string reason) {
  AssetResponse response;
  response.status = status;
  response.body = reason;
  response.reason = std::move(reason);
  response.content_type = "text/plain; charset=utf-8";
  return response;
}

// Success needs the decoder to report exactly the recorded length, so an entry that decodes to a
// different size counts as a failure.
bool decompress(const AssetEntry& entry, std::string& out) {
  out.resize(entry.size);
  std::size_t decoded = entry.size;
  const auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded,
                                              reinterpret_cast<uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && decoded == entry.size;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const std::string_view ext = extension_of(path);
  for (const auto& [known, type] : kContentTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

AssetServer::AssetServer(std::span<const AssetEntry> table, std::string host) : host_(std::move(host)) {
  // emplace keeps the first entry when the table repeats a path.
  for (const AssetEntry& entry : table) index_.emplace(entry.path, &entry);
}

AssetResponse AssetServer::serve(std::string_view method, std::string_view host, std::string_view path) const {
  AssetResponse response;
  if (method != "GET" && method != "HEAD") {
    response = plain_answer(405, "Method Not Allowed");
    response.headers.push_back({"Allow", "GET, HEAD"});
  } else {
    // A foreign host skips the lookup, and the index fallback is gated on the host too, so such a
    // request always ends in 404.
    auto found = host == host_ ? index_.find(path) : index_.end();
    // For example, "/review" is not in the table and has no extension, so it gets "/index.html",
    // while "/missing.png" falls through to 404.
    if (found == index_.end() && host == host_ && extension_of(path).empty()) found = index_.find(kIndexPath);
    if (found == index_.end()) {
      response = plain_answer(404, "Not Found");
    } else if (!decompress(*found->second, response.body)) {
      response = plain_answer(500, "Internal Server Error");
    } else {
      response.status = 200;
      response.reason = "OK";
      // The type comes from the found entry's path, so the index fallback is served as text/html
      // whatever path was asked for.
      response.content_type = content_type_for(found->second->path);
    }
  }
  // HEAD goes through the same lookup and decoding as GET and keeps its status and headers; only
  // the body is dropped.
  if (method == "HEAD") response.body.clear();
  response.headers.push_back({"Content-Security-Policy", std::string(kContentSecurityPolicy)});
  response.headers.push_back({"Cache-Control", "no-store"});
  return response;
}

}  // namespace pellucor::shell
