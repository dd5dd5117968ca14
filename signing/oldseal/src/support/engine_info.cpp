// The form node and the name/value lists that every call of an old engine takes.
#include "DefaultSecurityEngine.h"
#include "SecurityEngine.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "oldseal.h"
#include "support/support.h"
#include "tamberly/dictionary_functions.h"

namespace tb::oldseal {

namespace {
constexpr int32_t kLocInfo = 1253;
constexpr int32_t kRelationChild = 1;
} // namespace

EngineInfo::~EngineInfo() {
    // Only a form from the object data carries a reference. A scratch item belongs to the tree
    // under scratch_ and goes with its root.
    if (form_ && counted_) VQSObject_ReleaseRef(form_);
    if (scratch_) ZFLDestroy(scratch_);
}

// Call it once per object, since the lists are appended to and not replaced. After a failure the
// destructor frees whatever was already taken.
int32_t EngineInfo::load(VQSObject engine, bool lists) {
    if (!engine) {
        VK_INVALID(kSrcUtils, kLocInfo);
        return -1;
    }
    {
        Ref typed;
        // The status is not looked at because a missing "formNodeP" is a normal case: typed stays
        // empty and the scratch form is made below.
        SecurityEngine_GetObjectDataW(engine, u"formNodeP", typed.out());
        if (typed) {
            VQSObject node = nullptr;
            if (VQUDGetInterface(typed.get(), &node) == 0 && node) {
                form_ = node;
                counted_ = true;
            }
        }
    }
    if (!form_) {
        // An engine used without a form works on a scratch form of its own: a page with a
        // signature item whose format names the signing type.
        VQSObject root = nullptr;
        int32_t st = ZFLCreateFormW(u"6.5.0", u"page1", &root);
        if (st != 0 || !root) return call_failed(kSrcUtils, kLocInfo, st);
        // Stored at once, so that the destructor destroys the form on each failure return below.
        scratch_ = root;
        // The page is the second child of the root. If it is missing, item becomes null and the
        // same check reports it.
        VQSObject page = ZFLGetNext(ZFLGetChildren(root));
        VQSObject item = page ? ZFLCreateW(page, kRelationChild, u"signature", nullptr, nullptr, u"signature1") : nullptr;
        if (!item) return call_failed(kSrcUtils, kLocInfo, -1);
        if ((st = ZFLSetLiteralByRefW(item, u"signformat", 0, u"SignatureType=Sign")) != 0)
            return call_failed(kSrcUtils, kLocInfo, st);
        form_ = item;
    }
    if (!lists) return 0;
    Ref data;
    int32_t st = SecurityEngine_GetInitData(engine, data.out());
    if (st != 0) return call_failed(kSrcUtils, kLocInfo, st);
    // An engine without init data is valid and leaves both lists empty with a count of 0.
    if (!data) return 0;
    WList keys, values;
    if ((st = StringDictionary_ConvertToStringListW(data.get(), &keys.items, &keys.count, &values.items,
                                                    &values.count)) != 0)
        return call_failed(kSrcUtils, kLocInfo, st);
    // Stops at the shorter list and turns null entries into empty texts, so that a name and its
    // value keep the same index.
    for (int32_t i = 0; i < keys.count && i < values.count; ++i) {
        nameText_.push_back(keys.items[i] ? keys.items[i] : u"");
        valueText_.push_back(values.items[i] ? values.items[i] : u"");
    }
    // The pointers are taken in a second pass, once the text vectors have stopped growing. Growth
    // moves the strings, and a short string keeps its characters inside itself, so earlier
    // pointers would dangle.
    for (size_t i = 0; i < nameText_.size(); ++i) {
        names_.push_back(nameText_[i].c_str());
        values_.push_back(valueText_[i].c_str());
    }
    return 0;
}

} // namespace tb::oldseal
