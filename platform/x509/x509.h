// Certificates, keys, revocation lists, certificate stores and detached PKCS #7 signatures
// on Linux: a small API over OpenSSL 3's libcrypto (and libcurl for revocation lists that
// a certificate names by URL). It registers no error records and knows nothing of the
// object system: every call answers with a Status and, on failure, a phrase for the
// caller's record or debug log.
//
// Stores are folders. The current user's stores "MY", "CA" and "ROOT" are
//   <application data>/tamberly/certificates/<name>   (TAMBERLY_APPDATA_DIR, $XDG_DATA_HOME)
// created with mode 0700; the local machine's are
//   <Windows directory>/certificates/<name>            (TAMBERLY_WINDOWS_DIR, /etc/tamberly)
// and are only read. A store's files are taken by their content, not their names:
//   - PEM certificates and revocation lists in any file (several in one file are fine);
//   - DER certificates in .cer, .crt, .der files; DER revocation lists in .crl files;
//   - PKCS #12 files (.p12, .pfx): the certificate whose key the file holds "has a private
//     key"; its friendlyName is the certificate's friendly name;
//   - a PEM certificate with an encrypted PKCS #8 key in a file of the same stem ending
//     in .key: that certificate has a private key.
// Certificates are listed in the bytewise order of their file names, then in file order.
// Key files that the group or others can read are skipped (with a debug phrase). The
// system's CA bundle is not a store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/pem.h> // before cms.h, which declares its PEM routines only after it
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tb::x509 {

enum class Status {
    ok = 0,
    invalid,       // a missing or malformed argument
    no_memory,     // an allocation failed
    os_error,      // a file or folder operation failed (errno in Error::sys)
    bad_data,      // bytes that do not decode as what was asked for
    not_found,     // nothing of the kind (an absent store, no key, no signer)
    aborted,       // the user gave no password or cancelled
    crypto,        // libcrypto refused (a wrong key, an unknown algorithm)
    network,       // a download failed or was refused
    read_only,     // the store is the machine's and is never written
    stale,         // a revocation list would replace a newer one
};

// What went wrong, for the caller's error record or log line.
struct Error {
    Status status = Status::ok;
    int sys = 0;        // errno for os_error, else 0
    std::string text;   // a phrase ("no such file", libcrypto's reason)
};

// ---------------------------------------------------------------------------------------
// Owned handles. Copies share the object (reference counted by libcrypto).

class Cert {
  public:
    Cert() = default;
    // Takes over one reference of x (null gives an empty handle).
    explicit Cert(X509 *x) : x_(x, X509_free) {}
    static Cert from_der(const uint8_t *der, size_t n);
    // The first certificate of a PEM text, or an empty handle.
    static Cert from_pem(const std::string &pem);
    X509 *get() const { return x_.get(); }
    explicit operator bool() const { return x_ != nullptr; }
    std::vector<uint8_t> der() const;
    // The same certificate, byte for byte.
    bool same_as(const Cert &o) const;
    const X509_NAME *subject() const;
    const X509_NAME *issuer() const;
    // Subject equals issuer (compared by libcrypto's canonical name comparison).
    bool self_issued() const;
    // Version field as encoded: 0 for v1, 2 for v3.
    long version() const;
    // Serial number content octets, most significant first (sign octet kept as encoded).
    std::vector<uint8_t> serial() const;
    std::string sha1_thumbprint_hex() const;

  private:
    std::shared_ptr<X509> x_;
};

class Crl {
  public:
    Crl() = default;
    explicit Crl(X509_CRL *c) : c_(c, X509_CRL_free) {}
    static Crl from_der(const uint8_t *der, size_t n);
    static Crl from_pem(const std::string &pem);
    X509_CRL *get() const { return c_.get(); }
    explicit operator bool() const { return c_ != nullptr; }
    std::vector<uint8_t> der() const;
    bool same_as(const Crl &o) const;
    const X509_NAME *issuer() const;
    // Whether the issuer's public key verifies the list's signature.
    bool signed_by(const Cert &issuer) const;
    // Whether the serial number (content octets as Cert::serial gives them) is listed.
    bool lists(const std::vector<uint8_t> &serial) const;

  private:
    std::shared_ptr<X509_CRL> c_;
};

class Key {
  public:
    Key() = default;
    explicit Key(EVP_PKEY *k) : k_(k, EVP_PKEY_free) {}
    EVP_PKEY *get() const { return k_.get(); }
    explicit operator bool() const { return k_ != nullptr; }
    // Whether this key is the private half of the certificate's public key.
    bool matches(const Cert &c) const;

  private:
    std::shared_ptr<EVP_PKEY> k_;
};

// ---------------------------------------------------------------------------------------
// Extensions, names, times.

struct Extension {
    std::string oid;              // dotted text, "2.5.29.15"
    bool critical = false;
    std::vector<uint8_t> value;   // the extnValue's content octets (the DER of the value)
};

// Every extension in the certificate's (or list's) order.
std::vector<Extension> extensions(const Cert &c);
std::vector<Extension> extensions(const Crl &c);
// The first extension with the OID, or nothing.
std::optional<Extension> find_extension(const std::vector<Extension> &all, const std::string &oid);

// One line of the name in the order of its encoding, "CN=Alice, O=Example" (RFC 2253
// escaping, UTF-8).
std::string name_text(const X509_NAME *name);
// The value of the first attribute with the OID ("2.5.4.3" for the common name) as UTF-8,
// or nothing.
std::optional<std::string> name_attribute(const X509_NAME *name, const std::string &oid);
// The comparison the issuer search uses: the same number of relative names and of
// attributes in each, attributes pairwise with the same string type and OID; printable
// strings compare without regard to case and with runs of white space as one space (ends
// trimmed); every other type compares byte for byte.
bool names_equal(const X509_NAME *a, const X509_NAME *b);

// Seconds since 1970-01-01 00:00:00 UTC of an ASN.1 UTCTime or GeneralizedTime (UTCTime
// years 50 to 99 are 1950 to 1999), or nothing when it does not decode.
std::optional<int64_t> unix_time(const ASN1_TIME *t);
const ASN1_TIME *not_before(const Cert &c);
const ASN1_TIME *not_after(const Cert &c);

// ---------------------------------------------------------------------------------------
// Stores.

enum class Location { current_user, local_machine };

// The folder of the store: see the top of this file. The name is one of "MY", "CA",
// "ROOT" or any other plain name (no '/', not "." or "..").
std::string store_folder(Location where, const std::string &name);

struct StoreEntry {
    Cert cert;
    std::string file;            // the file it was read from
    bool has_private_key = false;
    std::string friendly_name;   // PKCS #12 friendlyName, or empty
    enum class KeyKind { none, pkcs12, pkcs8 } key_kind = KeyKind::none;
    std::string key_file;        // the .p12/.pfx or the .key file
};

struct Store {
    std::string name;      // "MY", "CA", "ROOT", ...
    Location where = Location::current_user;
    std::string folder;
    bool read_only = false;
    std::vector<StoreEntry> certs;
    std::vector<Crl> crls;
    // Phrases for the debug log: files skipped and why.
    std::vector<std::string> notes;
};

// Reads the store's folder. An absent folder is Status::not_found (the store does not
// exist), and so is a store whose folder, or any folder between it and the application-
// data folder (the Windows directory for the machine's stores), other users can write or
// belongs to another user (neither root), or is a symbolic link below that place; create
// makes the current user's folder (0700) when it is absent. Files that do not decode are
// skipped with a note.
Status open_store(Location where, const std::string &name, bool create, Store &out, Error *err);
// What open_store of the store would read, as a text that changes with any change of it:
// the store's folder, every folder from the place down to it and every entry of the
// folder (and what a symbolic link there names), each by device, inode, type and mode,
// owner, size and its times of modification and change. Two equal stamps mean the store
// reads the same. A time so recent that another change within the same tick of the file
// system's clock could leave it unchanged sets *settled to false (left alone otherwise):
// such a stamp proves nothing for the next reading.
std::string store_stamp(Location where, const std::string &name, bool *settled);
// The stamp of several stores at once, equal when each store's stamp is: a path that
// several of them share (the place, the folders above their own) is asked once. A
// folder's entries are listed again only when the folder's own line of the stamp
// changed since its last listing (every entry made, removed or renamed changes it).
std::string stores_stamp(const std::vector<std::pair<Location, std::string>> &stores, bool *settled);
// The same from any folder (tests, a store given by path).
Status read_store_folder(const std::string &folder, Store &out, Error *err);

// Asked for a key's password: the text says which file (or certificate). Return false to
// cancel. The password buffer is wiped by the caller after use.
using PasswordPrompt = std::function<bool(const std::string &what, std::string &password)>;

// The private key of an entry that has one. The empty password is tried first, then the
// prompt is asked (no prompt, or a cancel: Status::aborted; a wrong password: asked again,
// at most three times, then Status::crypto). Key material and passwords are wiped after use.
Status load_private_key(const StoreEntry &entry, const PasswordPrompt &prompt, Key &out, Error *err);

// Writes a revocation list into the current user's "CA" folder (created 0700 when absent):
// atomically (a temporary file renamed), mode 0600, named after the issuer's hash. A list
// of the same issuer already there with a higher CRL number is kept (Status::stale); one
// with the same or a lower number is replaced. Machine stores are never written.
Status install_crl(const Crl &crl, Error *err);

// ---------------------------------------------------------------------------------------
// Revocation lists named by URL (CRL distribution points).

// The http and https URLs of the certificate's distribution points, in order.
std::vector<std::string> crl_distribution_urls(const Cert &c);
// What a server gave with a list to be asked later whether the list changed (its HTTP
// validators), and whether it said the list is unchanged.
struct CrlValidators {
    std::string etag;          // ETag, as given
    std::string last_modified; // Last-Modified, kept only when the answer's Date is a second
                               // or more later: a change within that second would carry
                               // the same time
    bool unchanged = false;    // the answer was 304: the list is the one asked about
};
// Downloads a list: http or https only (TLS verified against the system's roots), at most
// max_bytes (1 MiB by default) and timeout_ms milliseconds in all (connecting included);
// DER or PEM. With `validators`, those
// it holds make the request conditional (If-None-Match, If-Modified-Since): a list unchanged
// since is answered Status::ok with validators->unchanged and `out` untouched; a list sent
// gives its new validators.
Status fetch_crl(const std::string &url, Crl &out, Error *err, size_t max_bytes = 1u << 20, long timeout_ms = 15000,
                 CrlValidators *validators = nullptr);
// The policy every libcurl transfer of the system keeps (curl is a CURL easy handle):
// http and https only; redirects followed up to max_redirects, to http or https only and
// never from https to http; TLS peers and host names verified; no signals. The trust store
// is the system's, or the file and folder that SSL_CERT_FILE and SSL_CERT_DIR name.
void apply_curl_policy(void *curl, const std::string &url, long max_redirects);

// ---------------------------------------------------------------------------------------
// Digests.

// An EVP digest by the framework's name ("SHA256", "sha-256", "SHA1", "MD5", ...), or null.
const EVP_MD *digest_by_name(const std::string &name);

// MD2 (RFC 1319), which libcrypto 3 no longer offers.
class Md2 {
  public:
    Md2() { reset(); }
    void reset();
    void update(const void *data, size_t n);
    // Ends the digest: 16 bytes. The object must be reset before reuse.
    void finish(uint8_t out[16]);

  private:
    void block(const uint8_t *b);
    uint8_t state_[48];
    uint8_t checksum_[16];
    uint8_t buf_[16];
    size_t used_ = 0;
};

// ---------------------------------------------------------------------------------------
// Detached PKCS #7 / CMS SignedData, streamed.

// Signs data in pieces: CMS_sign (DETACHED | BINARY | NOATTR | PARTIAL), issuer and serial
// as the signer's identifier, then CMS_dataInit / CMS_dataFinal around the data.
class CmsSigner {
  public:
    CmsSigner() = default;
    ~CmsSigner();
    CmsSigner(const CmsSigner &) = delete;
    CmsSigner &operator=(const CmsSigner &) = delete;
    // extra: certificates put in the blob besides the signer's (its chain), in order.
    Status start(const Cert &signer, const Key &key, const std::vector<Cert> &extra, const EVP_MD *md, Error *err);
    Status update(const void *data, size_t n, Error *err);
    // The DER of the ContentInfo.
    Status finish(std::vector<uint8_t> &blob, Error *err);

  private:
    CMS_ContentInfo *cms_ = nullptr;
    BIO *chain_ = nullptr;
};

// Verifies a detached blob against data given in pieces: CMS_dataInit over a null sink,
// then CMS_SignerInfo_verify_content (and the signature over the signed attributes when
// the blob has them).
class CmsVerifier {
  public:
    CmsVerifier() = default;
    ~CmsVerifier();
    CmsVerifier(const CmsVerifier &) = delete;
    CmsVerifier &operator=(const CmsVerifier &) = delete;
    // Reads the blob (DER, or PEM "-----BEGIN PKCS7/CMS-----"), finds the signer's
    // certificate among the blob's certificates and the extra ones.
    Status start(const uint8_t *blob, size_t n, const std::vector<Cert> &extra, Error *err);
    Status update(const void *data, size_t n, Error *err);
    // matches: the signature value fits the data. Status is not ok only when verification
    // could not be carried out at all.
    Status finish(bool &matches, Error *err);

    // Known after start.
    const Cert &signer() const { return signer_; }
    const std::vector<Cert> &certs() const { return certs_; }
    // Digest algorithm of the signer ("sha256", "sha1", "md5", "md2", ...), and the
    // signature algorithm's OID text.
    const std::string &digest_name() const { return digest_name_; }
    const std::string &digest_oid() const { return digest_oid_; }
    const std::string &signature_oid() const { return signature_oid_; }
    bool has_signed_attributes() const { return signed_attrs_; }

  private:
    CMS_ContentInfo *cms_ = nullptr;
    BIO *chain_ = nullptr;
    Cert signer_;
    std::vector<Cert> certs_;
    std::string digest_name_, digest_oid_, signature_oid_;
    bool signed_attrs_ = false;
    Md2 md2_;          // MD2 blobs: the digest is computed here
    bool md2_used_ = false;
};

// Wipes a buffer so that the compiler keeps the stores.
void wipe(void *p, size_t n);
inline void wipe(std::string &s) {
    wipe(s.data(), s.size());
    s.clear();
}

} // namespace tb::x509
