// The certificate stores as folders (see certstore.h).
#include "store/certstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/places.h"
#include "tamberly/debuglog.h"

namespace tb::winseal {
namespace {

// Turns folders of certificate, key and revocation-list files into reference-counted lists, and
// writes new revocation lists back. read_store_folder does the central work: it picks a decoder
// for each file by name ending and content, and the results pass through add_cert and add_crl,
// which drop repeats by comparing encodings. A listing notes only which file holds a key;
// load_private_key opens that file again when the key is needed. Nothing is cached, so each
// opening of the stores reads the folders anew. The password source is the only state shared
// between calls, and the mutex guards it.
std::mutex g_passwordLock;
// Empty until set_password_source is called, which load_private_key treats like a user who
// cancelled.
PasswordSource g_passwordSource;

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Only the letters of `s` are folded to lower case, so `suffix` must be given in lower case:
// "A.PFX" matches ".pfx", but nothing matches ".PFX".
bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// An empty file succeeds with an empty string. The 64 MiB limit also keeps the sizes within the
// int and long that the OpenSSL calls take. After a failure *out may hold part of the file.
bool read_file(const std::string &path, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        if (out->size() > (64u << 20)) { // no store file is this large
            std::fclose(f);
            return false;
        }
    }
    std::fclose(f);
    return true;
}

// OPENSSL_cleanse is used because a plain memset of memory about to be released may be optimised
// away.
void wipe(std::string *s) {
    if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
    s->clear();
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it must go back through
// OPENSSL_free. An empty result means failure, and add_cert drops such a certificate.
std::string der_of(X509 *x) {
    unsigned char *p = nullptr;
    int n = i2d_X509(x, &p);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char *>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    return out;
}

std::string crl_der_of(X509_CRL *c) {
    unsigned char *p = nullptr;
    int n = i2d_X509_CRL(c, &p);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char *>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    return out;
}

// A key file is used only when its owner alone may read it.
bool private_file(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Any permission bit for group or others refuses the file: 0640 leaves 040 and fails, 0600
    // leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        ActualOnDebugStringf("winseal: key file %s is readable by others; ignored", path.c_str());
        return false;
    }
    return true;
}

// Takes over the caller's reference to `owned`; the context's destructor releases it, so the
// caller must not free it.
std::shared_ptr<CertCtx> make_ctx(X509 *owned, const char *store) {
    auto c = std::make_shared<CertCtx>();
    c->x509 = owned;
    c->der = der_of(owned);
    c->store = store ? store : "";
    return c;
}

// Replacing a repeat in place keeps its position in the list. A context that is not kept frees its
// certificate when its last reference goes.
void add_cert(StoreContent *out, std::shared_ptr<CertCtx> c) {
    if (c->der.empty()) return;
    for (Cert &have : out->certs)
        if (have->der == c->der) {
            // The same certificate twice: the copy with a key wins.
            if (!have->has_key() && c->has_key()) have = c;
            return;
        }
    out->certs.push_back(std::move(c));
}

void add_crl(StoreContent *out, X509_CRL *owned) {
    auto c = std::make_shared<Crl>();
    // Ownership passes to the context before the comparison, so a repeated list is freed by the
    // early return.
    c->crl = owned;
    c->der = crl_der_of(owned);
    for (const CrlRef &have : out->crls)
        if (have->der == c->der) return;
    out->crls.push_back(std::move(c));
}

// PEM certificates and revocation lists anywhere in the text.
void read_pem(const std::string &bytes, const char *store, StoreContent *out) {
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return;
    // The callback answers with an empty password; without one OpenSSL's default would prompt on
    // the terminal.
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, [](char *, int, int, void *) { return 0; },
                                                        nullptr);
    ERR_clear_error();
    if (!infos) return;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509) {
            add_cert(out, make_ctx(info->x509, store));
            // The context owns the certificate now. Left in place, the pointer would be freed a
            // second time by sk_X509_INFO_pop_free; the same holds for the revocation list below.
            info->x509 = nullptr;
        }
        if (info->crl) {
            add_crl(out, info->crl);
            info->crl = nullptr;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

// The friendly name of a PKCS #12 file's certificate, UTF-8.
std::string friendly_of(X509 *x) {
    int n = 0;
    // The alias points into the certificate, so it is copied while the certificate is alive.
    unsigned char *alias = X509_alias_get0(x, &n);
    return alias && n > 0 ? std::string(reinterpret_cast<char *>(alias), static_cast<size_t>(n)) : std::string();
}

// A PKCS #12 file: its certificates; the one matching the key "has a private key". Only
// files readable with the empty password are listed (a protected file's certificates are
// unknown until the user gives its password, which a listing does not ask).
void read_pkcs12(const std::string &path, const std::string &bytes, const char *store, bool keys,
                 StoreContent *out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) {
        ERR_clear_error();
        return;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    // PKCS #12 derives different keys from an empty password and from an absent one, so both forms
    // are tried before the file counts as protected.
    if (PKCS12_parse(p12, "", &key, &cert, &ca) != 1 && PKCS12_parse(p12, nullptr, &key, &cert, &ca) != 1) {
        ActualOnDebugStringf("winseal: %s needs a password; not listed", path.c_str());
        ERR_clear_error();
        PKCS12_free(p12);
        return;
    }
    PKCS12_free(p12);
    // With `keys` unset the test stops at once, so the permissions are not examined and no message
    // is logged. The key itself is freed next, as the listing needs only to know that it exists.
    bool usable = keys && key && cert && private_file(path);
    EVP_PKEY_free(key);
    if (cert) {
        std::string friendly = friendly_of(cert);
        auto c = make_ctx(cert, store);
        c->friendlyName = friendly;
        if (usable) {
            c->keyKind = KeyKind::Pkcs12;
            c->keyFile = path;
        }
        add_cert(out, std::move(c));
    }
    if (ca) {
        while (sk_X509_num(ca) > 0) add_cert(out, make_ctx(sk_X509_shift(ca), store));
        // The loop has moved each certificate into a context of its own, in the file's order, so
        // only the empty stack is left to free.
        sk_X509_free(ca);
    }
}

// Whether the PKCS #8 key file belongs to the certificate: its public key is the
// certificate's. Unencrypted keys are compared at once; an encrypted one is assumed to
// belong until signing reads it (its public half is not readable without the password).
bool key_matches(const std::string &keyFile, X509 *cert) {
    std::string bytes;
    if (!read_file(keyFile, &bytes)) return false;
    if (bytes.find("ENCRYPTED PRIVATE KEY") != std::string::npos) {
        wipe(&bytes);
        return true;
    }
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char *, int, int, void *) { return 0; },
                                                  nullptr)
                        : nullptr;
    // The BIO reads straight from this memory without copying it, so the wipe has to wait until
    // the key is parsed.
    wipe(&bytes);
    ERR_clear_error();
    if (!key) return false;
    bool same = X509_check_private_key(cert, key) == 1;
    EVP_PKEY_free(key);
    // OpenSSL keeps its errors in a queue per thread. A mismatch is an ordinary answer here and
    // must not surface as the error of some later call.
    ERR_clear_error();
    return same;
}

