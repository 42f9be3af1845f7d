/*
 * Hands out the storage domain fixed at build time by MIRELON_STORAGE_DOMAIN.
 */
#include "account/storage_domain.h"

namespace mirelon::account {

std::string_view storage_domain() noexcept { return MIRELON_STORAGE_DOMAIN; }

}  // namespace mirelon::account
