// Stored authorization.
#include "auth/auth_store.h"

#include <fcntl.h>
#include <keyutils.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/report.h"
#include "platform/places.h"

namespace tb::urlagent {

namespace {

enum : int32_t { kLocAddAuthEntry = 23493, kLocAdjustForAuth = 23494 };


// One record for the whole process, changed by the set_auth_ functions below and read again by
// each operation, so a change takes effect at the next call.
struct Settings {
    // True until auth_backend() has tried the keyring; after that the choice stands for the
    // process unless set_auth_backend() asks for a new probe.
    bool probe = true;
    AuthBackend backend = AuthBackend::file;
    // Empty means the system time. The file store alone reads it; timeouts of keyring keys run in
    // the kernel and do not follow a clock set here.
    std::function<int64_t()> clock;
    std::string folder;
    std::string ringName = "tamberly-urlagent-auth";
    // Seconds without use after which entries are dropped; 9000 is two and a half hours.
    int64_t idle = 9000;
};
Settings &settings() {
    static Settings s;
    return s;
}

int64_t now() { return settings().clock ? settings().clock() : static_cast<int64_t>(::time(nullptr)); }

std::string hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes lower-case digits only, which is what hex() writes. An odd length leaves *out untouched; a
// bad digit leaves the bytes decoded so far in it.
bool unhex(const std::string &h, std::string *out) {
    if (h.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        int v = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = h[i + j];
            // The first digit moves up four bits to make room for the second: "a7" gives 10, then
            // 160 + 7 = 167.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else return false;
        }
        out->push_back(static_cast<char>(v));
    }
    return true;
}

// Keeps the first `bytes` bytes of the digest, two digits for each; `bytes` must not exceed 32,
// the size of the digest.
std::string sha_hex(const std::string &text, size_t bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), d);
    return hex(d, bytes);
}

// The kernel makes a new id at each boot, so a stored id that differs marks entries from before a
// restart. The line end is cut because the file store keeps the id as one word on a line. An
// unreadable file gives an empty id.
std::string boot_id() {
    std::string id;
    if (FILE *f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) id = buf;
        std::fclose(f);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The names an entry is kept under: never the URL or the browser in the clear.
std::string browser_tag(const std::string &browser) { return sha_hex(browser, 8); }
std::string entry_name(AuthKind kind, const std::string &browser, const std::string &url) {
    const std::string base = url.substr(0, url.find('?'));
    return std::string(kind == AuthKind::server ? "s" : "p") + ":" + browser_tag(browser) + ":" + sha_hex(base, 32);
}

// The length in front lets both parts hold any character, a colon included: "bob" and "x:y" become
// "3:bobx:y", and the 3 tells where the user ends.
std::string payload_of(const std::string &user, const std::string &password) {
    return std::to_string(user.size()) + ":" + user + password;
}

bool split_payload(const std::string &p, std::string *user, std::string *password) {
    const size_t colon = p.find(':');
    if (colon == std::string::npos) return false;
    char *end = nullptr;
    const unsigned long n = std::strtoul(p.c_str(), &end, 10);
    // The number must run exactly up to the first colon and must fit in what follows it. For
    // "3:bob" three bytes are left and n is 3, so it passes with an empty password.
    if (end != p.c_str() + colon || n > p.size() - colon - 1) return false;
    *user = p.substr(colon + 1, n);
    *password = p.substr(colon + 1 + n);
    return true;
}

void wipe(std::string &s) {
    // explicit_bzero is not optimized away, as a memset on memory about to be released may be.
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
}

// ---- the keyring ----

key_serial_t keyring(bool create) {
    const char *name = settings().ringName.c_str();
    // The user keyring belongs to the uid, so the ring is found again by later processes of the
    // same user.
    const long found = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", name, 0);
    if (found >= 0) return static_cast<key_serial_t>(found);
    if (!create) return -1;
    return add_key("keyring", name, nullptr, 0, KEY_SPEC_USER_KEYRING);
}

// An empty result means absent, unreadable or empty. A caller that must know whether the key
// exists passes id, which is set as soon as the key is found, even when reading it fails.
std::string key_read(key_serial_t ring, const std::string &name, key_serial_t *id = nullptr) {
    const long k = keyctl_search(ring, "user", name.c_str(), 0);
    if (k < 0) return "";
    void *buf = nullptr;
    const long n = keyctl_read_alloc(static_cast<key_serial_t>(k), &buf);
    std::string s;
    if (n > 0) s.assign(static_cast<char *>(buf), static_cast<size_t>(n));
    if (buf) {
        ::explicit_bzero(buf, n > 0 ? static_cast<size_t>(n) : 0);
        std::free(buf);
    }
    if (id) *id = static_cast<key_serial_t>(k);
    return s;
}

bool key_write(key_serial_t ring, const std::string &name, const std::string &value, int64_t timeout) {
    // add_key with a type and description already in the ring updates that key, so writing a name
    // twice leaves one key with the new value.
    const key_serial_t k = add_key("user", name.c_str(), value.data(), value.size(), ring);
    if (k < 0) return false;
    // The timeout is passed as an unsigned int, so larger values are cut to the greatest signed
    // 32-bit number. Zero sets no timeout, as for the boot id and the pids.
    if (timeout > 0) keyctl_set_timeout(k, static_cast<unsigned>(timeout > 0x7fffffff ? 0x7fffffff : timeout));
    return true;
}

// Removes the ring's user keys whose description begins with the prefix.
void key_drop(key_serial_t ring, const std::string &prefix) {
    void *buf = nullptr;
    // Reading a keyring gives the serial numbers of its keys. They are a copy in buf, so unlinking
    // inside the loop does not disturb the walk.
    const long n = keyctl_read_alloc(ring, &buf);
    if (n > 0) {
        const auto *ids = static_cast<const key_serial_t *>(buf);
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(key_serial_t); ++i) {
            char *desc = nullptr;
            if (keyctl_describe_alloc(ids[i], &desc) < 0 || !desc) continue;
            // "type;uid;gid;perm;description"
            const char *d = desc;
            // Steps past four semicolons to the description: "user;1000;1000;3f010000;s:ab" leaves
            // d at "s:ab". With fewer fields d ends as null and the key is passed over.
            for (int f = 0; f < 4 && d; ++f) {
                d = std::strchr(d, ';');
                if (d) ++d;
            }
            if (d && std::strncmp(desc, "user;", 5) == 0 && std::strncmp(d, prefix.c_str(), prefix.size()) == 0)
                keyctl_unlink(ids[i], ring);
            std::free(desc);
        }
    }
    std::free(buf);
}

