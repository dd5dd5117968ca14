// Certificate stores as folders: reading their files by content, the private keys of
// their certificates, and the revocation lists installed into the user's "CA" folder.
#include "platform/x509/x509.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "platform/ascii.h"
#include "platform/places.h"

namespace tb::x509 {

namespace {

constexpr size_t kMaxStoreFile = 4u << 20; // a larger file is no certificate file
constexpr int kPasswordTries = 3;

bool fail(Error *err, Status s, const std::string &text, int sys = 0) {
    if (err) {
        err->status = s;
        err->sys = sys;
        err->text = text;
    }
    return false;
}

std::string crypto_reason() {
    unsigned long e = ERR_peek_last_error();
    char buf[256];
    if (!e)
        return "libcrypto refused";
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

std::string lower_ext(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    return platform::lowered(name.substr(dot));
}

std::string stem(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

bool plain_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reads a whole regular file of bounded size (no following of a final symbolic link into
// a device or fifo: the opened file's own type is checked).
bool read_file(const std::string &path, std::string &out, struct stat &st, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxStoreFile) {
        ::close(fd);
        why = "too large";
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

// A key file that the group or others can read is not used.
bool key_file_private(const struct stat &st) { return (st.st_mode & 077) == 0; }

int no_password(char *, int, int, void *) { return -1; }

// The bag attribute localKeyID as bytes, or empty.
std::string local_key_id(const PKCS12_SAFEBAG *bag) {
    const ASN1_TYPE *t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (!t || t->type != V_ASN1_OCTET_STRING)
        return {};
    return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(t->value.octet_string)),
                       static_cast<size_t>(ASN1_STRING_length(t->value.octet_string)));
}

std::string friendly_name(const PKCS12_SAFEBAG *bag) {
    char *n = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag));
    if (!n)
        return {};
    std::string s(n);
    OPENSSL_free(n);
    return s;
}

// Lists a PKCS #12 file's certificates without its password where the file allows it
// (certificates in plain or empty-password safes); keys are only noted, never decrypted.
void read_pkcs12(const std::string &path, const std::string &bytes, bool key_usable, Store &out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) {
        ERR_clear_error();
        out.notes.push_back(path + ": not a PKCS #12 file");
        return;
    }
    STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
    struct Found {
        Cert cert;
        std::string id, name;
    };
    std::vector<Found> certs;
    std::vector<std::string> key_ids;
    bool sealed = false;
    for (int i = 0; safes && i < sk_PKCS7_num(safes); ++i) {
        PKCS7 *p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(p7);
        } else if (nid == NID_pkcs7_encrypted) {
            bags = PKCS12_unpack_p7encdata(p7, "", 0);
            if (!bags)
                bags = PKCS12_unpack_p7encdata(p7, nullptr, 0);
        }
        ERR_clear_error();
        if (!bags) {
            sealed = true;
            continue;
        }
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, j);
            int bn = PKCS12_SAFEBAG_get_nid(bag);
            if (bn == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                X509 *x = PKCS12_SAFEBAG_get1_cert(bag);
                if (x)
                    certs.push_back({Cert(x), local_key_id(bag), friendly_name(bag)});
            } else if (bn == NID_pkcs8ShroudedKeyBag || bn == NID_keyBag) {
                key_ids.push_back(local_key_id(bag));
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    ERR_clear_error();
    if (sealed)
        out.notes.push_back(path + ": part of the file needs a password to be listed");
    if (!key_ids.empty() && !key_usable)
        out.notes.push_back(path + ": the key is readable by others and is not used");
    for (Found &f : certs) {
        StoreEntry e;
        e.cert = f.cert;
        e.file = path;
        e.friendly_name = f.name;
        bool keyed = false;
        for (const std::string &id : key_ids)
            if ((!id.empty() && id == f.id) || (id.empty() && f.id.empty() && certs.size() == 1))
                keyed = true;
        if (keyed && key_usable) {
            e.has_private_key = true;
            e.key_kind = StoreEntry::KeyKind::pkcs12;
            e.key_file = path;
        }
        out.certs.push_back(std::move(e));
    }
}

void read_pem(const std::string &path, const std::string &bytes, Store &out) {
    BIO *b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (!b)
        return;
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(b, nullptr, no_password, nullptr);
    BIO_free(b);
    ERR_clear_error();
    if (!infos) {
        out.notes.push_back(path + ": no certificate or revocation list");
        return;
    }
    std::vector<StoreEntry> found;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509) {
            X509_up_ref(info->x509);
            StoreEntry e;
            e.cert = Cert(info->x509);
            e.file = path;
            found.push_back(std::move(e));
        }
        if (info->crl) {
            X509_CRL_up_ref(info->crl);
            out.crls.push_back(Crl(info->crl));
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // A key file of the same stem: the first certificate of the file that the key fits is
    // the one with the key. The key is encrypted, so whether it fits is only known when it
    // is loaded: the first certificate is taken.
    if (!found.empty()) {
        std::string key = stem(path) + ".key";
        struct stat st {};
        if (::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (key_file_private(st)) {
                found[0].has_private_key = true;
                found[0].key_kind = StoreEntry::KeyKind::pkcs8;
                found[0].key_file = key;
            } else {
                out.notes.push_back(key + ": the key is readable by others and is not used");
            }
        }
    }
    for (StoreEntry &e : found)
        out.certs.push_back(std::move(e));
}

// Whether every folder from the place (the application-data folder or the Windows
// directory) down to the store's folder is one that no other user can change: each is
// trusted (platform::trusted_place) and none below the place is a symbolic link, which
// could lead anywhere. Otherwise someone who can write one of them could put another
// folder of certificates, roots above all, in the store's place. A folder that is absent
// is left to the reading (the store does not exist). False with the phrase.
bool trusted_chain(const std::string &top, const std::string &folder, std::string &why) {
    if (folder.compare(0, top.size(), top) != 0 || (folder.size() > top.size() && folder[top.size()] != '/')) {
        why = folder + ": not below " + top;
        return false;
    }
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return true;
    std::string path = top;
    size_t at = top.size();
    for (;;) {
        struct stat st {};
        std::string untrusted;
        if (::fstat(dir, &st) != 0 || !platform::trusted_place(st, &untrusted)) {
            ::close(dir);
            why = path + ": not used: " + (untrusted.empty() ? "it cannot be examined" : untrusted);
            return false;
        }
        if (at >= folder.size())
            break;
        size_t next = folder.find('/', at + 1);
        std::string part = folder.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? folder.size() : next;
        path = folder.substr(0, at);
        if (part.empty())
            continue;
        int sub = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(dir);
        if (sub < 0) {
            struct stat lst {};
            if (e == ENOENT)
                return true;
            if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                why = path + ": not used: it is a symbolic link";
                return false;
            }
            return true; // not a folder: the reading says so
        }
        dir = sub;
    }
    ::close(dir);
    return true;
}

} // namespace

