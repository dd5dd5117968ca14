// The per-user store of data fragments on disk, and the reader of a stored document.
#include "fragments/store.h"
#include "fragments/stored_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "modulekit/classes.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

#define BM_SOURCE u"src/bindmodel/fragments/store"
#include "support/report.h"

namespace tb::bindmodel::fragments {
namespace {

using tb::modulekit::release;

constexpr int16_t kElementNode = 1;

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
};

// An operating-system failure (kind 64, the error number as cause) at `location`.
int32_t os_failure(int32_t location, int error, const std::string &what) {
    std::u16string extra = platform::utf8_to_utf16(what);
    BM_REPORT(TB_ERRKIND_OS, error, location, TB_MSG_OS_ERROR, extra.c_str());
    return -1;
}

// Opens the folder `name` in `dir` without following a link, making it (0700) when it is
// missing and `make` is set. -1 with errno set when it cannot.
int open_folder_at(int dir, const char *name, bool make) {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !make) return fd;
    if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The mode asked for at creation is narrowed by the process's mask: set it exactly.
    if (fd >= 0 && ::fchmod(fd, 0700) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Opens the store root, making it and any missing folder above it (0700) when `make` is
// set.
int open_root(bool make) {
    const std::string root = store_root();
    if (root.empty() || root[0] != '/') {
        errno = ENOENT;
        return -1;
    }
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 1;
    while (dir >= 0 && pos < root.size()) {
        size_t end = root.find('/', pos);
        if (end == std::string::npos) end = root.size();
        const std::string part = root.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        // The folders on the way to the root are taken as the user has them (a link
        // there is the user's own arrangement); below the root nothing is followed.
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) next = open_folder_at(dir, part.c_str(), true);
        const int e = errno;
        ::close(dir);
        errno = e;
        dir = next;
    }
    return dir;
}

// Opens the package folder of the store (made when `make` is set).
int open_package(const std::string &package, bool make) {
    Fd root(open_root(make));
    if (root.get() < 0) return -1;
    return open_folder_at(root.get(), package.c_str(), make);
}

bool components(std::u16string_view package, std::u16string_view name, std::string *p, std::string *n) {
    return encode_component(package, p) && encode_component(name, n);
}

// The DOM objects as the reading rules walk them.
struct DomTree {
    int32_t first_element(VQSObject parent, VQSObject *child) { return Node_GetFirstChildByType(parent, kElementNode, child); }
    int32_t next_element(VQSObject node, VQSObject *next) { return Node_GetNextSiblingByType(node, kElementNode, next); }
    int32_t kind_of(VQSObject node, int *kind) {
        *kind = 0;
        int32_t inNamespace = -1, same = -1;
        int32_t st = Node_CheckNamespaceURIW(node, kFragmentNamespace, &inNamespace);
        if (st != 0 || inNamespace != 0) return st;
        if ((st = Node_CheckLocalNameW(node, u"storageid", &same)) != 0) return st;
        if (same == 0) {
            *kind = 1;
            return 0;
        }
        if ((st = Node_CheckLocalNameW(node, u"content", &same)) != 0) return st;
        if (same == 0) *kind = 2;
        return 0;
    }
    void drop(VQSObject node) { release(node); }
};

} // namespace

std::string store_root() {
    std::string base = platform::app_data_dir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty()) return std::string();
    return base + "/Tamberly/DataFragments";
}

bool encode_component(std::u16string_view name, std::string *component) {
    component->clear();
    if (name.empty()) return false;
    static const char kHex[] = "0123456789ABCDEF";
    size_t i = 0;
    while (i < name.size()) {
        const char16_t unit = name[i];
        // A lone surrogate has no UTF-8 form: such a name is refused rather than turned
        // into U+FFFD, which another name could hold too.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (unit > 0xDBFF || i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
                component->clear();
                return false;
            }
        }
        const bool first = i == 0;
        const char32_t cp = platform::utf16_decode(name.data(), name.size(), i);
        if (cp < 0x20 || cp == 0x7F || cp == u'%' || cp == u'/' || cp == u'\\' || (first && cp == u'.')) {
            component->push_back('%');
            component->push_back(kHex[(cp >> 4) & 0xF]);
            component->push_back(kHex[cp & 0xF]);
        } else {
            platform::utf8_put(*component, cp);
        }
    }
    return true;
}

bool stored_path(std::u16string_view package, std::u16string_view name, std::string *path) {
    std::string p, n;
    if (!components(package, name, &p, &n)) return false;
    *path = store_root() + "/" + p + "/" + n;
    return true;
}