// A whole round trip is tried, because being able to make a ring does not show that keys in it can
// be written and read back. The timeout of 60 seconds removes the probe key if the unlink is not
// reached.
bool probe_keyring() {
    const key_serial_t ring = keyring(true);
    if (ring < 0) return false;
    const std::string value = "probe";
    if (!key_write(ring, "probe", value, 60)) return false;
    key_serial_t id = -1;
    const bool ok = key_read(ring, "probe", &id) == value;
    if (id >= 0) keyctl_unlink(id, ring);
    return ok;
}

// ---- the file ----

bool private_folder(const std::string &path, bool create) {
    // A folder that exists already is accepted here and judged by the checks below.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is refused. The mode must give nothing
    // to group and others: 0700 passes, 0750 does not.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A folder that was set wins over the runtime directory. An empty result means there is no place
// for a file store, and callers must test for it.
std::string store_folder() {
    if (!settings().folder.empty()) return settings().folder;
    const std::string runtime = tb::platform::runtime_dir();
    return runtime.empty() ? std::string() : runtime + "/urlagent/auth";
}

bool read_private_file(const std::string &path, std::string *out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file that does not exist counts as success and leaves *out as it was, which is how a first
    // use starts with an empty store and no key.
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    // The checks are made on the open descriptor, so they hold for the very file that is read,
    // whatever happens to the path meanwhile. The size limit is 4 MiB.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        st.st_size > (1 << 22)) {
        ::close(fd);
        // Set after close(), which could change it; the callers report errno.
        errno = EPERM;
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    const ssize_t n = st.st_size ? ::read(fd, out->data(), out->size()) : 0;
    ::close(fd);
    if (n != st.st_size) return false;
    return true;
}

// The data goes to a second file that is then renamed over the old one, so a reader finds either
// the old content or the new, not a part of it. O_EXCL after the unlink makes sure the file is
// newly made with mode 0600.
bool write_private_file(const std::string &path, const std::string &data) {
    const std::string tmp = path + ".new";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    // close() stands first so that it runs even when the write failed; it can also report a write
    // error of its own.
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The folder's sealing key, made on first use.
bool sealing_key(const std::string &folder, std::string *key) {
    const std::string path = folder + "/key";
    if (!read_private_file(path, key)) return false;
    // The caller passes an empty key, so a missing file ends up here with size 0 and a key is
    // made. A file of another size is replaced too, and entries sealed under an earlier key can
    // then no longer be opened.
    if (key->size() == 32) return true;
    key->assign(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key->data()), 32) != 1) return false;
    return write_private_file(path, *key);
}