std::string store_folder(Location where, const std::string &name) {
    if (!plain_name(name))
        return {};
    if (where == Location::current_user)
        return platform::app_data_dir() + "/tamberly/certificates/" + name;
    return platform::windows_dir() + "/certificates/" + name;
}

Status read_store_folder(const std::string &folder, Store &out, Error *err) {
    out.folder = folder;
    out.certs.clear();
    out.crls.clear();
    out.notes.clear();
    // A folder that other users can write (or that belongs to one) could be given
    // certificates, roots above all, by someone else: it is not used.
    struct stat fst {};
    std::string untrusted;
    if (::stat(folder.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode) && !platform::trusted_place(fst, &untrusted)) {
        fail(err, Status::not_found, folder + ": not used: " + untrusted);
        return Status::not_found;
    }
    DIR *d = ::opendir(folder.c_str());
    if (!d) {
        int e = errno;
        fail(err, e == ENOENT || e == ENOTDIR ? Status::not_found : Status::os_error, folder + ": " + std::strerror(e), e);
        return e == ENOENT || e == ENOTDIR ? Status::not_found : Status::os_error;
    }
    std::vector<std::string> names;
    while (dirent *de = ::readdir(d)) {
        std::string n = de->d_name;
        if (n.empty() || n[0] == '.')
            continue;
        names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end()); // bytewise
    for (const std::string &n : names) {
        std::string path = folder + "/" + n;
        std::string ext = lower_ext(n);
        if (ext == ".key")
            continue; // keys are read when they are used
        std::string bytes, why;
        struct stat st {};
        if (!read_file(path, bytes, st, why)) {
            out.notes.push_back(path + ": " + why);
            continue;
        }
        if (ext == ".p12" || ext == ".pfx") {
            read_pkcs12(path, bytes, key_file_private(st), out);
        } else if (bytes.find("-----BEGIN ") != std::string::npos) {
            read_pem(path, bytes, out);
        } else {
            const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
            if (Cert c = Cert::from_der(p, bytes.size())) {
                StoreEntry e;
                e.cert = c;
                e.file = path;
                out.certs.push_back(std::move(e));
            } else if (Crl l = Crl::from_der(p, bytes.size())) {
                out.crls.push_back(l);
            } else {
                out.notes.push_back(path + ": no certificate or revocation list");
            }
        }
        wipe(bytes);
    }
    return Status::ok;
}

