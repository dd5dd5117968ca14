// The engine's view of the certificate stores: the certificates of the user's and the
// machine's "MY", "CA" and "ROOT" stores (folders read by the x509 layer, see
// platform/x509/x509.h) and of a signature, as shared records that the engine's objects
// hold, together with the trust routines' store list (signing/x509seal/src/trust).
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/x509/x509.h"
#include "trust/trust.h"

namespace tb::winseal {

// One certificate as a store holds it.
struct CertCtx {
    x509::Cert handle;
    X509 *x509 = nullptr; // handle's certificate
    std::string der;      // its encoding
    x509::StoreEntry entry; // where it came from (its key, when it has one)
    std::string friendlyName; // UTF-8, empty for none
    std::string store;        // "MY", "CA", "ROOT", or empty (carried in a signature)
    bool has_key() const { return entry.has_private_key; }
};
using Cert = std::shared_ptr<const CertCtx>;

// A record for a certificate without key (takes its own reference to `x509`).
Cert cert_of(X509 *x509, const std::string &store = std::string());
Cert cert_of(const x509::StoreEntry &entry, const std::string &store);

struct Crl {
    x509::Crl handle;
    X509_CRL *crl = nullptr;
    std::string der;
};
using CrlRef = std::shared_ptr<const Crl>;

// The stores a check or a listing searches: the certificates carried by a signature
// first (when any), then "MY", "CA" and "ROOT" of the user and of the machine. Only the
// ROOT certificates are trust anchors.
struct StoreList {
    trust::StoreList trust;
    std::vector<Cert> message;
    std::vector<Cert> my, ca, root;
    std::vector<CrlRef> crls;
    // message, my, ca, root in that order, without repeats.
    std::vector<Cert> search() const;
};
using StoreListRef = std::shared_ptr<const StoreList>;

// The system stores as they are now, after the certificates of a signature (`message`):
// read again when they changed since their last reading, else that reading's, shared
// (trust::open_system_store_list). Null after an error record.
StoreListRef open_system_stores(const std::vector<Cert> &message = {});

// The password asked for a protected key file: true with the password, false when there is
// nobody to ask or the user cancelled. Process-wide; the default asks nobody.
using PasswordSource = std::function<bool(const std::string &file, std::string *password)>;
void set_password_source(PasswordSource source);

// The private key of the certificate: tried with an empty password first, then with the
// password source's. Null with *cancelled set when no password came; null without it on
// any other failure. Passwords are wiped after use.
EVP_PKEY *load_private_key(const CertCtx &cert, bool *cancelled);

// Adds a DER or PEM revocation list to the user's "CA" folder (see x509::install_crl); a
// newer list of the same issuer is kept, which counts as success. 0, or -1 with *why.
int install_crl(const uint8_t *bytes, size_t length, std::string *why);

} // namespace tb::winseal
