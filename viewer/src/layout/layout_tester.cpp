// The layout security test over a form: item lists built as the page view builds them
// (without widgets), the items each signature signed, the page strings and the sweep.
#include "layout/layout_tester.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Document.h"
#include "platform/thread_record.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/items.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ascii.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

using platform::same_ignoring_case;

constexpr uint32_t kVersion45 = 0x04050000, kVersion50 = 0x05000000, kVersion50Last = 0x0500FFFF;
constexpr uint32_t kMarkSignature = 0x20;
constexpr int32_t kItemSignature = 0x2014;
constexpr int32_t kRelationAfter = 2;
constexpr uint32_t kCreate = 0x10001;
constexpr int32_t kErrorKind = 8;
constexpr int32_t kLocation = 8410;            // the layout security test
constexpr int32_t kMsgTestFailed = 8400;       // "Function failed in the execution of the Layout Security Test."
constexpr int32_t kMsgOverlap = 8403;          // the test could not complete
constexpr int32_t kMsgMismatch = 8414;         // signed items moved
constexpr int32_t kMsgNoSignatureName = 8425;  // "Signature SID not specified in Signature button."
constexpr int32_t kMsgWriteFailed = 8428;      // "Writing layoutinfo option for Signature item failed."
constexpr const char *kClickWrapEngine = "devorazev";

// The colours recorded under "useSystemColors": fixed defaults (red, green, blue; the
// classic desktop scheme), so a signature does not depend on the theme of the one who
// signed.
struct RecordedColour {
    const char *name;
    int r, g, b;
};
constexpr RecordedColour kRecordedColours[] = {
    {"window", 255, 255, 255},       {"windowtext", 0, 0, 0},       {"borderlight", 255, 255, 255},
    {"bordershadow", 128, 128, 128}, {"buttonface", 212, 208, 200}, {"buttontext", 0, 0, 0},
};

void register_failure(int32_t message, const std::string &extra) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, kErrorKind, 0, kLocation, message,
                         extra.empty() ? nullptr : extra.c_str());
}

// The signing engine a signature format names ("signengine", else "engine"), as written.
std::string signing_engine(VQSObject node) {
    const std::string format = reference_literal(node, "signformat").value_or("");
    if (format.empty()) return {};
    char *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
    int16_t count = 0;
    if (ZUMIMEBreakIntoParts(format.c_str(), &type, &subtype, &keys, &values, &count) != 0) {
        ZEClearError(0);
        return {};
    }
    std::string engine, signEngine;
    bool hasSignEngine = false;
    for (int16_t i = 0; i < count; ++i) {
        if (!keys || !keys[i]) continue;
        const std::string_view key = keys[i];
        const std::string value = values && values[i] ? values[i] : "";
        if (same_ignoring_case(key, "signengine")) signEngine = value, hasSignEngine = true;
        else if (same_ignoring_case(key, "engine")) engine = value;
    }
    ZUMIMECleanUpParts(&type, &subtype, &keys, &values, count);
    return hasSignEngine ? signEngine : engine;
}

// The pages after the global page.
std::vector<VQSObject> pages_of(VQSObject form) {
    std::vector<VQSObject> pages = node_children(form);
    if (!pages.empty()) pages.erase(pages.begin());
    return pages;
}

// The items of one page that take part: visible items of each pane in item-list order.
struct PageItems {
    VQSObject page = nullptr;
    FontList fonts;
    WindowlessHost host;
    std::unique_ptr<ItemList> toolbar, formPane;
    std::vector<VisibleItem *> panes[2];

    explicit PageItems(VQSObject p) : page(p) {
        toolbar = std::make_unique<ItemList>(&fonts, nullptr, &host);
        formPane = std::make_unique<ItemList>(&fonts, nullptr, &host);
        toolbar->create_items(page, false, true, false);
        formPane->create_items(page, false, false, false);
        take(*toolbar, panes[0]);
        take(*formPane, panes[1]);
    }
    static void take(ItemList &list, std::vector<VisibleItem *> &out) {
        ListCursor c = nullptr;
        while (MeasurableItem *i = list.get_next(c)) {
            auto *v = dynamic_cast<VisibleItem *>(i);
            if (!v || v->type() == item_type::kSpacer) continue;
            if (reference_literal(v->node(), "visible").value_or("") == "off") continue;
            out.push_back(v);
        }
    }
};