Status open_store(Location where, const std::string &name, bool create, Store &out, Error *err) {
    std::string folder = store_folder(where, name);
    if (folder.empty()) {
        fail(err, Status::invalid, "not a store name: " + name);
        return Status::invalid;
    }
    out.name = name;
    out.where = where;
    out.read_only = where == Location::local_machine;
    if (create && where == Location::current_user) {
        // Make the folder and its parents, private to the user.
        std::string path;
        size_t pos = 0;
        while (pos != std::string::npos) {
            pos = folder.find('/', pos + 1);
            path = folder.substr(0, pos);
            if (path.empty())
                continue;
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                int e = errno;
                fail(err, Status::os_error, path + ": " + std::strerror(e), e);
                return Status::os_error;
            }
        }
    }
    std::string why;
    const std::string top = where == Location::current_user ? platform::app_data_dir() : platform::windows_dir();
    if (!trusted_chain(top, folder, why)) {
        out.folder = folder;
        out.certs.clear();
        out.crls.clear();
        out.notes.clear();
        fail(err, Status::not_found, why);
        return Status::not_found;
    }
    Status s = read_store_folder(folder, out, err);
    out.name = name;
    out.where = where;
    out.read_only = where == Location::local_machine;
    return s;
}

namespace {

// Whether the time lies less than two seconds before `now` (or after it).
bool recent(const struct timespec &t, const struct timespec &now) {
    const time_t edge = now.tv_sec - 2;
    return t.tv_sec > edge || (t.tv_sec == edge && t.tv_nsec > now.tv_nsec);
}

// What a stamp found of one path: 0 or lstat's errno, and the type when it exists.
struct PathFacts {
    int error = 0;
    mode_t mode = 0;
};

// One stamp being taken: its time, and the paths it has stamped already (several stores
// share the place and the folders above their own), each path written into the stamp
// once only.
struct StampPass {
    struct timespec now {};
    bool *settled = nullptr;
    std::unordered_map<std::string, PathFacts> seen;
};

// One path of a stamp: what lstat (and, for a symbolic link, stat) says of it, or the
// error; a time within the last two seconds unsettles the stamp. `recent` (optional)
// tells whether that was so for this path.
PathFacts stamp_path(StampPass &pass, const std::string &path, std::string &out, bool *recentOut = nullptr) {
    bool recentHere = false;
    auto one = [&](int r, const struct stat &st) {
        char buf[224];
        if (r != 0) {
            std::snprintf(buf, sizeof buf, "!%d;", errno);
        } else {
            std::snprintf(buf, sizeof buf, "%" PRIx64 ":%" PRIx64 ":%o:%u:%u:%" PRId64 ":%" PRId64 ".%09ld:%" PRId64 ".%09ld;",
                          static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                          static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                          static_cast<unsigned>(st.st_gid), static_cast<int64_t>(st.st_size),
                          static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                          static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
            if (recent(st.st_mtim, pass.now) || recent(st.st_ctim, pass.now)) {
                *pass.settled = false;
                recentHere = true;
            }
        }
        out += buf;
    };
    out += path;
    out += '=';
    PathFacts facts;
    struct stat lst {};
    const int r = ::lstat(path.c_str(), &lst);
    facts.error = r == 0 ? 0 : errno;
    one(r, lst);
    if (r == 0) {
        facts.mode = lst.st_mode;
        if (S_ISLNK(lst.st_mode)) {
            struct stat st {};
            one(::stat(path.c_str(), &st), st);
        }
    }
    out += '\n';
    if (recentOut) *recentOut = recentHere;
    return facts;
}

// A path below one that does not exist: lstat would say ENOENT, as its line says without
// asking.
void stamp_missing(const std::string &path, std::string &out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "!%d;", ENOENT);
    out += path;
    out += '=';
    out += buf;
    out += '\n';
}

// The entries of the store folders as last listed, each with its folder's line in the
// stamp then: while a folder's line stays the same its entries are the same (every entry
// made, removed or renamed changes the folder's times), so its listing is read again only
// when the line changed. A listing is kept only when its folder's times were not recent:
// a change in the same tick of the clock could leave them equal.
struct Listing {
    std::string line;
    std::vector<std::string> names;
};
std::mutex g_listingsLock;
std::unordered_map<std::string, Listing> g_listings;

void stamp_store(StampPass &pass, Location where, const std::string &name, std::string &out) {
    const std::string folder = store_folder(where, name);
    if (folder.empty()) {
        out += "!" + name;
        return;
    }
    const std::string top = where == Location::current_user ? platform::app_data_dir() : platform::windows_dir();
    // The place itself (which the reading opens through a symbolic link too) and each
    // folder below it down to the store's; below a path that does not exist, nothing does.
    bool missing = false;
    auto step = [&](const std::string &path, bool isFolder) {
        auto it = pass.seen.find(path);
        if (it != pass.seen.end() && !isFolder) {
            missing = it->second.error == ENOENT;
            return it->second;
        }
        if (missing) {
            if (it == pass.seen.end()) {
                stamp_missing(path, out);
                pass.seen.emplace(path, PathFacts{ENOENT, 0});
            }
            return PathFacts{ENOENT, 0};
        }
        const size_t lineStart = out.size();
        bool recentHere = false;
        const PathFacts facts = stamp_path(pass, path, out, &recentHere);
        if (it == pass.seen.end()) pass.seen.emplace(path, facts);
        missing = facts.error == ENOENT;
        if (isFolder) {
            std::vector<std::string> names;
            const std::string line = out.substr(lineStart);
            bool listed = false;
            // The entries: none to list where the folder is neither a folder nor a link.
            if (facts.error == 0 && (S_ISDIR(facts.mode) || S_ISLNK(facts.mode))) {
                {
                    std::lock_guard<std::mutex> hold(g_listingsLock);
                    auto known = g_listings.find(folder);
                    if (known != g_listings.end() && known->second.line == line) {
                        names = known->second.names;
                        listed = true;
                    }
                }
                if (!listed) {
                    bool read = false;
                    if (DIR *d = ::opendir(folder.c_str())) {
                        read = true;
                        while (dirent *de = ::readdir(d)) {
                            std::string n = de->d_name;
                            if (n != "." && n != "..") names.push_back(std::move(n));
                        }
                        ::closedir(d);
                    }
                    std::sort(names.begin(), names.end());
                    std::lock_guard<std::mutex> hold(g_listingsLock);
                    if (read && !recentHere)
                        g_listings[folder] = Listing{line, names};
                    else
                        g_listings.erase(folder);
                }
            }
            for (const std::string &n : names) stamp_path(pass, folder + "/" + n, out);
        }
        return facts;
    };
    step(top, false);
    if (folder.compare(0, top.size(), top) == 0)
        for (size_t at = folder.find('/', top.size()); at != std::string::npos; at = folder.find('/', at + 1))
            if (at > top.size()) step(folder.substr(0, at), false);
    step(folder, true);
}

} // namespace

