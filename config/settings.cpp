/*
 * Gathers the KELBRI_* compile-time definitions into one constant settings object, returned by
 * reference.
 */
#include "config/settings.hpp"

namespace kelbri::config {

const BuildSettings& build_settings() {
  static constexpr BuildSettings settings{KELBRI_SERVICE_URL, KELBRI_UPDATE_ENDPOINT, KELBRI_UPDATE_PUBKEY,
                                          KELBRI_TLS_CA_FILE};
  return settings;
}

}  // namespace kelbri::config