// The result is hex of the 12-byte nonce, the ciphertext and the 16-byte tag: 8 bytes of text give
// 36 bytes, 72 digits. The key must hold 32 bytes, since OpenSSL reads that many without knowing
// the string's size. The aad is the entry's name, so a sealed value copied under another name does
// not open.
bool seal(const std::string &key, const std::string &aad, const std::string &plain, std::string *out) {
    unsigned char nonce[12];
    // GCM must not see the same nonce twice under one key, so a new one is drawn for each call.
    if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string ct(plain.size() + 16, '\0');
    int len = 0, fin = 0;
    unsigned char tag[16];
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    // The update without an output buffer feeds the aad and has to come before the one with the
    // text; the tag exists only after the final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(ct.data()), &len,
                          reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(ct.data()) + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        return false;
    ct.resize(static_cast<size_t>(len + fin));
    *out = hex(nonce, sizeof nonce) + hex(reinterpret_cast<const unsigned char *>(ct.data()), ct.size()) + hex(tag, 16);
    wipe(ct);
    return true;
}

bool unseal(const std::string &key, const std::string &aad, const std::string &sealed, std::string *plain) {
    std::string raw;
    // 28 is nonce plus tag; exactly that many bytes means an empty text.
    if (!unhex(sealed, &raw) || raw.size() < 28) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.data());
    const size_t ctLen = raw.size() - 28;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    plain->assign(ctLen + 16, '\0');
    int len = 0, fin = 0;
    unsigned char tag[16];
    std::memcpy(tag, bytes + 12 + ctLen, 16);
    // The tag has to be set before the final call, which is the one that compares it.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                  reinterpret_cast<const unsigned char *>(key.data()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain->data()), &len, bytes + 12,
                          static_cast<int>(ctLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain->data()) + len, &fin) == 1;
    // The decrypted bytes are in *plain before the tag is checked, so a failure must wipe them.
    if (!ok) {
        wipe(*plain);
        return false;
    }
    plain->resize(static_cast<size_t>(len + fin));
    return true;
}

// The file store's content: "boot ID", "use SECONDS", "pid TAG PID" and "entry NAME SEALED"
// lines.
struct FileStore {
    std::string boot;
    // Time of the last open, for lookups as well as stores; 0 means none recorded.
    int64_t use = 0;
    std::map<std::string, int32_t> pids;
    std::map<std::string, std::string> entries;

    // Adds to the members without clearing them, so it is meant for a fresh object. A missing file
    // loads as an empty store, and lines with other first words are ignored.
    bool load(const std::string &path) {
        std::string text;
        if (!read_private_file(path, &text)) return false;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string word, a, b;
            l >> word >> a >> b;
            if (word == "boot") boot = a;
            else if (word == "use") use = std::strtoll(a.c_str(), nullptr, 10);
            else if (word == "pid") pids[a] = static_cast<int32_t>(std::strtol(b.c_str(), nullptr, 10));
            else if (word == "entry") entries[a] = b;
        }
        return true;
    }
    bool save(const std::string &path) const {
        std::string text = "boot " + boot + "\nuse " + std::to_string(use) + "\n";
        for (const auto &[tag, pid] : pids) text += "pid " + tag + " " + std::to_string(pid) + "\n";
        for (const auto &[name, sealed] : entries) text += "entry " + name + " " + sealed + "\n";
        return write_private_file(path, text);
    }
    void drop_browser(const std::string &tag) {
        for (auto it = entries.begin(); it != entries.end();) {
            // The tag is compared after the first colon, so entries of both kinds go.
            const size_t colon = it->first.find(':');
            if (it->first.compare(colon + 1, tag.size(), tag) == 0) it = entries.erase(it);
            else ++it;
        }
    }
};

