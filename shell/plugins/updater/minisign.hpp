#pragma once
// Verification of minisign signatures (Ed25519, legacy or over the BLAKE2b-512 hash).
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell::updater {

// Verifies `data` against a signature, both key and signature given as the base64 form of
// their minisign files (public-key file and ".minisig" file). Both files may use LF or CRLF
// line ends. The signature's key id must be the key's, and both the signature of the data and
// the global signature over it and the trusted comment must verify.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                        std::string_view signature_base64);

}  // namespace shell::updater
