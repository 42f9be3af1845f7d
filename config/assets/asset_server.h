#pragma once
// The asset protocol: how a request of the web view becomes a file of the
// embedded front end, and the response the `mirelon` scheme handler sends.

#include <string_view>

#include "config/assets/asset_provider.h"
#include "config/policy/content_security_policy.h"
#include "shell/api/asset_response.h"

namespace mirelon::config {

// Any thread; never blocks. The file that answers a request for
// `request_path`, the path of the request URL as the web view wrote it
// (percent-escaped; a query or fragment after it is ignored), or the whole
// URL when it has the asset origin ("mirelon://localhost/library"). The path
// loses one trailing "/", is percent-decoded (bytes that are not UTF-8
// become U+FFFD), "" becomes "index.html", and its non-empty components
// other than "." are joined under one "/" into a key; the first file found
// of the key, the key + ".html", the key + "/index.html" and "/index.html"
// answers. Null only for a table without "/index.html", which the build
// never makes.
const AssetFile* resolve_request(const AssetProvider& assets, std::string_view request_path);

// Any thread; never blocks. Whether a browser can run script from a file of
// `path` served as `content_type`: an HTML, XHTML, SVG or XML document by
// its type (any "+xml" type too, parameters aside) or by its extension
// (html, htm, shtml, xhtml, xht, svg, svgz, xml, xsl, xslt), case aside.
bool can_run_script(std::string_view path, std::string_view content_type);

// Any thread; takes as long as decoding the file does. The whole answer to
// a request: 200 with the file's content type and contents; a page (a file
// whose path ends in ".html") with its nonce placeholders replaced and the
// header "Content-Security-Policy" made by `policy` (apply_page_policy);
// any other file that can run script (can_run_script) unchanged, with the
// header of document_policy and the script files' hash sources. 404 when
// nothing resolves, 500 when the file cannot be decoded or no nonce can be
// had; both with an empty body.
shell::AssetResponse serve_asset(const AssetProvider& assets, const ContentSecurityPolicy& policy,
                                 std::string_view request_path);

}  // namespace mirelon::config
