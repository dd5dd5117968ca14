// The options of a page's items read once per build (see option_reads.h).
#include "items/option_reads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "XFDL.h"
#include "formNodeP.h"

namespace tb::viewer {
namespace {

constexpr int32_t kFindOptions = 0x10000;
constexpr int16_t kUnknownOption = 0x7FFF;

bool is_item_code(int32_t code) { return (code & 0xF000) == 0x2000; }
bool is_known_option(int32_t code) { return (code & 0xF000) == 0x4000 && code != kUnknownOption; }

// The option code of a keyword (kUnknownOption when the tables do not know it), kept per
// thread: the build asks the same few dozen names again and again.
int16_t option_code_of(std::string_view name) {
    struct Less {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a < b; }
    };
    thread_local std::map<std::string, int16_t, Less> codes;
    if (auto it = codes.find(name); it != codes.end()) return it->second;
    const std::string key(name);
    int16_t code = ZFLFindCodeByName(key.c_str(), kFindOptions);
    if (!is_known_option(code)) code = kUnknownOption;
    codes.emplace(key, code);
    return code;
}

// One item's options: the codes of its children as one walk found them, and the option
// nodes the form library answered by name (asked once per code: a name the item has is
// still looked up by the library, which knows namespaces in force, duplicates and procedures
// a program installed).
struct ItemOptions {
    std::vector<int16_t> present;
    std::vector<std::pair<int16_t, VQSObject>> answered;
    bool has(int16_t code) const { return std::find(present.begin(), present.end(), code) != present.end(); }
};

struct Reads {
    std::unordered_map<VQSObject, ItemOptions> items;
    std::unordered_map<VQSObject, VQSObject> parents;
    std::unordered_map<VQSObject, uint32_t> versions;
    std::unordered_map<VQSObject, int16_t> codes;
    struct NamedLess {
        using is_transparent = void;
        template <class A, class B> bool operator()(const A &a, const B &b) const {
            return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
        }
    };
    std::map<std::pair<VQSObject, std::string>, VQSObject, NamedLess> named;
    // The item asked last, the build's commonest question.
    VQSObject lastItem = nullptr;
    ItemOptions *lastOptions = nullptr;
    // Room for a page of some hundred items from the start: the tables are made anew for
    // every build.
    Reads() {
        items.reserve(512);
        parents.reserve(512);
        codes.reserve(2048);
    }
    void clear() {
        items.clear();
        parents.clear();
        versions.clear();
        codes.clear();
        named.clear();
        lastItem = nullptr;
        lastOptions = nullptr;
    }
};

thread_local Reads *t_reads = nullptr;
std::atomic<bool> g_enabled{true};

// The options of an item, walked on first asking; null for a node that is no item (an
// option's references are resolved from its item, which the library does).
ItemOptions *options_of(Reads &r, VQSObject item) {
    if (item == r.lastItem) return r.lastOptions;
    auto it = r.items.find(item);
    if (it == r.items.end()) {
        bool kept = false;
        if (!is_item_code(option_reads::code(item, &kept))) return nullptr;
        ItemOptions options;
        for (VQSObject c = ZFLGetChildren(item); c; c = ZFLGetNext(c)) {
            const auto code = static_cast<int16_t>(ZFLGetRefCode(c));
            options.present.push_back(code);
            r.codes.emplace(c, code);
        }
        it = r.items.emplace(item, std::move(options)).first;
    }
    r.lastItem = item;
    r.lastOptions = &it->second;
    return r.lastOptions;
}

// A reference of an option name and indices: the name's length, or 0 for any other
// reference (a page or item part, a namespace prefix, an attribute, a compute's scheme).
size_t option_name_length(const char *reference) {
    size_t n = 0;
    while (reference[n] && reference[n] != '[') {
        const char c = reference[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return 0;
        ++n;
    }
    for (const char *p = reference + n; *p;) {
        if (*p++ != '[') return 0;
        if (*p < '0' || *p > '9') return 0;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p++ != ']') return 0;
    }
    return n;
}

} // namespace