// Marks the form for a signature (by its button or its item).
void mark_for(VQSObject form, VQSObject trigger) {
    if (ZFLMarkTransmitFlags(form, trigger, kMarkSignature, nullptr, 0, nullptr, 0) != 0) ZEClearError(0);
}

// Whether the signature the form is marked for signed an item of the page.
bool signed_item(VQSObject item, VQSObject page, uint32_t version) {
    if (version <= kVersion50Last && ZFLOKToTransmit(page) != 0) return true;
    return ZFLOKToTransmit(item) == 0;
}

// One signature the test judges: its trigger for the marking and its recorded digests.
struct LayoutSignature {
    VQSObject item = nullptr;    // the signature item (null while recording)
    VQSObject trigger = nullptr; // what the form is marked with
    std::string name;
    std::map<std::string, std::string> pageDigests; // page identifier -> digest
};

// The button on the signature item's page that names it, else the item itself: the same
// trigger the recording marked the form with.
VQSObject trigger_of(VQSObject signatureItem) {
    const std::string name = node_name(signatureItem);
    for (VQSObject i : node_children(ZFLGetParent(signatureItem)))
        if (node_type(i) == item_type::kButton && reference_literal(i, "signature").value_or("") == name) return i;
    return signatureItem;
}

std::map<std::string, std::string> recorded_digests(VQSObject signatureItem) {
    std::map<std::string, std::string> out;
    VQSObject layout = option_node(signatureItem, "layoutinfo");
    for (VQSObject e : node_children(layout)) {
        if (!same_ignoring_case(node_name(e), "pagehashes")) continue;
        for (VQSObject p : node_children(e)) out[node_name(p)] = node_literal(p).value_or("");
        break;
    }
    return out;
}

// Where the element change count of a form's document lies, and its table's generation
// (the document's work "ElementChangeCount"): the count moves with every element made,
// taken out or renamed and every attribute set, not with the text inside an element; the
// generation moves at the document's end. Null when the document does not tell.
struct ElementCount {
    VQSObject document = nullptr; // only compared
    const std::atomic<uint64_t> *changes = nullptr, *generation = nullptr;
};