bool stored_exists(std::u16string_view package, std::u16string_view name) {
    std::string p, n;
    if (!components(package, name, &p, &n)) return false;
    Fd folder(open_package(p, false));
    if (folder.get() < 0) return false;
    struct stat st {};
    return ::fstatat(folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int32_t read_stored(std::u16string_view package, std::u16string_view name, std::string *bytes, int32_t location) {
    bytes->clear();
    std::string p, n;
    if (!components(package, name, &p, &n)) {
        BM_INVALID(location);
        return -1;
    }
    Fd folder(open_package(p, false));
    if (folder.get() < 0) return os_failure(location, errno, p);
    Fd file(::openat(folder.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return os_failure(location, errno, n);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return os_failure(location, errno, n);
    if (!S_ISREG(st.st_mode)) return os_failure(location, EISDIR, n);
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_failure(location, errno, n);
        }
        if (got == 0) break;
        try {
            bytes->append(buffer, static_cast<size_t>(got));
        } catch (const std::bad_alloc &) {
            bytes->clear();
            BM_NO_MEMORY(location);
            return -1;
        }
    }
    return 0;
}

int32_t write_stored(std::u16string_view package, std::u16string_view name, const std::string &bytes,
                     int32_t location) {
    std::string p, n;
    if (!components(package, name, &p, &n)) {
        BM_INVALID(location);
        return -1;
    }
    Fd folder(open_package(p, true));
    if (folder.get() < 0) return os_failure(location, errno, p);
    // A new file beside the old one, under a name no package or fragment name encodes to
    // (encoded names never begin with "."), renamed over the old one when complete.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".new-%08x", static_cast<unsigned>(random()));
        temp = suffix;
        fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return os_failure(location, errno, n);
    Fd file(fd);
    int error = 0;
    if (::fchmod(file.get(), 0600) != 0) error = errno;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            error = errno;
        } else {
            done += static_cast<size_t>(put);
        }
    }
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    if (error == 0) {
        // A folder (or anything but a file) under the name is not replaced.
        struct stat st {};
        if (::fstatat(folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            error = EISDIR;
    }
    if (error == 0 && ::renameat(folder.get(), temp.c_str(), folder.get(), n.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder.get(), temp.c_str(), 0);
        return os_failure(location, error, n);
    }
    return 0;
}

int32_t parse_stored(const std::string &bytes, TBWChar **storageId, VQSObject *node, int32_t location) {
    *storageId = nullptr;
    if (node) *node = nullptr;
    if (bytes.size() > 0x7FFFFFFFu) {
        BM_INVALID(location);
        return -1;
    }
    // The DOM module's builder: it opens no external entity or DTD.
    VQSObject registry = nullptr, impl = nullptr, ls = nullptr, builder = nullptr, pool = nullptr,
              document = nullptr, root = nullptr, idElement = nullptr, content = nullptr;
    int32_t st = DOMImplementationRegistry_GetSingleton(&registry);
    if (st == 0 && !registry) st = -1;
    if (st == 0) st = DOMImplementationRegistry_GetDOMImplementationW(registry, nullptr, &impl);
    if (st == 0 && !impl) st = -1;
    if (st == 0) st = DOMImplementation_GetFeatureW(impl, u"LS-Load", u"3.0", &ls);
    if (st == 0 && !ls) st = -1;
    if (st == 0) st = DOMImplementationLS_CreateDOMBuilderW(ls, 1, nullptr, &builder);
    if (st == 0 && !builder) st = -1;
    if (st == 0) st = DPOpenTemporaryW(u"wb", &pool);
    if (st == 0 && !pool) st = -1;
    if (st == 0 && !bytes.empty() && DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool) !=
                                         static_cast<int32_t>(bytes.size()))
        st = -1;
    if (st == 0) st = DPChangeAccessModeW(pool, u"rb");
    if (st == 0) st = DOMBuilder_ParsePool(builder, pool, &document);
    if (pool) DPClose(&pool);
    release(builder);
    release(ls);
    release(impl);
    release(registry);
    if (st == 0 && !document) st = -1;
    if (st == 0) st = Document_GetDocumentElement(document, &root);
    if (st != 0) {
        release(root);
        release(document);
        BM_CALL(location, st);
        return st;
    }
    // The first "storageid" and the first "content" in the fragment namespace among the
    // element children of the root, in any order, whatever else stands between them.
    DomTree tree;
    if (root) st = pick_stored_parts(tree, root, &idElement, &content);
    if (st != 0) BM_CALL(location, st);
    release(root);
    TBWChar *id = nullptr;
    VQSObject stored = nullptr;
    if (st == 0 && (!idElement || !content)) {
        BM_INVALID(location);
        st = -1;
    } else if (st == 0) {
        st = Element_GetXFDLValueW(idElement, &id);
        if (st == 0 && !id && !(id = cp_strdupW(u""))) st = -1;
        if (st == 0) st = Node_GetFirstChildByType(content, kElementNode, &stored);
        if (st != 0) BM_CALL(location, st);
    }
    release(idElement);
    release(content);
    // The stored node keeps its document alive through its own reference.
    release(document);
    if (st != 0) {
        cp_freeW(id);
        release(stored);
        return st;
    }
    *storageId = id;
    if (node) *node = stored;
    else release(stored);
    return 0;
}

} // namespace tb::bindmodel::fragments
