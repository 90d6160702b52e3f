/*
 * Makes P-256 keys and X.509 v3 certificates at run time with OpenSSL. Sign fills in one
 * certificate and signs it, either by an issuer or by itself, and the public functions choose its
 * extensions. TestAuthority makes a self-signed authority, writes its certificate as PEM into its
 * scratch folder, and then issues server certificates signed by its key. SelfSigned makes a server
 * certificate that no authority signs. Each OpenSSL step is checked, and a failure throws
 * std::runtime_error naming the step.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantrel::testing {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

PrivateKey NewKey() {
  // A null result means no key was made.
  PrivateKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "making a key");
  return key;
}

using Extensions = std::vector<std::pair<int, std::string>>;

// A certificate for `key` named `commonName`, signed by `issuer` with `issuerKey`; by itself
// with `key` when `issuer` is null.
Certificate Sign(EVP_PKEY* key, const std::string& commonName, const Extensions& extensions, X509* issuer,
                 EVP_PKEY* issuerKey) {
  // From here on the unique_ptr owns the certificate, so any Check that throws frees the half-made
  // one.
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "X509_new");
  X509* made = certificate.get();
  // Fresh serials, so that no client mistakes one run's certificate for another's.
  std::uint64_t serial = 0;
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes");
  X509_NAME* subject = X509_get_subject_name(made);
  // The serial is shifted right by one, so its top bit is zero and it stays below 2^63. Validity
  // runs from now−3600 s to now+86400 s. Without an issuer, the issuer name is the certificate's
  // own subject.
  Check(X509_set_version(made, X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(made), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(made), -60 * 60) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(made), 24 * 60 * 60) != nullptr &&
            X509_set_pubkey(made, key) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : subject) == 1,
        "filling in the certificate");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names the issuing certificate, or this one when it signs itself, and the subject.
  // "hash" reads the subject's public key, set above. "keyid" copies the issuer's subject key
  // identifier, which must already be present.
  X509V3_set_ctx(&context, issuer ? issuer : made, made, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    const std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    Check(extension != nullptr && X509_add_ext(made, extension.get(), -1) == 1, "adding an extension");
  }
  // Signed with SHA-256, by the issuer's key when there is an issuer, otherwise by the
  // certificate's own key.
  Check(X509_sign(made, issuer ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

// What a server certificate says of itself; the key identifiers come first so that the
// authority identifier of a self-signed one can refer to its own.
Extensions ServerExtensions(const std::string& subjectAltNames) {
  return {{NID_subject_key_identifier, "hash"},
          {NID_authority_key_identifier, "keyid"},
          {NID_basic_constraints, "critical,CA:FALSE"},
          {NID_key_usage, "critical,digitalSignature"},
          {NID_ext_key_usage, "serverAuth"},
          {NID_subject_alt_name, subjectAltNames}};
}

}  // namespace

TestAuthority::TestAuthority() {
  // The authority's certificate signs itself and has no authority key identifier. Its key usage
  // allows signing certificates and revocation lists.
  authority_.key = NewKey();
  authority_.certificate = Sign(authority_.key.get(), "Vantrel Test Authority",
                                {{NID_subject_key_identifier, "hash"},
                                 {NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"}},
                                nullptr, nullptr);
  // folder_ is declared before certificateFile_, so it already exists here.
  certificateFile_ = folder_ / "authority.pem";
  // BIO_new_file returns null when the file cannot be opened. The BIO is freed at the end of the
  // constructor, also when Check throws.
  const std::unique_ptr<BIO, BioDeleter> file(BIO_new_file(certificateFile_.c_str(), "w"));
  Check(file != nullptr && PEM_write_bio_X509(file.get(), authority_.certificate.get()) == 1,
        "writing the authority's certificate");
}

KeyAndCertificate TestAuthority::Issue(const std::string& subjectAltNames) const {
  // A new key is made on each call, so no two issued certificates share a key.
  KeyAndCertificate issued{NewKey(), nullptr};
  issued.certificate = Sign(issued.key.get(), "Vantrel test server", ServerExtensions(subjectAltNames),
                            authority_.certificate.get(), authority_.key.get());
  return issued;
}

// Has the same server extensions as Issue, but the certificate is its own issuer.
KeyAndCertificate SelfSigned(const std::string& subjectAltNames) {
  KeyAndCertificate made{NewKey(), nullptr};
  made.certificate = Sign(made.key.get(), "Vantrel test server", ServerExtensions(subjectAltNames), nullptr, nullptr);
  return made;
}

}  // namespace vantrel::testing
