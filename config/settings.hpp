#pragma once
// Build settings, fixed when a program is built (see the KELBRI_* cache variables).
#include <string_view>

namespace kelbri::config {

struct BuildSettings {
  std::string_view service_url;      // the chat service's HTTPS root
  std::string_view update_endpoint;  // the release manifest
  std::string_view update_pubkey;    // base64 of the minisign public key file
  std::string_view tls_ca_file;      // extra CA bundle for the updater; empty for none
};

// Defined by each program built from these sources, with its own values.
const BuildSettings& build_settings();

}  // namespace kelbri::config
