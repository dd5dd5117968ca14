// Reading a form node's options for the items (see node_access.h).
#include "items/node_access.h"
#include "items/option_reads.h"

#include <map>
#include <string_view>
#include <utility>

#include "XFDL.h"
#include "formNodeP.h"
#include "platform/thread_record.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {
namespace {
// What a reference names for the look-ups.
constexpr uint32_t kItemReference = 0x20000;
constexpr uint32_t kOptionReference = 0x10000;
} // namespace

VQSObject option_node(VQSObject item, const char *option) {
    if (!item) return nullptr;
    bool kept = false;
    VQSObject n = option_reads::option(item, option, &kept);
    if (kept) return n; // the library was not asked: it registered nothing to clear
    n = ZFLDereference(item, option, 0, kOptionReference);
    if (n) option_reads::keep_option(item, option, n);
    else ZEClearError(0);
    return n;
}

std::optional<std::string> node_literal(VQSObject node) {
    // The node's own wide text, converted here as the narrow call converts it: the narrow
    // call would keep a converted copy on the node for every literal the build reads.
    TBWChar *text = nullptr; // the node's own text
    if (!node || ZFLGetLiteralW(node, &text) != 0 || !text) return std::nullopt;
    return platform::utf16_to_utf8(reinterpret_cast<const char16_t *>(text));
}

std::optional<std::string> reference_literal(VQSObject node, const char *reference) {
    bool answered = false;
    if (std::optional<std::string> kept = option_reads::literal(node, reference, &answered); answered)
        return kept; // the library was not asked: it registered nothing to clear
    char *text = nullptr;
    if (!node || ZFLGetLiteralByRefEx(node, nullptr, reference, 0, kLiteralCharSet, nullptr, &text) != 0 || !text) {
        ZEClearError(0);
        return std::nullopt;
    }
    std::string s = text;
    cp_freeA(text);
    return s;
}

VQSObject item_by_reference(VQSObject node, const char *reference) {
    if (!node) return nullptr;
    bool kept = false;
    VQSObject n = option_reads::item(node, reference, &kept);
    if (kept) return n; // the library was not asked: it registered nothing to clear
    n = ZFLDereference(node, reference, 0, kItemReference);
    option_reads::keep_item(node, reference, n);
    if (!n) ZEClearError(0);
    return n;
}

std::vector<VQSObject> node_children(VQSObject node) {
    std::vector<VQSObject> out;
    for (VQSObject c = node ? ZFLGetChildren(node) : nullptr; c; c = ZFLGetNext(c)) out.push_back(c);
    return out;
}

VQSObject first_child(VQSObject node) { return node ? ZFLGetChildren(node) : nullptr; }

VQSObject child_named(VQSObject node, const std::string &name) {
    for (VQSObject c = node ? ZFLGetChildren(node) : nullptr; c; c = ZFLGetNext(c))
        if (node_name(c) == name) return c;
    return nullptr;
}

std::vector<std::string> argument_literals(VQSObject option) {
    std::vector<std::string> out;
    for (VQSObject c : node_children(option)) out.push_back(node_literal(c).value_or(""));
    return out;
}

std::string node_name(VQSObject node) {
    char *sid = nullptr;
    if (!node || ZFLGetIdentifier(node, &sid) != 0 || !sid) {
        cp_freeA(sid);
        return "";
    }
    std::string s = sid;
    cp_freeA(sid);
    return s;
}

int32_t node_type(VQSObject node) {
    if (!node) return 0;
    bool kept = false;
    const int16_t code = option_reads::code(node, &kept);
    return kept ? code : static_cast<int16_t>(ZFLGetRefCode(node));
}

VQSObject form_of(VQSObject node) {
    while (node && ZFLGetParent(node)) node = ZFLGetParent(node);
    return node;
}

uint32_t form_version_of(VQSObject formNode) {
    if (!formNode) return 0;
    bool kept = false;
    const uint32_t v = option_reads::form_version(formNode, &kept);
    return kept ? v : ZFLGetFormVersion(formNode);
}

VQSObject parent_of(VQSObject node) {
    if (!node) return nullptr;
    bool kept = false;
    VQSObject p = option_reads::parent(node, &kept);
    return kept ? p : ZFLGetParent(node);
}

// Whether an option is valid for an item type is a fixed table of the form library (for the
// newest version): every item asks the same few questions while a page is built, so each
// thread keeps the answers it was given.
namespace {
struct OptionKeyLess {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A &a, const B &b) const {
        return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
    }
};
} // namespace

bool option_valid(int32_t itemType, const char *option) {
    if (!option) return ZFLValidOption(nullptr, itemType, option, 0) == 0;
    // The thread's answers, a ThreadRecord (they serve in the thread's last destructors too).
    struct Answers {
        std::map<std::pair<int32_t, std::string>, bool, OptionKeyLess> known;
    };
    Answers *answers = tb::platform::ThreadRecord<Answers>::get();
    if (!answers) return ZFLValidOption(nullptr, itemType, option, 0) == 0;
    const std::pair<int32_t, std::string_view> key{itemType, option};
    if (auto it = answers->known.find(key); it != answers->known.end()) return it->second;
    const bool valid = ZFLValidOption(nullptr, itemType, option, 0) == 0;
    answers->known.emplace(std::pair<int32_t, std::string>{itemType, option}, valid);
    return valid;
}

bool option_valid_code(int32_t itemType, int32_t optionCode) {
    struct Answers {
        std::map<std::pair<int32_t, int32_t>, bool> known;
    };
    Answers *answers = tb::platform::ThreadRecord<Answers>::get();
    if (!answers) return ZFLValidOption(nullptr, itemType, nullptr, optionCode) == 0;
    const std::pair<int32_t, int32_t> key{itemType, optionCode};
    if (auto it = answers->known.find(key); it != answers->known.end()) return it->second;
    const bool valid = ZFLValidOption(nullptr, itemType, nullptr, optionCode) == 0;
    answers->known.emplace(key, valid);
    return valid;
}

} // namespace tb::viewer
