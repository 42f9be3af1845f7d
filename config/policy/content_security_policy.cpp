/*
 * Builds the text of the Content-Security-Policy header. parse and text convert between a policy
 * string and a list of directives. apply_page_policy replaces the nonce placeholders in a page
 * with fresh random numbers and adds those nonces and the page's hash sources to script-src and
 * style-src. document_policy adds hash sources only. policy_header is the writer both share:
 * configured directives keep their order and take additions when they match, and an unconfigured
 * directive that receives additions is appended at the end.
 */
#include "config/policy/content_security_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/assets/asset_origin.h"
#include "config/deployment_hosts.h"

namespace mirelon::config {
namespace {

constexpr std::string_view kSelf = "'self'";

// Treats the five HTML whitespace characters as word separators.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits text into words: " a\tb  c " gives [a, b, c], and blank text gives none.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string any_subdomain(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

// `count` random 64-bit numbers from the kernel.
core::Result<std::vector<std::uint64_t>> random_numbers(std::size_t count) {
  std::vector<std::uint64_t> numbers(count);
  auto* bytes = reinterpret_cast<unsigned char*>(numbers.data());
  std::size_t wanted = count * sizeof(std::uint64_t);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps going until the buffer is full
  // and retries after EINTR.
  while (got < wanted) {
    const ssize_t n = getrandom(bytes + got, wanted - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(std::string("no random numbers for a nonce: ") + std::strerror(errno) +
                        " (os error " + std::to_string(errno) + ")");
    }
    got += static_cast<std::size_t>(n);
  }
  return numbers;
}

// Matches do not overlap: "aaaa" holds "aa" twice. replace_placeholders scans the same way, so
// there is one nonce for each counted placeholder.
std::size_t count_occurrences(std::string_view text, std::string_view pattern) {
  std::size_t count = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size()))
    ++count;
  return count;
}

// Replaces each occurrence of `placeholder` in `page` with the next nonce.
void replace_placeholders(shell::AssetBody& page, std::string_view placeholder,
                          const std::vector<std::string>& nonces) {
  // With no nonces the page is left as it is.
  if (nonces.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
  shell::AssetBody out;
  // The reserve allows 20 bytes per nonce, the number of decimal digits in the largest 64-bit
  // number.
  out.reserve(page.size() + nonces.size() * 20);
  std::size_t from = 0;
  std::size_t n = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.insert(out.end(), page.begin() + from, page.begin() + at);
    out.insert(out.end(), nonces[n].begin(), nonces[n].end());
    ++n;
    from = at + placeholder.size();
  }
  out.insert(out.end(), page.begin() + from, page.end());
  page = std::move(out);
}

// What one page adds to a directive: its nonces, then its hash sources.
struct Additions {
  std::string_view directive;
  // Refers to the caller's vector, so an Additions must not outlive the nonces it was built from.
  const std::vector<std::string>& nonces;
  PageHashSources hashes;

  bool empty() const { return nonces.empty() && hashes.global.empty() && hashes.page.empty(); }
  // Gives an upper estimate, used only to reserve the header string.
  std::size_t length() const {
    std::size_t n = kSelf.size() + 1;
    for (const std::string& nonce : nonces) n += nonce.size() + 10;
    for (std::string_view s : hashes.global) n += s.size() + 1;
    for (std::string_view s : hashes.page) n += s.size() + 1;
    return n;
  }
};

void append_source(std::string& out, std::string_view source) {
  out += ' ';
  out += source;
}

// Writes one directive: its configured sources, then what the page adds,
// "'self'" first unless the directive has it.
void append_directive(std::string& out, std::string_view name,
                      const std::vector<std::string>& sources, const Additions* add) {
  if (!out.empty()) out += "; ";
  out += name;
  for (const std::string& s : sources) append_source(out, s);
  if (add == nullptr || add->empty()) return;
  // 'self' is added only when the page adds something and the directive lacks it, so that the
  // directive still allows its own origin next to the nonces and hashes.
  if (std::find(sources.begin(), sources.end(), kSelf) == sources.end()) append_source(out, kSelf);
  for (const std::string& nonce : add->nonces) {
    out += " 'nonce-";
    out += nonce;
    out += '\'';
  }
  for (std::string_view s : add->hashes.global) append_source(out, s);
  for (std::string_view s : add->hashes.page) append_source(out, s);
}

}  // namespace