std::string store_stamp(Location where, const std::string &name, bool *settled) {
    return stores_stamp({{where, name}}, settled);
}

std::string stores_stamp(const std::vector<std::pair<Location, std::string>> &stores, bool *settled) {
    bool dummy = true;
    StampPass pass;
    pass.settled = settled ? settled : &dummy;
    ::clock_gettime(CLOCK_REALTIME, &pass.now);
    std::string out;
    for (const auto &[where, name] : stores) {
        stamp_store(pass, where, name, out);
        out += '|';
    }
    return out;
}

namespace {

struct PemPass {
    const std::string *password;
};

int pem_password(char *buf, int size, int, void *u) {
    const std::string &p = *static_cast<PemPass *>(u)->password;
    if (p.size() > static_cast<size_t>(size))
        return -1;
    std::memcpy(buf, p.data(), p.size());
    return static_cast<int>(p.size());
}

// Tries one password; the key, or null.
EVP_PKEY *try_pkcs8(const std::string &bytes, const std::string &password) {
    BIO *b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (!b)
        return nullptr;
    PemPass pp{&password};
    EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, pem_password, &pp);
    BIO_free(b);
    ERR_clear_error();
    return k;
}

EVP_PKEY *try_pkcs12(PKCS12 *p12, const std::string &password, bool empty, const Cert &want) {
    const char *pass = password.c_str();
    if (empty) {
        if (PKCS12_verify_mac(p12, "", 0))
            pass = "";
        else if (PKCS12_verify_mac(p12, nullptr, 0))
            pass = nullptr;
        else {
            ERR_clear_error();
            return nullptr;
        }
    } else if (!PKCS12_verify_mac(p12, pass, static_cast<int>(password.size()))) {
        ERR_clear_error();
        return nullptr;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (!PKCS12_parse(p12, pass, &key, &cert, &ca)) {
        ERR_clear_error();
        return nullptr;
    }
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    Key k(key);
    if (!k.matches(want))
        return nullptr;
    EVP_PKEY_up_ref(key);
    return key;
}

} // namespace

