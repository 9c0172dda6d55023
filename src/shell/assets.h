// The page's files inside the program: a table of path keys ("/index.html", "/assets/...") and
// brotli-compressed contents, generated at build time by tools/gen_asset_table.cpp, and the
// server that answers the webview's requests for the app scheme from it.
//
// Answers: GET and HEAD only (any other method 405 with "Allow: GET, HEAD"); "/" and any path
// without a file extension that is not in the table get "/index.html" (the page routes by path,
// so a reload at "/review" must load the page); a path with an extension that is not in the table
// 404, and so is any request for another host than the server's; a table entry that fails to
// decompress 500. Every answer carries the content security
// policy and "Cache-Control: no-store". Contents are decompressed per request; nothing is cached.
// An AssetServer is immutable after construction and safe to use from any thread; the table it
// indexes must outlive it (the generated tables are static).
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellucor::shell {

struct AssetEntry {
  std::string_view path;                  // "/index.html"
  std::span<const unsigned char> brotli;  // compressed contents
  std::size_t size = 0;                   // decompressed length
};

// The table built from the page folder chosen at configure time (PELLUCOR_UI_DIST).
std::span<const AssetEntry> embedded_assets();

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct AssetResponse {
  int status = 200;
  std::string reason;        // "OK", "Not Found", ...
  std::string content_type;  // always set
  std::vector<HttpHeader> headers;
  std::string body;  // empty for HEAD
};

inline constexpr std::string_view kContentSecurityPolicy = "frame-src 'none'; object-src 'none'; base-uri 'none'";

// The type for a path's extension; "application/octet-stream" for one not in the list.
std::string_view content_type_for(std::string_view path);

class AssetServer {
 public:
  explicit AssetServer(std::span<const AssetEntry> table, std::string host = "localhost");
  AssetResponse serve(std::string_view method, std::string_view host, std::string_view path) const;
  std::size_t size() const { return index_.size(); }

 private:
  std::map<std::string_view, const AssetEntry*, std::less<>> index_;
  std::string host_;
};

}  // namespace pellucor::shell