// Semicolons separate directives and the first word of each is its name. For example, "a b; ;c"
// gives a with [b] and c with no sources, because empty pieces are skipped.
ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
  std::vector<CspDirective> directives;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    std::vector<std::string> words = split_words(text.substr(0, semicolon));
    if (!words.empty()) {
      CspDirective d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return ContentSecurityPolicy(std::move(directives));
}

std::size_t ContentSecurityPolicy::text_length() const {
  std::size_t length = 0;
  for (const CspDirective& d : directives_) {
    // Counts the name plus the "; " separator, which the first directive does not use, so the
    // length can be two more than the text.
    length += d.name.size() + 2;
    for (const std::string& s : d.sources) length += s.size() + 1;
  }
  return length;
}

std::string ContentSecurityPolicy::text() const {
  std::string out;
  out.reserve(text_length());
  for (const CspDirective& d : directives_) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// The list is turned into text through ContentSecurityPolicy, so its format is the same as text()
// gives.
std::string configured_policy_text() {
  const std::string loopback_any_port = "http://localhost:*";
  std::vector<CspDirective> d{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"media-src",
       {"'self'", "blob:", "data:", loopback_any_port, any_subdomain("https", kProductDomain),
        any_subdomain("https", kStorageDomain), any_subdomain("https", kHostingDomain)}},
      {"worker-src", {"'self'", "blob:"}},
      {"connect-src",
       {"'self'", std::string(kAssetScheme) + ":", std::string(kAssetOrigin), loopback_any_port,
        any_subdomain("wss", kIotDomain), any_subdomain("https", kProductDomain),
        any_subdomain("https", kStorageDomain), any_subdomain("https", kHostingDomain),
        any_subdomain("https", kErrorIngestDomain), any_subdomain("https", kErrorIngestUsDomain),
        any_subdomain("https", kAnalyticsIngestDomain), "https://" + std::string(kSignInHosts[0]),
        "https://" + std::string(kSignInHosts[1]), "https://" + std::string(kSignInHosts[2]),
        "https://" + std::string(kSignInHosts[3])}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  return ContentSecurityPolicy(std::move(d)).text();
}

namespace {

// The header's text: the policy with what one response adds to
// "script-src" and "style-src", in the directives' configured order; a
// directive the policy lacks follows them.
std::string policy_header(const ContentSecurityPolicy& policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& style_nonces, const PageHashSources& hashes) {
  // Scripts receive nonces and hash sources; styles receive nonces only.
  const Additions additions[] = {{"script-src", script_nonces, hashes},
                                 {"style-src", style_nonces, PageHashSources{}}};
  std::string header;
  header.reserve(policy.text_length() + additions[0].length() + additions[1].length());
  for (const CspDirective& d : policy.directives()) {
    const Additions* add = nullptr;
    for (const Additions& a : additions)
      if (d.name == a.directive) add = &a;
    append_directive(header, d.name, d.sources, add);
  }
  for (const Additions& a : additions) {
    const bool configured = std::any_of(policy.directives().begin(), policy.directives().end(),
                                        [&](const CspDirective& d) { return d.name == a.directive; });
    // For example, a policy without style-src and one style nonce N ends with "; style-src 'self'
    // 'nonce-N'".
    if (!configured && !a.empty()) append_directive(header, a.directive, {}, &a);
  }
  return header;
}

}  // namespace

core::Result<std::string> apply_page_policy(const ContentSecurityPolicy& policy,
                                            const PageHashSources& hashes, shell::AssetBody& page) {
  const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
  const std::size_t script_count = count_occurrences(text, kScriptNoncePlaceholder);
  const std::size_t style_count = count_occurrences(text, kStyleNoncePlaceholder);
  // Asks for one number per placeholder. If that fails, the function returns before the page has
  // been changed.
  core::Result<std::vector<std::uint64_t>> numbers = random_numbers(script_count + style_count);
  if (!numbers) return core::fail(std::move(numbers).error());

  std::vector<std::string> script_nonces, style_nonces;
  for (std::size_t i = 0; i < numbers->size(); ++i)
    (i < script_count ? script_nonces : style_nonces).push_back(std::to_string((*numbers)[i]));
  // Nonces replace placeholders in page order, and the header lists them in that same order.
  replace_placeholders(page, kScriptNoncePlaceholder, script_nonces);
  replace_placeholders(page, kStyleNoncePlaceholder, style_nonces);
  return policy_header(policy, script_nonces, style_nonces, hashes);
}

// No nonces: the given hashes go in as the global sources of script-src, and the page receives
// nothing else.
std::string document_policy(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_hashes) {
  return policy_header(policy, {}, {}, PageHashSources{script_hashes, {}});
}

}  // namespace mirelon::config