OptionReadScope::OptionReadScope() : outermost_(t_reads == nullptr && g_enabled.load(std::memory_order_relaxed)) {
    if (outermost_) t_reads = new Reads;
}

OptionReadScope::~OptionReadScope() {
    if (!outermost_) return;
    delete t_reads;
    t_reads = nullptr;
}

OptionReadPause::OptionReadPause() : paused_(t_reads) {
    if (t_reads) t_reads->clear();
    t_reads = nullptr;
}

OptionReadPause::~OptionReadPause() {
    // What the paused reads kept was forgotten; anything read meanwhile went to the library.
    t_reads = static_cast<Reads *>(paused_);
}

void OptionReadScope::set_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }
bool OptionReadScope::enabled() { return g_enabled.load(std::memory_order_relaxed); }

bool option_reads_active() { return t_reads != nullptr; }

void forget_option_reads() {
    if (t_reads) t_reads->clear();
}

namespace option_reads {

VQSObject option(VQSObject item, const char *name, bool *found) {
    *found = false;
    if (!t_reads || !item || !name) return nullptr;
    if (option_name_length(name) != std::strlen(name)) return nullptr;
    ItemOptions *options = options_of(*t_reads, item);
    if (!options) return nullptr;
    const int16_t code = option_code_of(name);
    if (code == kUnknownOption) return nullptr;
    if (!options->has(code)) {
        // No child of that name: the library would find none either.
        *found = true;
        return nullptr;
    }
    for (const auto &[c, node] : options->answered)
        if (c == code) {
            *found = true;
            return node;
        }
    return nullptr;
}

void keep_option(VQSObject item, const char *name, VQSObject answer) {
    if (!t_reads || !item || !name) return;
    ItemOptions *options = options_of(*t_reads, item);
    const int16_t code = option_code_of(name);
    if (options && code != kUnknownOption) options->answered.emplace_back(code, answer);
}

std::optional<std::string> literal(VQSObject item, const char *reference, bool *found) {
    *found = false;
    if (!t_reads || !item || !reference) return std::nullopt;
    const size_t n = option_name_length(reference);
    if (n == 0) return std::nullopt;
    ItemOptions *options = options_of(*t_reads, item);
    if (!options) return std::nullopt;
    const int16_t code = option_code_of(std::string_view(reference, n));
    // Only an option the item lacks is answered here: a reference into one it has is read
    // by the library, whose literal follows every write.
    if (code == kUnknownOption || options->has(code)) return std::nullopt;
    *found = true;
    return std::nullopt;
}

VQSObject parent(VQSObject node, bool *found) {
    *found = false;
    if (!t_reads || !node) return nullptr;
    auto it = t_reads->parents.find(node);
    if (it == t_reads->parents.end()) it = t_reads->parents.emplace(node, ZFLGetParent(node)).first;
    *found = true;
    return it->second;
}

int16_t code(VQSObject node, bool *found) {
    *found = false;
    if (!t_reads || !node) return 0;
    auto it = t_reads->codes.find(node);
    if (it == t_reads->codes.end()) it = t_reads->codes.emplace(node, static_cast<int16_t>(ZFLGetRefCode(node))).first;
    *found = true;
    return it->second;
}

uint32_t form_version(VQSObject form, bool *found) {
    *found = false;
    if (!t_reads || !form) return 0;
    auto it = t_reads->versions.find(form);
    if (it == t_reads->versions.end()) it = t_reads->versions.emplace(form, ZFLGetFormVersion(form)).first;
    *found = true;
    return it->second;
}

VQSObject item(VQSObject node, const char *reference, bool *found) {
    *found = false;
    if (!t_reads || !node || !reference) return nullptr;
    auto it = t_reads->named.find(std::pair<VQSObject, std::string_view>(node, reference));
    if (it == t_reads->named.end()) return nullptr;
    *found = true;
    return it->second;
}

void keep_item(VQSObject node, const char *reference, VQSObject answer) {
    if (!t_reads || !node || !reference) return;
    t_reads->named.emplace(std::pair<VQSObject, std::string>(node, reference), answer);
}

} // namespace option_reads

} // namespace tb::viewer
