// The options of a page's items read once per build (see option_reads.h).
#include "items/option_reads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "XFDL.h"
#include "platform/thread_record.h"
#include "formNodeP.h"
#include "items/item_types.h"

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
    // A ThreadRecord: it serves in the thread's last destructors too.
    struct Codes {
        std::map<std::string, int16_t, Less> known;
    };
    Codes *codes = tb::platform::ThreadRecord<Codes>::get();
    if (codes) {
        if (auto it = codes->known.find(name); it != codes->known.end()) return it->second;
    }
    const std::string key(name);
    int16_t code = ZFLFindCodeByName(key.c_str(), kFindOptions);
    if (!is_known_option(code)) code = kUnknownOption;
    if (codes) codes->known.emplace(key, code);
    return code;
}

// What the scope knows of a node: its parent, type code and form version once asked, and
// for an item the codes of its children as one walk found them (a run of `Reads::present`).
struct Facts {
    VQSObject node = nullptr;
    VQSObject parent = nullptr;
    uint32_t version = 0;
    uint32_t first = 0; // the item's first child code in `present`
    uint16_t count = 0; // its children
    int16_t code = 0;
    uint8_t known = 0; // kParent | kCode | kVersion | kOptions
};
constexpr uint8_t kParent = 1, kCode = 2, kVersion = 4, kOptions = 8;

// An option node the form library answered for an item's option code.
struct Answer {
    VQSObject item = nullptr;
    VQSObject node = nullptr;
    int16_t code = 0;
};

size_t node_hash(VQSObject node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ull >> 16);
}
size_t answer_hash(VQSObject item, int16_t code) { return node_hash(item) ^ (static_cast<size_t>(code) * 0x2545F491u); }
size_t slot_hash(const Facts &f) { return node_hash(f.node); }
size_t slot_hash(const Answer &a) { return answer_hash(a.item, a.code); }

// Open addressing over a power-of-two table, at most half full: a build asks about a few
// thousand nodes, each question one probe or two, with no allocation per node.
template <class Slot> class FlatTable {
  public:
    template <class Match> Slot &find_or_add(size_t hash, Match &&match, const Slot &fresh) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (!s.node) {
                s = fresh;
                ++used_;
                return s;
            }
            if (match(s)) return s;
        }
    }
    template <class Match> const Slot *find(size_t hash, Match &&match) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (!s.node) return nullptr;
            if (match(s)) return &s;
        }
    }
    void clear() {
        if (used_ == 0) return;
        // A table grown for a large page (its build, a placing pass over every item) is given
        // back: kept, it would be emptied slot by slot at the end of every later scope (each
        // paint of a scroll step), and hold its room for as long as the process lives.
        if (slots_.size() > kKeptSlots) std::vector<Slot>().swap(slots_);
        else std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = 0;
    }

  private:
    static constexpr size_t kKeptSlots = 4096;
    void grow() {
        std::vector<Slot> old(std::max<size_t>(256, slots_.size() * 2));
        old.swap(slots_);
        used_ = 0;
        const size_t mask = slots_.size() - 1;
        for (const Slot &s : old) {
            if (!s.node) continue;
            size_t i = slot_hash(s) & mask;
            while (slots_[i].node) i = (i + 1) & mask;
            slots_[i] = s;
            ++used_;
        }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};


struct Reads {
    FlatTable<Facts> facts;
    FlatTable<Answer> answers;
    std::vector<int16_t> present;
    struct NamedLess {
        using is_transparent = void;
        template <class A, class B> bool operator()(const A &a, const B &b) const {
            return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
        }
    };
    std::map<std::pair<VQSObject, std::string>, VQSObject, NamedLess> named;
    // The item asked last, the build's commonest question: its run of child codes.
    VQSObject lastItem = nullptr;
    uint32_t lastFirst = 0;
    uint16_t lastCount = 0;
    void clear() {
        facts.clear();
        answers.clear();
        if (present.capacity() > 16384) std::vector<int16_t>().swap(present);
        else present.clear();
        named.clear();
        lastItem = nullptr;
    }
    Facts &of(VQSObject node) {
        Facts fresh;
        fresh.node = node;
        return facts.find_or_add(node_hash(node), [node](const Facts &f) { return f.node == node; }, fresh);
    }
    int16_t code_of(VQSObject node) {
        Facts &f = of(node);
        if (!(f.known & kCode)) {
            f.code = static_cast<int16_t>(ZFLGetRefCode(node));
            f.known |= kCode;
        }
        return f.code;
    }
};

