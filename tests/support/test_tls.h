// Throw-away TLS material for tests, made by scripts/test-ca in the build folder (shared by
// the test programs, renewed daily), and trusted by pointing SSL_CERT_FILE at its CA (OpenSSL reads it when a
// client context loads the default paths). See scripts/test-ca for the certificates.
#pragma once

#include <filesystem>
#include <string>

namespace pellucor::testing {

// The folder holding ca.pem, server.{pem,key}, other-host.{pem,key}, rogue.{pem,key}.
// Sets SSL_CERT_FILE on first use; aborts the test program if the material cannot be made.
const std::filesystem::path& test_tls_dir();

}  // namespace pellucor::testing
