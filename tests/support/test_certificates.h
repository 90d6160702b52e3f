#pragma once
// Certificates for https tests, made with OpenSSL when a test runs, so that nothing kept in
// the tree ever expires. Keys are P-256: quick to make, also under the sanitizers.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/scratch_folder.h"

namespace vantrel::testing {

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;

struct KeyAndCertificate {
  PrivateKey key;
  Certificate certificate;
};

// A certificate authority for tests. Its certificate lies as PEM in a temporary folder of
// its own, which goes with the object.
class TestAuthority {
 public:
  TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The PEM file to trust this authority by.
  const std::filesystem::path& certificateFile() const { return certificateFile_; }

  // A server certificate signed by this authority for `subjectAltNames` in OpenSSL's
  // notation ("DNS:localhost,IP:127.0.0.1"), valid from an hour ago for a day.
  KeyAndCertificate Issue(const std::string& subjectAltNames) const;

 private:
  KeyAndCertificate authority_;
  // Removed with the object, also when the constructor fails.
  ScratchFolder folder_{"vantrel-tls"};
  std::filesystem::path certificateFile_;
};

// A server certificate for `subjectAltNames` that signs itself: no authority vouches for it.
KeyAndCertificate SelfSigned(const std::string& subjectAltNames);

}  // namespace vantrel::testing
