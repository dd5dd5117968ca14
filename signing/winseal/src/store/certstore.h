// The certificate stores of the engine on this platform: folders of certificate, key and
// revocation-list files.
//
//   current user's "MY", "CA", "ROOT"    <application data>/tamberly/certificates/MY|CA|ROOT
//                                        ($XDG_DATA_HOME, TAMBERLY_APPDATA_DIR), mode 0700
//   local machine's "MY", "CA", "ROOT"   <Windows directory>/certificates/MY|CA|ROOT
//                                        (/etc/tamberly, TAMBERLY_WINDOWS_DIR), read only
//
// Files are recognised by their content: PEM certificates and revocation lists in any file;
// DER certificates in ".cer", ".crt", ".der"; DER revocation lists in ".crl"; PKCS #12 files
// ".p12" and ".pfx" (a certificate with its key there "has a private key"; its friendlyName
// is the friendly name); a PEM certificate with a PKCS #8 key file of the same stem
// ("<stem>.key"). Files are read in bytewise name order. A key file that others than its
// owner can read is ignored. The system's CA bundle is not a root store.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tb::winseal {

enum class StoreName { My, Ca, Root };
const char *store_label(StoreName name);

// The folders of a store; the user's folder is created (0700) when `create` is set.
std::string user_store_dir(StoreName name, bool create = false);
std::string machine_store_dir(StoreName name);

enum class KeyKind { None, Pkcs12, Pkcs8 };

// One certificate as a store holds it.
struct CertCtx {
    X509 *x509 = nullptr; // owned
    std::string der;      // its encoding
    KeyKind keyKind = KeyKind::None;
    std::string keyFile;      // the file that holds its private key
    std::string friendlyName; // UTF-8, empty for none
    std::string store;        // "MY", "CA", "ROOT", or empty (carried in a signature)
    CertCtx() = default;
    CertCtx(const CertCtx &) = delete;
    CertCtx &operator=(const CertCtx &) = delete;
    ~CertCtx() { X509_free(x509); }
    bool has_key() const { return keyKind != KeyKind::None; }
};
using Cert = std::shared_ptr<const CertCtx>;

// A context for a certificate without key (takes its own reference to `x509`).
Cert cert_of(X509 *x509, const std::string &store = std::string());

struct Crl {
    X509_CRL *crl = nullptr; // owned
    std::string der;
    Crl() = default;
    Crl(const Crl &) = delete;
    Crl &operator=(const Crl &) = delete;
    ~Crl() { X509_CRL_free(crl); }
};
using CrlRef = std::shared_ptr<const Crl>;

struct StoreContent {
    std::vector<Cert> certs;
    std::vector<CrlRef> crls;
};

// Everything in one folder (a missing folder is an empty store). `store` labels the
// certificates; keys are only looked for when `keys` is set.
StoreContent read_store_folder(const std::string &dir, const char *store, bool keys);

// The stores a check or a listing searches: the certificates carried by a signature
// first (when any), then "MY", "CA" and "ROOT" of the user and of the machine. Only the
// ROOT certificates are trust anchors.
struct StoreList {
    std::vector<Cert> message;
    std::vector<Cert> my, ca, root;
    std::vector<CrlRef> crls;
    // message, my, ca, root in that order, without repeats.
    std::vector<Cert> search() const;
};
using StoreListRef = std::shared_ptr<const StoreList>;

// Reads the system stores now.
StoreListRef open_system_stores(const std::vector<Cert> &message = {});

// The certificates of one system store (user first, then machine).
std::vector<Cert> system_store(StoreName name);

// The password asked for a protected key file: true with the password, false when there is
// nobody to ask or the user cancelled. Process-wide; the default asks nobody.
using PasswordSource = std::function<bool(const std::string &file, std::string *password)>;
void set_password_source(PasswordSource source);

// The private key of the certificate: tried with an empty password first, then with the
// password source's. Null with *cancelled set when no password came; null without it on
// any other failure. Passwords are wiped after use.
EVP_PKEY *load_private_key(const CertCtx &cert, bool *cancelled);

// Adds a DER or PEM revocation list to the user's "CA" folder: written atomically (0600),
// named after its issuer's hash; a list of the same issuer with a higher or equal number
// is kept. 0 on success (also when kept), -1 when the bytes are no revocation list or the
// folder cannot be written.
int install_crl(const uint8_t *bytes, size_t length, std::string *why);

// The CRL number extension as an integer (-1 when absent or unreadable).
long crl_number(const X509_CRL *crl);

} // namespace tb::winseal