// The scopes of a thread share one set of tables, emptied (and kept for their room) when the
// outermost scope ends; `t_reads` points at it while a scope is active.
thread_local Reads *t_reads = nullptr;
// A ThreadRecord: it serves in the thread's last destructors too; null without memory (the
// scope then reads through the library).
Reads *thread_reads() { return tb::platform::ThreadRecord<Reads>::get(); }
std::atomic<bool> g_enabled{true};

// The codes of an item's children, walked on first asking; false for a node that is no item
// (an option's references are resolved from its item, which the library does).
bool options_of(Reads &r, VQSObject item) {
    if (item == r.lastItem) return true;
    const int16_t code = r.code_of(item);
    if (!is_item_code(code)) return false;
    // A cell is asked a few questions (its fonts, label and value) and a list may offer a
    // hundred thousand of them: walking a cell's children would have the form library wrap
    // each child in a node of its own, most of a long list's memory, where the library's own
    // look-up finds the few asked for.
    if (code == item_type::kCell) return false;
    Facts &f = r.of(item);
    if (!(f.known & kOptions)) {
        const auto first = static_cast<uint32_t>(r.present.size());
        for (VQSObject c = ZFLGetChildren(item); c; c = ZFLGetNext(c)) r.present.push_back(r.code_of(c));
        // The walk may have grown the table: the item's facts are found again.
        Facts &again = r.of(item);
        again.first = first;
        again.count = static_cast<uint16_t>(std::min<size_t>(r.present.size() - first, UINT16_MAX));
        again.known |= kOptions;
        r.lastFirst = again.first;
        r.lastCount = again.count;
    } else {
        r.lastFirst = f.first;
        r.lastCount = f.count;
    }
    r.lastItem = item;
    return true;
}

// Whether the item asked last has a child of the code.
bool last_has(const Reads &r, int16_t code) {
    const int16_t *p = r.present.data() + r.lastFirst;
    return std::find(p, p + r.lastCount, code) != p + r.lastCount;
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
    if (outermost_) t_reads = thread_reads();
    if (!t_reads) outermost_ = false;
}

OptionReadScope::~OptionReadScope() {
    if (!outermost_) return;
    t_reads->clear();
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
    Reads &r = *t_reads;
    if (!options_of(r, item)) return nullptr;
    const int16_t code = option_code_of(name);
    if (code == kUnknownOption) return nullptr;
    if (!last_has(r, code)) {
        // No child of that name: the library would find none either.
        *found = true;
        return nullptr;
    }
    const Answer *a =
        r.answers.find(answer_hash(item, code), [&](const Answer &s) { return s.item == item && s.code == code; });
    if (!a) return nullptr;
    *found = true;
    return a->node;
}

void keep_option(VQSObject item, const char *name, VQSObject answer) {
    if (!t_reads || !item || !name || !answer) return;
    const int16_t code = option_code_of(name);
    if (code == kUnknownOption) return;
    Answer fresh;
    fresh.item = item;
    fresh.node = answer;
    fresh.code = code;
    t_reads->answers.find_or_add(answer_hash(item, code), [&](const Answer &s) { return s.item == item && s.code == code; },
                                 fresh);
}

std::optional<std::string> literal(VQSObject item, const char *reference, bool *found) {
    *found = false;
    if (!t_reads || !item || !reference) return std::nullopt;
    const size_t n = option_name_length(reference);
    if (n == 0) return std::nullopt;
    Reads &r = *t_reads;
    if (!options_of(r, item)) return std::nullopt;
    const int16_t code = option_code_of(std::string_view(reference, n));
    // Only an option the item lacks is answered here: a reference into one it has is read
    // by the library, whose literal follows every write.
    if (code == kUnknownOption || last_has(r, code)) return std::nullopt;
    *found = true;
    return std::nullopt;
}

VQSObject parent(VQSObject node, bool *found) {
    *found = false;
    if (!t_reads || !node) return nullptr;
    Facts &f = t_reads->of(node);
    if (!(f.known & kParent)) {
        f.parent = ZFLGetParent(node);
        f.known |= kParent;
    }
    *found = true;
    return f.parent;
}

int16_t code(VQSObject node, bool *found) {
    *found = false;
    if (!t_reads || !node) return 0;
    *found = true;
    return t_reads->code_of(node);
}

uint32_t form_version(VQSObject form, bool *found) {
    *found = false;
    if (!t_reads || !form) return 0;
    Facts &f = t_reads->of(form);
    if (!(f.known & kVersion)) {
        f.version = ZFLGetFormVersion(form);
        f.known |= kVersion;
    }
    *found = true;
    return f.version;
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