Status load_private_key(const StoreEntry &entry, const PasswordPrompt &prompt, Key &out, Error *err) {
    if (!entry.has_private_key || entry.key_file.empty()) {
        fail(err, Status::not_found, "the certificate has no private key");
        return Status::not_found;
    }
    std::string bytes, why;
    struct stat st {};
    if (!read_file(entry.key_file, bytes, st, why)) {
        fail(err, Status::os_error, entry.key_file + ": " + why, errno);
        return Status::os_error;
    }
    if (!key_file_private(st)) {
        wipe(bytes);
        fail(err, Status::not_found, entry.key_file + ": the key is readable by others and is not used");
        return Status::not_found;
    }
    PKCS12 *p12 = nullptr;
    if (entry.key_kind == StoreEntry::KeyKind::pkcs12) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
        if (!p12) {
            wipe(bytes);
            fail(err, Status::bad_data, entry.key_file + ": " + crypto_reason());
            return Status::bad_data;
        }
    }
    // try_pkcs8 hands out an owned key; the fit check takes a reference of its own.
    auto attempt_owned = [&](const std::string &password, bool empty) -> EVP_PKEY * {
        if (p12)
            return try_pkcs12(p12, password, empty, entry.cert);
        EVP_PKEY *k = try_pkcs8(bytes, password);
        if (!k)
            return nullptr;
        EVP_PKEY_up_ref(k);
        Key check(k);
        if (!check.matches(entry.cert)) {
            EVP_PKEY_free(k);
            return nullptr;
        }
        return k;
    };
    Status result = Status::ok;
    std::string password;
    EVP_PKEY *key = attempt_owned(password, true);
    int tries = 0;
    while (!key) {
        if (!prompt || tries >= kPasswordTries) {
            result = prompt ? Status::crypto : Status::aborted;
            break;
        }
        ++tries;
        password.clear();
        if (!prompt(entry.friendly_name.empty() ? entry.key_file : entry.friendly_name, password)) {
            result = Status::aborted;
            break;
        }
        key = attempt_owned(password, false);
        wipe(password);
    }
    wipe(password);
    wipe(bytes);
    PKCS12_free(p12);
    if (!key) {
        fail(err, result, result == Status::aborted ? "no password was given" : "the password does not open the key");
        return result;
    }
    out = Key(key);
    return Status::ok;
}