ElementCount element_count_of(VQSObject form) {
    ElementCount out;
    VQSObject node = nullptr, document = nullptr;
    if (OMUtils_ConvertToNode(form, &node) != 0 || !node) {
        ZEClearError(0);
        return out;
    }
    if (Node_GetOwnerDocument(node, &document) != 0) ZEClearError(0);
    if (!document) std::swap(document, node); // the form's node is its document
    if (node) VQSObject_ReleaseRef(node);
    if (!document) return out;
    VQSObject *results = nullptr;
    int32_t count = 0;
    intptr_t changes = 0, generation = 0;
    if (Document_PerformWorkW(document, u"ElementChangeCount", nullptr, 0, &results, &count) == 0 && count == 2 &&
        results && results[0] && results[1] && VQUDGetRaw(results[0], &changes) == 0 &&
        VQUDGetRaw(results[1], &generation) == 0 && changes && generation) {
        out.document = document;
        out.changes = reinterpret_cast<const std::atomic<uint64_t> *>(changes);
        out.generation = reinterpret_cast<const std::atomic<uint64_t> *>(generation);
    } else {
        ZEClearError(0);
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    VQSObject_ReleaseRef(document);
    return out;
}

// The signature items of the form's pages. Finding them looks at every item of the form,
// so the list is kept while the form's elements stay as they were: an item made, taken out
// or given another type moves the element count. What their options say (the engine, the
// recorded digests) is text, which does not move it, and is read at every test.
std::vector<VQSObject> signature_items(VQSObject form) {
    struct Kept {
        VQSObject form = nullptr, document = nullptr; // only compared
        const std::atomic<uint64_t> *changes = nullptr, *generation = nullptr;
        uint64_t changesAt = 0, generationAt = 0;
        std::vector<VQSObject> items;
    };
    // A ThreadRecord: it serves in the thread's last destructors too.
    Kept none;
    Kept *record = tb::platform::ThreadRecord<Kept>::get();
    Kept &kept = record ? *record : none;
    const ElementCount count = element_count_of(form);
    const bool known = count.changes && count.generation;
    if (known && kept.form == form && kept.document == count.document && kept.changes == count.changes &&
        kept.generation == count.generation && kept.changesAt == count.changes->load(std::memory_order_acquire) &&
        kept.generationAt == count.generation->load(std::memory_order_acquire))
        return kept.items;
    std::vector<VQSObject> items;
    for (VQSObject page : pages_of(form))
        for (VQSObject i = ZFLGetChildren(page); i; i = ZFLGetNext(i))
            if (node_type(i) == kItemSignature) items.push_back(i);
    kept = {};
    if (known)
        kept = {form, count.document, count.changes, count.generation, count.changes->load(std::memory_order_acquire),
                count.generation->load(std::memory_order_acquire), items};
    return items;
}

std::vector<LayoutSignature> layout_signatures(VQSObject form) {
    std::vector<LayoutSignature> out;
    for (VQSObject i : signature_items(form))
        if (is_layout_signature(i)) out.push_back({i, trigger_of(i), node_name(i), recorded_digests(i)});
    return out;
}

// The items each signature signed, over the whole form: the form is marked once per
// signature (a marking walks the whole form), and every page is then judged from these
// sets.
struct Signed {
    std::vector<std::set<VQSObject>> items; // per signature: the item nodes it signed
    std::set<VQSObject> settings;           // kvo_settings options some signature covers
};

Signed mark_signatures(VQSObject form, const std::vector<VQSObject> &pages,
                       const std::vector<LayoutSignature> &sigs, uint32_t version) {
    Signed out;
    out.items.resize(sigs.size());
    std::vector<VQSObject> settings;
    for (VQSObject page : pages) {
        VQSObject global = item_by_reference(page, "global");
        if (VQSObject o = global ? option_node(global, "kvo_settings") : nullptr) settings.push_back(o);
    }
    VQSObject formGlobal = item_by_reference(form, "global.global");
    if (VQSObject o = formGlobal ? option_node(formGlobal, "kvo_settings") : nullptr) settings.push_back(o);
    for (size_t s = 0; s < sigs.size(); ++s) {
        mark_for(form, sigs[s].trigger);
        for (VQSObject page : pages)
            for (VQSObject item : node_children(page))
                if (signed_item(item, page, version)) out.items[s].insert(item);
        for (VQSObject o : settings)
            if (ZFLOKToTransmit(o) == 0) out.settings.insert(o);
    }
    return out;
}

// What the sweep and the strings of one page need: which signature signed which item.
struct Judged {
    std::vector<layout::SweepItem> sweep[2];
    std::vector<std::vector<bool>> signedBy[2];
    bool overlapCovered = false;     // the page's tolerance is covered by a signature
    bool formOverlapCovered = false; // the form's
};

Judged judge_page(PageItems &items, VQSObject form, const Signed &marks) {
    Judged j;
    const size_t count = marks.items.size();
    for (int p = 0; p < 2; ++p) j.signedBy[p].assign(items.panes[p].size(), std::vector<bool>(count, false));
    VQSObject global = item_by_reference(items.page, "global");
    VQSObject settings = global ? option_node(global, "kvo_settings") : nullptr;
    VQSObject formGlobal = item_by_reference(form, "global.global");
    VQSObject formSettings = formGlobal ? option_node(formGlobal, "kvo_settings") : nullptr;
    j.overlapCovered = settings && marks.settings.count(settings) != 0;
    j.formOverlapCovered = formSettings && marks.settings.count(formSettings) != 0;
    for (int p = 0; p < 2; ++p)
        for (size_t k = 0; k < items.panes[p].size(); ++k) {
            VisibleItem *v = items.panes[p][k];
            for (size_t s = 0; s < count; ++s) j.signedBy[p][k][s] = marks.items[s].count(v->node()) != 0;
            const Box &b = v->item_box();
            j.sweep[p].push_back({v->name(), b.x, b.y, b.width, b.height, v->type() == item_type::kBox, k,
                                  j.signedBy[p][k]});
        }
    return j;
}

std::vector<layout::DescribedItem> described(const PageItems &items, const Judged &j, int pane, size_t slot) {
    std::vector<layout::DescribedItem> out;
    for (size_t k = 0; k < items.panes[pane].size(); ++k) {
        if (!j.signedBy[pane][k][slot]) continue;
        const Box &b = items.panes[pane][k]->item_box();
        out.push_back({items.panes[pane][k]->name(), b.x, b.y, b.width, b.height});
    }
    return out;
}

int32_t tolerance(VQSObject form, VQSObject page, const Judged &j) {
    VQSObject pageGlobal = item_by_reference(page, "global");
    layout::OverlapSetting p{pageGlobal ? reference_literal(pageGlobal, "kvo_settings[validoverlap]") : std::nullopt,
                             j.overlapCovered};
    VQSObject formGlobal = item_by_reference(form, "global.global");
    layout::OverlapSetting f{formGlobal ? reference_literal(formGlobal, "kvo_settings[validoverlap]") : std::nullopt,
                             j.formOverlapCovered};
    return layout::valid_overlap(p, f);
}

// The sweep of both panes; refused pairs are registered.
bool sweep_page(VQSObject form, VQSObject page, const Judged &j, uint32_t version) {
    const bool newOrder = version >= kVersion50;
    const int32_t v = newOrder ? tolerance(form, page, j) : 0;
    bool ok = true;
    for (int p = 0; p < 2; ++p) {
        const layout::SweepResult r = layout::sweep_pane(j.sweep[p], newOrder, v);
        if (!r.completed) {
            register_failure(kMsgOverlap, node_name(page));
            ok = false;
        }
        // One record for the pane's refused pairs, however many the sweep found.
        if (!r.refused.empty()) {
            register_failure(kMsgTestFailed, layout::refused_pairs_text(node_name(page), r));
            ok = false;
        }
    }
    return ok;
}

std::string page_digest(const PageItems &items, const Judged &j, size_t slot, const LayoutTestOptions &options) {
    return layout::digest_text(
        layout::page_string(described(items, j, 0, slot), described(items, j, 1, slot), options.encoding));
}

// The compute system stays off while the signature item is written.
struct ComputeOff {
    VQSObject form;
    int16_t was = 0;
    bool known = false;
    explicit ComputeOff(VQSObject f) : form(f) {
        known = ZFLGetActiveForComputationalSystem(form, &was) == 0;
        if (!known) ZEClearError(0);
        ZFLSetActiveForComputationalSystem(form, -1);
    }
    ~ComputeOff() {
        if (known) ZFLSetActiveForComputationalSystem(form, was);
    }
};

bool set_by_reference(VQSObject item, const std::string &reference, const std::string &text) {
    VQSObject node = ZFLDereference(item, reference.c_str(), 0, kCreate);
    return node && ZFLSetLiteral(node, text.c_str()) == 0;
}

} // namespace