std::string stem_of(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/cert" comes back whole, while
    // "/a/x.y.pem" gives "/a/x.y".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// Returns the number of bytes copied, without a terminator, as OpenSSL expects. What does not fit
// in `size` is cut off, and -1 reports that there is no password.
int password_cb(char *buf, int size, int, void *user) {
    auto *pw = static_cast<const std::string *>(user);
    if (!pw || size <= 0) return -1;
    int n = static_cast<int>(std::min(pw->size(), static_cast<size_t>(size)));
    std::memcpy(buf, pw->data(), static_cast<size_t>(n));
    return n;
}

// Makes one attempt with one password and leaves the asking to load_private_key. The caller owns
// the key returned. The const_cast only fits the callback's void pointer; password_cb does not
// write through it.
EVP_PKEY *key_with_password(const CertCtx &cert, const std::string &bytes, const std::string &password) {
    if (cert.keyKind == KeyKind::Pkcs8) {
        Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (!bio) return nullptr;
        EVP_PKEY *key =
            PEM_read_bio_PrivateKey(bio.get(), nullptr, &password_cb, const_cast<std::string *>(&password));
        ERR_clear_error();
        return key;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) return nullptr;
    EVP_PKEY *key = nullptr;
    X509 *c = nullptr;
    STACK_OF(X509) *ca = nullptr;
    int ok = PKCS12_parse(p12, password.c_str(), &key, &c, &ca);
    // The same two forms of "no password" as in read_pkcs12; otherwise a file listed there could
    // fail to open here.
    if (ok != 1 && password.empty()) ok = PKCS12_parse(p12, nullptr, &key, &c, &ca);
    PKCS12_free(p12);
    // PKCS12_parse hands out the certificate and its chain as well, and only the key is wanted.
    // Both calls accept null.
    X509_free(c);
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    return ok == 1 ? key : nullptr;
}

} // namespace

