// A live form's document keeps nothing of the nodes made in it and ended: a program that
// keeps a form open and adds and removes items and options for as long as it runs (a
// server, an editor) uses the same memory after 20,000 of them as after the first hundred.
// Each row makes nodes through one door that makes them and ends them through one that
// ends them, on one form, and measures the heap in use (with the blocks the allocator maps
// apart) around its uses. The doors: an item made by ZFLCreateNode (the item with its
// options, its sid an attribute), an option ZFLSetLiteralByRef makes, an element made,
// given an attribute, placed and taken out through the DOM functions, and an item's copy
// by ZFLDuplicate; each ended by ZFLDestroy or the DOM's removal.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "held_nodes.h"
#include "platform/instrumented.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"

namespace {

using nctest::Ref;

// The uses a row makes: where a sanitizer's checker keeps freed memory aside the heap says
// nothing, and the row only shows that its uses run.
constexpr long kUses = tb::platform::kHeapInUseTells && tb::platform::kInstrumentedWaitScale == 1 ? 20000 : 500;
constexpr long kWarm = 100;

// The form every row makes its nodes on, read once for the program.
using nctest::SampleFormPage;

// A door's use: makes its nodes and ends them; false when a call failed.
using Use = std::function<bool()>;

struct Door {
    const char *name;
    std::function<Use(VQSObject page)> prepare; // the use on this page, with what it needs made once
};

VQSObject item_on(VQSObject page, const char *sid) {
    VQSObject made = nullptr;
    return ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, sid, &made) == 0 ? made : nullptr;
}

const Door kDoors[] = {
    {"an item ZFLCreateNode makes, ended by ZFLDestroy",
     [](VQSObject page) -> Use {
         return [page] {
             VQSObject item = item_on(page, "HEAP_ITEM");
             return item && ZFLDestroy(item) == 0;
         };
     }},
    {"an option ZFLSetLiteralByRef makes, ended by ZFLDestroy",
     [](VQSObject page) -> Use {
         VQSObject item = item_on(page, "HEAP_OPTIONS");
         if (!item) return nullptr;
         return [item] {
             if (ZFLSetLiteralByRef(item, "label", 0, "A label") != 0) return false;
             VQSObject option = ZFLDereference(item, "label", 0, ZFL_REFERENCE_OPTION);
             return option && ZFLDestroy(option) == 0;
         };
     }},
    {"an element the DOM makes, given a sid, placed on the page and taken out",
     [](VQSObject page) -> Use {
         Ref element = nctest::dom_of(page);
         Ref document;
         TBWChar *ns = nullptr;
         if (!element) return nullptr;
         if (Node_GetOwnerDocument(element, document.out()) != 0 || !document) return nullptr;
         if (Node_GetNamespaceURIW(element, &ns) != 0) return nullptr;
         std::u16string uri = ns ? ns : u"";
         cp_freeW(ns);
         auto held = std::make_shared<std::pair<Ref, Ref>>(std::move(element), std::move(document));
         return [held, uri]() {
             Ref made, appended, removed;
             return Document_CreateElementNSW(held->second, uri.c_str(), u"field", made.out()) == 0 &&
                    Element_SetAttributeNSW(made, nullptr, u"sid", u"HEAP_DOM") == 0 &&
                    Node_AppendChild(held->first, made, appended.out()) == 0 &&
                    Node_RemoveChild(held->first, made, removed.out()) == 0;
         };
     }},
    {"an item's copy ZFLDuplicate places on the page, ended by ZFLDestroy",
     [](VQSObject page) -> Use {
         VQSObject item = item_on(page, "HEAP_ORIGINAL");
         if (!item || ZFLSetLiteralByRef(item, "value", 0, "copied") != 0) return nullptr;
         return [item, page] {
             VQSObject copy = ZFLDuplicate(item, page, PLACE_LAST_CHILD, "HEAP_COPY");
             return copy && ZFLDestroy(copy) == 0;
         };
     }},
};

class DocumentHeap : public ::testing::TestWithParam<Door> {};