namespace {

// The CRL number as a comparable pair: (present, value bytes without sign).
bool crl_number(const Crl &c, std::vector<uint8_t> &num) {
    int crit = 0;
    auto *n = static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(c.get(), NID_crl_number, &crit, nullptr));
    if (!n)
        return false;
    BIGNUM *bn = ASN1_INTEGER_to_BN(n, nullptr);
    ASN1_INTEGER_free(n);
    if (!bn)
        return false;
    num.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, num.data());
    BN_free(bn);
    return true;
}

int compare_numbers(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::vector<uint8_t> idp_bytes(const Crl &c) {
    auto e = find_extension(extensions(c), "2.5.29.28");
    return e ? e->value : std::vector<uint8_t>{};
}

} // namespace

Status install_crl(const Crl &crl, Error *err) {
    if (!crl) {
        fail(err, Status::invalid, "no revocation list");
        return Status::invalid;
    }
    Store ca;
    Status s = open_store(Location::current_user, "CA", true, ca, err);
    if (s != Status::ok)
        return s;
    // A list of the same issuer and scope already there decides.
    std::vector<uint8_t> mine;
    bool numbered = crl_number(crl, mine);
    std::vector<uint8_t> scope = idp_bytes(crl);
    for (const Crl &old : ca.crls) {
        if (X509_NAME_cmp(old.issuer(), crl.issuer()) != 0 || idp_bytes(old) != scope)
            continue;
        std::vector<uint8_t> theirs;
        bool old_numbered = crl_number(old, theirs);
        bool newer;
        if (numbered && old_numbered)
            newer = compare_numbers(theirs, mine) > 0;
        else
            newer = ASN1_TIME_compare(X509_CRL_get0_lastUpdate(old.get()), X509_CRL_get0_lastUpdate(crl.get())) > 0;
        if (newer) {
            fail(err, Status::stale, "a newer revocation list of the issuer is installed");
            return Status::stale;
        }
    }
    // The file's name: the issuer's hash, and the scope's when the list is partitioned.
    char name[64];
    unsigned long h = X509_NAME_hash_ex(crl.issuer(), nullptr, nullptr, nullptr);
    if (scope.empty()) {
        std::snprintf(name, sizeof name, "%08lx.crl", h);
    } else {
        unsigned char md[20];
        unsigned int n = 0;
        EVP_Digest(scope.data(), scope.size(), md, &n, EVP_sha1(), nullptr);
        std::snprintf(name, sizeof name, "%08lx-%02x%02x%02x%02x.crl", h, md[0], md[1], md[2], md[3]);
    }
    std::vector<uint8_t> der = crl.der();
    std::string tmpl = ca.folder + "/.install-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        int e = errno;
        fail(err, Status::os_error, ca.folder + ": " + std::strerror(e), e);
        return Status::os_error;
    }
    ::fchmod(fd, 0600);
    size_t put = 0;
    bool ok = true;
    while (put < der.size()) {
        ssize_t n = ::write(fd, der.data() + put, der.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<size_t>(n);
    }
    int e = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    ::close(fd);
    std::string final_path = ca.folder + "/" + name;
    if (ok && ::rename(tmpl.c_str(), final_path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        fail(err, Status::os_error, final_path + ": " + std::strerror(e), e);
        return Status::os_error;
    }
    return Status::ok;
}

} // namespace tb::x509