// One operation's view of the store in use, after the housekeeping.
class Store {
  public:
    // `storing`: a store writes the browser's pid; a lookup only drops old entries.
    bool open(const std::string &browser, int32_t pid, bool storing) {
        tag_ = browser_tag(browser);
        keyring_ = auth_backend() == AuthBackend::keyring;
        const std::string boot = boot_id();
        if (keyring_) {
            ring_ = keyring(true);
            if (ring_ < 0) return false;
            // Keys die with the machine; the recorded boot id guards all the same.
            if (key_read(ring_, "boot") != boot) {
                // Clears the pids and entries along with the old id, so the id is written anew
                // right after.
                keyctl_clear(ring_);
                if (!key_write(ring_, "boot", boot, 0)) return false;
            }
            const std::string stored = key_read(ring_, "pid:" + tag_);
            // No recorded pid reads as an empty string and becomes 0, the mark for a browser not
            // seen yet.
            const int32_t old = static_cast<int32_t>(std::strtol(stored.c_str(), nullptr, 10));
            // Another pid means the browser was started again, and what its former process stored
            // must not serve the new one.
            if (old != 0 && old != pid) {
                key_drop(ring_, "s:" + tag_);
                key_drop(ring_, "p:" + tag_);
            }
            if (storing && old != pid && !key_write(ring_, "pid:" + tag_, std::to_string(pid), 0)) return false;
            samePid_ = old == pid || storing;
            return true;
        }
        const std::string folder = store_folder();
        if (folder.empty()) return false;
        // mkdir makes one level, so the two parents of the default folder come first, each checked
        // in turn. For a folder that was set, the parents must exist.
        if (settings().folder.empty()) {
            const std::string runtime = tb::platform::runtime_dir();
            if (!private_folder(runtime, true) || !private_folder(runtime + "/urlagent", true)) return false;
        }
        if (!private_folder(folder, true)) return false;
        path_ = folder + "/store";
        if (!file_.load(path_) || !sealing_key(folder, &key_)) return false;
        if (file_.boot != boot) {
            // The fresh store has use 0, so the idle test below is skipped.
            file_ = FileStore{};
            file_.boot = boot;
        }
        const int64_t t = now();
        // With a last use at 1000 and 9000 idle seconds, the entries survive an open at 10000 and
        // are dropped at 10001. The period covers the whole file, whereas in the keyring each
        // entry has its own timeout.
        if (file_.use != 0 && file_.use + settings().idle < t) {
            file_.entries.clear();
            file_.pids.clear();
        }
        file_.use = t;
        const auto it = file_.pids.find(tag_);
        const int32_t old = it == file_.pids.end() ? 0 : it->second;
        if (old != 0 && old != pid) file_.drop_browser(tag_);
        if (storing) file_.pids[tag_] = pid;
        samePid_ = old == pid || storing;
        // Saved on a lookup too, since the new time of use has to reach the file.
        return file_.save(path_);
    }
    // Needs an open() that succeeded. The payload is taken by value so that this copy can be
    // wiped.
    bool put(const std::string &name, std::string payload) {
        bool ok;
        if (keyring_) {
            ok = key_write(ring_, name, payload, settings().idle);
        } else {
            std::string sealed;
            ok = seal(key_, name, payload, &sealed);
            if (ok) {
                file_.entries[name] = sealed;
                ok = file_.save(path_);
            }
        }
        wipe(payload);
        return ok;
    }
    bool get(const std::string &name, std::string *payload) {
        // False as well when no pid was recorded for this browser, so a lookup before the first
        // store finds nothing.
        if (!samePid_) return false;
        if (keyring_) {
            key_serial_t id = -1;
            *payload = key_read(ring_, name, &id);
            // Each use starts the idle period anew.
            if (id >= 0) keyctl_set_timeout(id, static_cast<unsigned>(settings().idle));
            // A key that was found but could not be read returns true with an empty payload, which
            // split_payload() then refuses.
            return id >= 0;
        }
        const auto it = file_.entries.find(name);
        return it != file_.entries.end() && unseal(key_, name, it->second, payload);
    }
    ~Store() { wipe(key_); }