// The label is both the folder's name on disk and the mark put on certificates, so changing one
// here would lose the existing folders.
const char *store_label(StoreName name) {
    switch (name) {
    case StoreName::My:
        return "MY";
    case StoreName::Ca:
        return "CA";
    default:
        return "ROOT";
    }
}

std::string user_store_dir(StoreName name, bool create) {
    std::string base = tb::platform::app_data_dir();
    std::string tamberly = base + "/tamberly";
    std::string certs = tamberly + "/certificates";
    std::string dir = certs + "/" + store_label(name);
    // mkdir makes one level at a time, so the parents come first. Results are not examined: an
    // existing folder is the usual case, and a missing one shows when a file is opened in it.
    if (create) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir(tamberly.c_str(), 0700);
        ::mkdir(certs.c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

std::string machine_store_dir(StoreName name) {
    return tb::platform::windows_dir() + "/certificates/" + store_label(name);
}

Cert cert_of(X509 *x509, const std::string &store) {
    // make_ctx consumes a reference, so one is added first and the caller keeps its own.
    if (!x509 || X509_up_ref(x509) != 1) return nullptr;
    return make_ctx(x509, store.c_str());
}

StoreContent read_store_folder(const std::string &dir, const char *store, bool keys) {
    StoreContent out;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d)) {
        // Passes over "." and ".." and hidden files as well.
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir gives no fixed order. Sorting makes the result repeatable, including which of two
    // equal certificates is kept.
    std::sort(names.begin(), names.end()); // bytewise
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        struct stat st {};
        // stat follows links, so a link to a regular file is read, while subfolders are skipped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (ends_with(name, ".key")) continue; // keys are found from their certificates
        std::string bytes;
        if (!read_file(path, &bytes)) continue;
        // PKCS #12 files go by their ending alone and are handled before the search for PEM text.
        if (ends_with(name, ".p12") || ends_with(name, ".pfx")) {
            read_pkcs12(path, bytes, store, keys, &out);
            // These bytes may contain a private key, so they are cleared before the string is
            // released.
            OPENSSL_cleanse(&bytes[0], bytes.size());
            continue;
        }
        if (bytes.find("-----BEGIN ") != std::string::npos) {
            // The count shows whether this file added exactly one certificate. From 4 to 5 the key
            // may be attached to the last one; a chain of three gives 7 and a repeat leaves 4, and
            // in both cases no key is looked for.
            size_t before = out.certs.size();
            read_pem(bytes, store, &out);
            // A PEM certificate with a PKCS #8 key of the same stem.
            std::string keyFile = stem_of(path) + ".key";
            if (keys && out.certs.size() == before + 1 && ::access(keyFile.c_str(), R_OK) == 0 &&
                private_file(keyFile) && key_matches(keyFile, out.certs.back()->x509)) {
                // The cast is valid because make_ctx created the object non-const, and it has not
                // left this function yet.
                auto c = std::const_pointer_cast<CertCtx>(out.certs.back());
                c->keyKind = KeyKind::Pkcs8;
                c->keyFile = keyFile;
            }
            continue;
        }
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        if (ends_with(name, ".crl")) {
            if (X509_CRL *c = d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size()))) add_crl(&out, c);
        } else if (ends_with(name, ".cer") || ends_with(name, ".crt") || ends_with(name, ".der")) {
            if (X509 *x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) add_cert(&out, make_ctx(x, store));
        }
        // A file that does not decode is simply left out, so its errors are dropped before the
        // next file.
        ERR_clear_error();
    }
    return out;
}