bool is_layout_signature(VQSObject signatureItem) {
    if (!signatureItem) return false;
    if (same_ignoring_case(signing_engine(signatureItem), kClickWrapEngine)) return false;
    if (node_type(signatureItem) != kItemSignature) return true;
    return option_node(signatureItem, "layoutinfo") != nullptr;
}

bool record_signature_layout(VQSObject button, const LayoutTestOptions &options) {
    VQSObject form = form_of(button);
    if (!button || !form) {
        register_failure(kMsgTestFailed, "");
        return false;
    }
    const uint32_t version = ZFLGetFormVersion(form);
    if (version < kVersion45) return true;
    const std::string name = reference_literal(button, "signature").value_or("");
    if (name.empty()) {
        register_failure(kMsgNoSignatureName, "");
        return false;
    }
    // A click-wrap signature takes no layout.
    if (same_ignoring_case(signing_engine(button), kClickWrapEngine)) return true;
    VQSObject page = ZFLGetParent(button);
    if (VQSObject existing = child_named(page, name)) {
        if (!is_layout_signature(existing)) return true;
        if (option_node(existing, "mimedata")) return true; // signed already: recorded then
        ZFLDestroy(existing);
    }
    std::vector<LayoutSignature> self{{nullptr, button, name, {}}};
    std::vector<std::pair<std::string, std::string>> digests;
    const std::vector<VQSObject> pages = pages_of(form);
    const Signed marks = mark_signatures(form, pages, self, version);
    bool ok = true;
    for (VQSObject p : pages) {
        PageItems items(p);
        const Judged j = judge_page(items, form, marks);
        if (!sweep_page(form, p, j, version)) ok = false;
        digests.emplace_back(node_name(p), page_digest(items, j, 0, options));
    }
    if (!ok) return false;
    ComputeOff off(form);
    VQSObject item = ZFLCreate(button, kRelationAfter, "signature", nullptr, nullptr, name.c_str());
    bool written = item != nullptr;
    if (written && options.useSystemColors)
        for (const RecordedColour &c : kRecordedColours) {
            const std::string base = std::string("colorinfo[") + c.name + "][";
            written = written && set_by_reference(item, base + "0]", std::to_string(c.r)) &&
                      set_by_reference(item, base + "1]", std::to_string(c.g)) &&
                      set_by_reference(item, base + "2]", std::to_string(c.b));
        }
    for (const auto &[pageName, digest] : digests)
        written = written && set_by_reference(item, "layoutinfo[pagehashes][" + pageName + "]", digest);
    if (!written) {
        if (item) ZFLDestroy(item);
        register_failure(kMsgWriteFailed, "");
        return false;
    }
    return true;
}