TEST_P(DocumentHeap, StaysFlatOverItsUses) {
    SCOPED_TRACE(GetParam().name);
    VQSObject page = SampleFormPage::page();
    ASSERT_NE(page, nullptr);
    const Use use = GetParam().prepare(page);
    ASSERT_TRUE(use) << "the door's nodes could not be prepared";
    size_t before = 0;
    for (long i = 0; i < kUses; ++i) {
        if (i == kWarm) before = tb::platform::heap_in_use();
        ASSERT_TRUE(use()) << "use " << i;
    }
    const size_t after = tb::platform::heap_in_use();
    if (tb::platform::kHeapInUseTells) {
        // A byte a use would be some 20 KiB over the uses.
        EXPECT_LT(after, before + 16 * 1024) << "the heap grew by " << (after - before) << " bytes over "
                                             << (kUses - kWarm) << " uses";
    }
}

INSTANTIATE_TEST_SUITE_P(Doors, DocumentHeap, ::testing::ValuesIn(kDoors),
                         [](const ::testing::TestParamInfo<Door> &info) { return std::to_string(info.index); });

// The same items made on a fresh form and on one whose document kept the elements of 500
// ended items (each with a value, a label and an attribute of its own) are written into the same bytes: an element
// made of a kept one carries nothing of its earlier use (no attribute, child, name or place).
std::string made_and_written(bool endedFirst) {
    const std::string sample = nctest::source_path("examples/forms/sample.xfdl");
    VQSObject form = ZFLReadForm(sample.c_str(), 0);
    VQSObject page = form ? ZFLDereference(form, "PAGE1", 0, ZFL_REFERENCE_PAGE) : nullptr;
    if (!page) return "the form was not read";
    for (int i = 0; endedFirst && i < 500; ++i) {
        VQSObject gone = item_on(page, "ENDED");
        if (!gone || ZFLSetLiteralByRef(gone, "value", 0, "v") != 0 || ZFLSetLiteralByRef(gone, "label", 0, "l") != 0 ||
            ZFLSetAttribute(gone, nullptr, "note", "ended") != 0 || ZFLDestroy(gone) != 0)
            return "an ended item failed";
    }
    VQSObject first = item_on(page, "KEPT0");
    if (!first || ZFLSetLiteralByRef(first, "value", 0, "first") != 0) return "the first item failed";
    for (int i = 1; i < 30; ++i) {
        const std::string sid = "KEPT" + std::to_string(i), value = "value " + std::to_string(i);
        VQSObject made = nullptr;
        if (i % 3 == 0) made = ZFLDuplicate(first, page, PLACE_LAST_CHILD, sid.c_str());
        else ZFLCreateNode(i % 2 ? first : page, i % 2 ? PLACE_AFTER_NODE : PLACE_LAST_CHILD, i % 2 ? "label" : "field",
                           nullptr, nullptr, sid.c_str(), &made);
        if (!made || ZFLSetLiteralByRef(made, "value", 0, value.c_str()) != 0) return "item " + sid + " failed";
        if (i % 5 == 0) {
            VQSObject copy = ZFLDuplicate(made, page, PLACE_LAST_CHILD, "COPIED");
            if (!copy || ZFLDestroy(copy) != 0) return "a copy failed";
        }
    }
    const std::string path = ::testing::TempDir() + "/document_heap_" + std::to_string(endedFirst) + ".xfdl";
    const int written = ZFLWriteForm(form, path.c_str(), nullptr, 0);
    ZFLDestroy(form);
    if (written != 0) return "the form was not written";
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

TEST(DocumentHeap, ElementsMadeOfEndedOnesAreWrittenAsNewOnes) {
    const std::string fresh = made_and_written(false);
    ASSERT_GT(fresh.size(), 1000u) << fresh;
    EXPECT_EQ(made_and_written(true), fresh);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // Torn down in the reverse order: the form ends before the system does.
    ::testing::AddGlobalTestEnvironment(new SampleFormPage);
    return RUN_ALL_TESTS();
}