  private:
    bool keyring_ = false, samePid_ = false;
    key_serial_t ring_ = -1;
    std::string tag_, path_, key_;
    FileStore file_;
};

} // namespace

AuthBackend auth_backend() {
    Settings &s = settings();
    if (s.probe) {
        s.backend = probe_keyring() ? AuthBackend::keyring : AuthBackend::file;
        s.probe = false;
    }
    return s.backend;
}

// With probe true the backend given here lasts until the next auth_backend() call, which replaces
// it by the result of the probe.
void set_auth_backend(AuthBackend backend, bool probe) {
    settings().backend = backend;
    settings().probe = probe;
}
void set_auth_clock(std::function<int64_t()> clock) { settings().clock = std::move(clock); }
void set_auth_folder(const std::string &folder) { settings().folder = folder; }
void set_auth_idle_seconds(int64_t seconds) {
    if (seconds > 0) settings().idle = seconds;
}

bool auth_url_qualifies(const std::string &url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = url.substr(0, colon);
    if (scheme != "http" && scheme != "https") return false;
    size_t host = colon + 1;
    while (host < url.size() && (url[host] == '/' || url[host] == '\\')) ++host;
    const size_t end = url.find('/', host);
    return url.substr(host, end == std::string::npos ? std::string::npos : end - host).find('@') == std::string::npos;
}

std::string encode_userinfo(const std::string &text) {
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::strchr("-._~!$&'()*+,;=", c) != nullptr;
        // strchr also finds the terminating null, so a null byte needs the second test to be
        // written as %00. The separators are not in the list: "a:b@c" becomes "a%3Ab%40c".
        if (keep && c) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += d[c >> 4];
            out += d[c & 15];
        }
    }
    return out;
}

int16_t SarvekURLAddAuthEntry(const std::string &browser, int32_t browserPid, const std::string &url,
                              const std::string &user, const std::string &password, AuthKind kind) {
    if (browser.empty() || url.empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocAddAuthEntry, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // Not an error: the caller gets 0 although nothing is stored.
    if (!auth_url_qualifies(url)) return 0;
    Store store;
    if (!store.open(browser, browserPid, true) || !store.put(entry_name(kind, browser, url), payload_of(user, password))) {
        ZM_REPORT(TB_ERRKIND_OS, errno, kLocAddAuthEntry, TB_MSG_OS_ERROR);
        return -1;
    }
    return 0;
}

bool find_auth_entry(const std::string &browser, int32_t browserPid, const std::string &url, AuthKind kind,
                     std::string *user, std::string *password) {
    if (browser.empty() || !auth_url_qualifies(url) || !user || !password) return false;
    Store store;
    std::string payload;
    // The order matters: get() relies on the state that open() sets up, and the payload is split
    // only if it was found.
    const bool found = store.open(browser, browserPid, false) && store.get(entry_name(kind, browser, url), &payload) &&
                       split_payload(payload, user, password);
    wipe(payload);
    return found;
}

int16_t SarvekURLAdjustForAuth(const std::string &browser, int32_t browserPid, const std::string &url,
                               std::string *adjusted) {
    if (browser.empty() || url.empty() || !adjusted) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocAdjustForAuth, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *adjusted = url;
    std::string user, password;
    // Without an entry the call still succeeds, and *adjusted is the URL as given.
    if (!find_auth_entry(browser, browserPid, url, AuthKind::server, &user, &password)) return 0;
    const size_t colon = url.find(':');
    size_t rest = colon + 1;
    while (rest < url.size() && (url[rest] == '/' || url[rest] == '\\')) ++rest;
    *adjusted = url.substr(0, colon) + "://" + encode_userinfo(user) + ":" + encode_userinfo(password) + "@" +
                url.substr(rest);
    wipe(user);
    wipe(password);
    return 0;
}

void set_auth_keyring_name(const std::string &name) { settings().ringName = name; }

void clear_auth_store() {
    // Both stores are cleared, whichever is in use; false keeps this from making a ring just to
    // remove it. The folder's key file stays and seals later entries.
    if (const key_serial_t ring = keyring(false); ring >= 0) {
        keyctl_clear(ring);
        keyctl_unlink(ring, KEY_SPEC_USER_KEYRING);
    }
    const std::string folder = store_folder();
    if (!folder.empty()) ::unlink((folder + "/store").c_str());
}

} // namespace tb::urlagent
