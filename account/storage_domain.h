#pragma once
// The storage service's domain: uploads go only to hosts under it. A
// setting of the build (MIRELON_STORAGE_DOMAIN), shared with the
// content-security policy's storage host.

#include <string_view>

namespace mirelon::account {

// Any thread; never fails.
std::string_view storage_domain() noexcept;

}  // namespace mirelon::account