// The first copy wins. A certificate found both in the message and in a store is returned as the
// message's context, without the label and key details of the store's.
std::vector<Cert> StoreList::search() const {
    std::vector<Cert> out;
    for (const auto *group : {&message, &my, &ca, &root})
        for (const Cert &c : *group) {
            bool seen = false;
            for (const Cert &h : out)
                if (h->der == c->der) {
                    seen = true;
                    break;
                }
            if (!seen) out.push_back(c);
        }
    return out;
}

std::vector<Cert> system_store(StoreName name) {
    StoreContent user = read_store_folder(user_store_dir(name), store_label(name), true);
    // The machine's folder is read only for this process: its keys are not used.
    StoreContent machine = read_store_folder(machine_store_dir(name), store_label(name), false);
    for (Cert &c : machine.certs) {
        bool seen = false;
        for (const Cert &h : user.certs)
            if (h->der == c->der) {
                seen = true;
                break;
            }
        // The user's copy is kept because it may carry a key, which the machine's never does here.
        if (!seen) user.certs.push_back(c);
    }
    return user.certs;
}

StoreListRef open_system_stores(const std::vector<Cert> &message) {
    auto list = std::make_shared<StoreList>();
    list->message = message;
    const StoreName names[] = {StoreName::My, StoreName::Ca, StoreName::Root};
    // Paired by index with `names` above, so both arrays must keep the same order.
    std::vector<Cert> *groups[] = {&list->my, &list->ca, &list->root};
    for (int i = 0; i < 3; ++i) {
        // False comes first, so the user's folder is read before the machine's and its copy of a
        // certificate is the one kept.
        for (bool machine : {false, true}) {
            std::string dir = machine ? machine_store_dir(names[i]) : user_store_dir(names[i]);
            StoreContent c = read_store_folder(dir, store_label(names[i]), !machine);
            for (Cert &cert : c.certs) {
                bool seen = false;
                for (const Cert &h : *groups[i])
                    if (h->der == cert->der) {
                        seen = true;
                        break;
                    }
                if (!seen) groups[i]->push_back(cert);
            }
            // Unlike certificates, revocation lists are not compared across folders, so the same
            // list may appear more than once. All three stores share this one vector.
            for (CrlRef &crl : c.crls) list->crls.push_back(crl);
        }
    }
    return list;
}

// Replaces the source for the whole process; an empty one goes back to asking nobody.
void set_password_source(PasswordSource source) {
    std::lock_guard<std::mutex> hold(g_passwordLock);
    g_passwordSource = std::move(source);
}

