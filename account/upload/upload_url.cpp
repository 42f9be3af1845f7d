#include "account/upload/upload_url.h"

#include <locale.h>

#include <memory>
#include <string>

namespace mirelon::account {
namespace {

struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct LocaleDeleter {
  void operator()(locale_t locale) const noexcept { freelocale(locale); }
};

// libcurl turns a name into punycode through libidn2, which reads it in the
// encoding of the calling thread's locale. Hosts reach us as UTF-8, so the
// conversion runs under a UTF-8 locale whatever the process's own is.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    static const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> utf8(
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
    if (utf8 != nullptr) previous_ = uselocale(utf8.get());
  }
  ~Utf8LocaleScope() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlText text(raw);
  return std::string(text.get());
}

std::optional<std::string> ascii_host(CURLU* url) {
  std::optional<std::string> host;
  {
    const Utf8LocaleScope utf8;
    host = url_part(url, CURLUPART_HOST, CURLU_PUNYCODE);
  }
  if (!host) return std::nullopt;
  for (char& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

}  // namespace

core::Result<core::CurlUrl> parse_upload_url(std::string_view url, std::string_view storage_domain) {
  const auto refused = [] { return core::fail(std::string(kNotAnUploadUrlText)); };
  if (url.find('\0') != std::string_view::npos) return refused();
  core::CurlUrl parsed(curl_url());
  if (parsed == nullptr) return core::fail(std::string("out of memory"));
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refused();

  if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return refused();
  const std::optional<std::string> host = ascii_host(parsed.get());
  if (!host || storage_domain.empty() || host->size() <= storage_domain.size() + 1 ||
      !host->ends_with(storage_domain) || (*host)[host->size() - storage_domain.size() - 1] != '.') {
    return refused();
  }
  // The request goes to the host that was checked, not to a second reading
  // of the text.
  if (curl_url_set(parsed.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) return refused();
  return parsed;
}

}  // namespace mirelon::account