bool layout_signature_completed(VQSObject button) {
    VQSObject page = button ? ZFLGetParent(button) : nullptr;
    const std::string name = button ? reference_literal(button, "signature").value_or("") : "";
    VQSObject item = page && !name.empty() ? child_named(page, name) : nullptr;
    if (!item) return false;
    int state = -1;
    for (VQSObject o : node_children(item)) {
        if (ZFLIsControlled(o) == 0) continue; // controlled options do not count
        const std::string n = node_name(o);
        if (n == "layoutinfo") state = state == -1 ? 0 : 1;
        else if (n != "colorinfo") state = 1;
    }
    if (state == 1) return true;
    ZFLDestroy(item);
    return false;
}

bool verify_signature_layout(VQSObject form, VQSObject onlyPage, const LayoutTestOptions &options) {
    if (!form || ZFLGetFormVersion(form) < kVersion45) return true;
    const uint32_t version = ZFLGetFormVersion(form);
    const std::vector<LayoutSignature> sigs = layout_signatures(form);
    if (sigs.empty()) return true;
    std::vector<VQSObject> pages = pages_of(form);
    if (onlyPage) std::erase_if(pages, [onlyPage](VQSObject p) { return p != onlyPage; });
    const Signed marks = mark_signatures(form, pages, sigs, version);
    bool ok = true;
    for (VQSObject p : pages) {
        PageItems items(p);
        const Judged j = judge_page(items, form, marks);
        if (!sweep_page(form, p, j, version)) ok = false;
        const std::string pageName = node_name(p);
        for (size_t s = 0; s < sigs.size(); ++s) {
            auto recorded = sigs[s].pageDigests.find(pageName);
            if (recorded == sigs[s].pageDigests.end()) continue; // this signature did not record the page
            const std::vector<layout::DescribedItem> tool = described(items, j, 0, s), pane = described(items, j, 1, s);
            if (layout::digest_matches(recorded->second, tool, pane, options.encoding)) continue;
            register_failure(kMsgMismatch, ": " + sigs[s].name + " failed to validate the layout for " + pageName + ".");
            ok = false;
        }
    }
    return ok;
}

std::string page_layout_digest(VQSObject page, VQSObject signer, const LayoutTestOptions &options) {
    VQSObject form = form_of(page);
    if (!form || !signer) return {};
    const VQSObject trigger = node_type(signer) == kItemSignature ? trigger_of(signer) : signer;
    std::vector<LayoutSignature> one{{nullptr, trigger, node_name(signer), {}}};
    const Signed marks = mark_signatures(form, {page}, one, ZFLGetFormVersion(form));
    PageItems items(page);
    const Judged j = judge_page(items, form, marks);
    return page_digest(items, j, 0, options);
}

} // namespace tb::viewer
