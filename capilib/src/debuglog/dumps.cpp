// The debug dumps (see tamberly/debugdump.h). They use the debug log's switch, level,
// dump names and counters; every step that fails is told in one log line and ends the
// dump, and nothing reaches the caller.
//
// Each dump file is created new in the per-user log folder with mode 0600 and never
// through a symlink. A name that is taken (by an earlier run, or by anything planted
// there) is never written through: the dump moves on to the next number.
#include "tamberly/debugdump.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

#include "debuglog/debuglog_internal.h"
#include "debuglog/dumps.h"
#include "platform/utf.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::capi {

namespace {

constexpr int kLevelSignMessage = 1000;
// How many taken names a dump skips before it gives up: a folder that holds this many
// stale or planted names is not one to keep writing into.
constexpr int kMaxTakenNames = 64;

std::mutex g_services_lock;
DumpServices g_services{};

DumpServices services() {
    std::lock_guard<std::mutex> guard(g_services_lock);
    return g_services;
}

std::u16string wide(const std::string &s) { return platform::utf8_to_utf16(s); }

// A wide copy of an optional narrow argument; null stays null.
class WideArg {
  public:
    explicit WideArg(const char *in) {
        if (in && cp_convertAToW(in, &text_) != 0) text_ = nullptr;
    }
    ~WideArg() { cp_freeW(text_); }
    WideArg(const WideArg &) = delete;
    WideArg &operator=(const WideArg &) = delete;
    const TBWChar *get() const { return text_; }

  private:
    TBWChar *text_ = nullptr;
};

// The description and a space, or nothing.
std::u16string label(const TBWChar *description) {
    return description ? std::u16string(description) + u" " : std::u16string();
}

void line(const std::u16string &text) { ActualOnDebugStringfW(u"%s", text.c_str()); }

// Opens the next free numbered file of a dump kind; -1 after telling why.
int create_dump_file(std::string (*next_path)(), std::string &path) {
    for (int tries = 0; tries < kMaxTakenNames; ++tries) {
        path = next_path();
        const std::string name = path.substr(path.rfind('/') + 1);
        int fd = create_in_log_folder(name);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
        line(u"Skipping " + wide(path) + u": the name is taken");
    }
    line(u"Unable to open the file for writing");
    return -1;
}

bool write_all(int fd, const unsigned char *bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void dump_sign_message(const TBWChar *description, const void *bytes, int32_t length) {
    if (debug_log_level() != kLevelSignMessage) return;
    std::string path;
    int fd = create_dump_file(&next_sign_message_dump_path, path);
    if (fd < 0) return;
    // The file holds everything that is about to be signed: say so where it is seen.
    line(u"Warning: " + label(description) + u"Writing sign message to " + wide(path) +
         u" (the file holds the message about to be signed)");
    if (length < 0 || (length > 0 && !bytes) ||
        !write_all(fd, static_cast<const unsigned char *>(bytes), static_cast<size_t>(length)))
        line(u"Unable to write to the file");
    close(fd);
}

// A reference handed out by a service, given back when it goes out of scope; a borrowed
// object (the caller's node) is not given back.
class Ref {
  public:
    explicit Ref(void (*release)(VQSObject)) : release_(release) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    VQSObject *out() {
        reset();
        owned_ = true;
        return &object_;
    }
    void borrow(VQSObject object) {
        reset();
        object_ = object;
        owned_ = false;
    }
    VQSObject get() const { return object_; }
    void reset() {
        if (object_ && owned_) {
            if (release_) release_(object_);
            else VQSObject_ReleaseRef(object_);
        }
        object_ = nullptr;
    }

  private:
    void (*release_)(VQSObject);
    VQSObject object_ = nullptr;
    bool owned_ = false;
};

// The element that a dump of the node writes (a new reference), or false after the line.
bool element_of(const DumpServices &s, VQSObject node, Ref &chosen) {
    uint16_t type = 0;
    if (!s.node_type || s.node_type(node, &type) != 0) {
        line(u"Unable to find the type of the node");
        return false;
    }
    switch (type) {
    case 1:
        chosen.borrow(node);
        return true;
    case 2:
        if (s.owner_element && s.owner_element(node, chosen.out()) == 0) return true;
        line(u"Unable to get the owner element of the attribute");
        return false;
    case 9:
        if (s.document_element && s.document_element(node, chosen.out()) == 0) return true;
        line(u"Unable to get the root element of the document");
        return false;
    case 3: case 4: case 5: case 6: case 7: case 8: case 12:
        if (s.parent_node && s.parent_node(node, chosen.out()) == 0) return true;
        line(u"Unable to get the parent element of the node");
        return false;
    default:
        line(u"Unrecognized node type");
        return false;
    }
}

void dump_document(const TBWChar *description, const TBWChar *extraOptions, VQSObject node) {
    if (debug_log_level() == 0) return;
    const DumpServices s = services();
    std::u16string identifier =
        wide(TB_NAMESPACE_BASE_URI) +
        u"/XFDL/C14N/application/vnd.xfdl/6.0?encoding=UTF-8&format_computes=on&trim_attr_values=off"
        u"&add_whitespace=on&write_xml_version=on&write_controlled=on&remove_cval=on&write_comments=on"
        u"&write_flags=on";
    if (extraOptions) identifier.append(1, u'&').append(extraOptions);

    Ref canonicalizer(s.release);
    {
        Ref manager(s.release);
        if (!s.object_model_manager || s.object_model_manager(manager.out()) != 0 || !manager.get()) {
            line(u"Unable to find the ObjectModelManager singleton");
            return;
        }
        if (!s.lookup_canonicalizer ||
            s.lookup_canonicalizer(manager.get(), identifier.c_str(), canonicalizer.out()) != 0) {
            line(u"Unable to find the appropriate canonicalizer");
            return;
        }
    }
    std::string path;
    int fd = create_dump_file(&next_document_dump_path, path);
    if (fd < 0) return;
    line(label(description) + u"Writing document to " + wide(path));
    Ref chosen(s.release);
    if (element_of(s, node, chosen) &&
        (!s.write_canonical ||
         s.write_canonical(canonicalizer.get(), chosen.get(), fd, identifier.c_str(), u"application/vnd.xfdl") != 0))
        line(u"Unable to open the file for writing");
    close(fd);
}

void dump_form_node(const TBWChar *description, const TBWChar *extraOptions, void *formNode) {
    if (debug_log_level() == 0) return;
    const DumpServices s = services();
    Ref node(s.release);
    if (!s.form_node_to_node || s.form_node_to_node(formNode, node.out()) != 0) {
        line(u"Unable to find the node of the form node");
        return;
    }
    dump_document(description, extraOptions, node.get());
}

} // namespace

void set_dump_services(const DumpServices *services) {
    std::lock_guard<std::mutex> guard(g_services_lock);
    g_services = services ? *services : DumpServices{};
}

} // namespace tb::capi