EVP_PKEY *load_private_key(const CertCtx &cert, bool *cancelled) {
    if (cancelled) *cancelled = false;
    // The permissions are checked again because the file may have changed since the store was
    // listed.
    if (!cert.has_key() || !private_file(cert.keyFile)) return nullptr;
    std::string bytes;
    if (!read_file(cert.keyFile, &bytes)) return nullptr;
    std::string password;
    EVP_PKEY *key = key_with_password(cert, bytes, password);
    if (!key) {
        PasswordSource source;
        {
            std::lock_guard<std::mutex> hold(g_passwordLock);
            // The source is copied so that the lock is not held while the user is asked. Other
            // threads are not blocked, and a source that calls set_password_source does not
            // deadlock.
            source = g_passwordSource;
        }
        if (!source || !source(cert.keyFile, &password)) {
            if (cancelled) *cancelled = true;
        } else {
            key = key_with_password(cert, bytes, password);
            if (!key && cancelled) *cancelled = true; // a wrong password ends like a cancel
        }
    }
    wipe(&password);
    wipe(&bytes);
    // For an encrypted PKCS #8 key this is the first real comparison, as key_matches only assumed
    // that it belongs. Without it, signatures could be made that the certificate does not verify.
    if (key && X509_check_private_key(cert.x509, key) != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    ERR_clear_error();
    return key;
}

long crl_number(const X509_CRL *crl) {
    int crit = 0;
    // The extension comes back as a new object that must be freed, or as null when it is absent or
    // cannot be decoded.
    auto *n = static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &crit, nullptr));
    if (!n) return -1;
    long v = ASN1_INTEGER_get(n);
    ASN1_INTEGER_free(n);
    return v;
}

int install_crl(const uint8_t *bytes, size_t length, std::string *why) {
    // The upper limit is the one read_file applies, so a list too large to be read back is not
    // stored. It also keeps the length within an int for the BIO.
    if (!bytes || length == 0 || length > (64u << 20)) {
        if (why) *why = "no revocation list";
        return -1;
    }
    // d2i_X509_CRL may advance the pointer it is given, so it gets a copy and `bytes` still marks
    // the start for the PEM attempt.
    const unsigned char *p = bytes;
    X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(length));
    if (!crl) {
        Bio bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
        crl = bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    }
    ERR_clear_error();
    if (!crl) {
        if (why) *why = "no revocation list";
        return -1;
    }
    // Frees the list on each of the returns below.
    std::unique_ptr<X509_CRL, void (*)(X509_CRL *)> hold(crl, &X509_CRL_free);
    std::string dir = user_store_dir(StoreName::Ca, true);
    char name[64];
    // The hash is padded to eight hexadecimal digits, so 1a2b gives "00001a2b.crl". A newer list
    // of the same issuer gets the same name and replaces the older one.
    std::snprintf(name, sizeof name, "%08lx.crl", X509_NAME_hash_ex(X509_CRL_get_issuer(crl), nullptr, nullptr,
                                                                    nullptr));
    std::string path = dir + "/" + name;
    long number = crl_number(crl);
    // Never over a list of the same issuer with a higher or equal number.
    StoreContent have = read_store_folder(dir, "CA", false);
    // The whole folder is searched by issuer, since a list may lie there under another file name.
    // With number 7 stored, a new 7 or 6 is dropped and an 8 goes on; two lists without a number
    // compare as -1 and -1, so the stored one stays.
    for (const CrlRef &c : have.crls)
        if (X509_NAME_cmp(X509_CRL_get_issuer(c->crl), X509_CRL_get_issuer(crl)) == 0 && crl_number(c->crl) >= number)
            return 0;
    std::string der = crl_der_of(crl);
    // The temporary file lies in the same folder because rename is atomic only within one file
    // system. The process id keeps two processes off the same file, and the name no longer ends in
    // ".crl", so a leftover is not decoded as DER.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return -1;
    }
    size_t done = 0;
    while (done < der.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
        // call is simply repeated.
        ssize_t n = ::write(fd, der.data() + done, der.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            if (why) *why = "write failed";
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for a half-written list. Readers see either the old file or the whole new one.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        if (why) *why = "write failed";
        return -1;
    }
    return 0;
}

} // namespace tb::winseal