using tb::capi::ErrnoKeeper;
using tb::capi::WideArg;

extern "C" {

void ActualOnDebugFormNode(const char *description, const char *extraOptions, VQSObject node) {
    ErrnoKeeper keep;
    if (tb::capi::debug_log_level() == 0) return;
    WideArg d(description), x(extraOptions);
    tb::capi::dump_document(d.get(), x.get(), node);
}

void ActualOnDebugFormNodeW(const TBWChar *description, const TBWChar *extraOptions, VQSObject node) {
    ErrnoKeeper keep;
    tb::capi::dump_document(description, extraOptions, node);
}

void ActualOnDebugFormNodeP(const char *description, const char *extraOptions, void *formNode) {
    ErrnoKeeper keep;
    if (tb::capi::debug_log_level() == 0) return;
    WideArg d(description), x(extraOptions);
    tb::capi::dump_form_node(d.get(), x.get(), formNode);
}

void ActualOnDebugFormNodePW(const TBWChar *description, const TBWChar *extraOptions, void *formNode) {
    ErrnoKeeper keep;
    tb::capi::dump_form_node(description, extraOptions, formNode);
}

void ActualOnDebugSignMessage(const char *description, const void *bytes, int32_t length) {
    ErrnoKeeper keep;
    if (tb::capi::debug_log_level() == 0) return;
    WideArg d(description);
    tb::capi::dump_sign_message(d.get(), bytes, length);
}

void ActualOnDebugSignMessageW(const TBWChar *description, const void *bytes, int32_t length) {
    ErrnoKeeper keep;
    tb::capi::dump_sign_message(description, bytes, length);
}

} // extern "C"
