// The deletion guard (see deletion_guard.h).
#include "page/deletion_guard.h"

#include <map>

#include "GenericInterface.h"
#include "VQSUserData.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

// Answers the deletion events of a form through one static procedure, which finds its guard in a
// registry keyed by listener object. On the UI thread the rules run at once. From another thread a
// request is queued in the guard's shared state, drained on the UI thread and waited for. The
// rules choose by the depth of the node, and a refusal is registered as an error by the thread
// that answers the event. Teardown refuses the waiting requests before it deregisters the
// listener.
constexpr uint32_t kDeletionEvent = 24110;
constexpr int32_t kEventMethod = 658;
constexpr uint32_t kListenerVersion = 0x1000300;
constexpr int32_t kLocation = 7020;
constexpr int32_t kMsgInternal = 118;
constexpr int32_t kKindNew = 8, kKindPassedOn = 32;
constexpr uint32_t kVersion45 = 0x04050000;
constexpr int32_t kBindModel = 16514, kCustomOption = 0x7FFF, kKvoSettings = 16510;
constexpr int32_t kData = 8198, kInclude = 8202, kReport = 8208;

// install() loads the texts by counting from kUnsupported to kNoDepth (7300 to 7313, fourteen
// texts), so the values stay consecutive and a message added after kNoDepth would have no text
// unless that loop's end moves too.
enum Message : int32_t {
    kUnsupported = 7300,
    kNoNodes = 7301,
    kSelf = 7302,
    kGlobalPage = 7303,
    kShownPage = 7304,
    kPageInUse = 7305,
    kFormGlobals = 7306,
    kPageGlobalInUse = 7307,
    kToolbarShown = 7308,
    kActionShown = 7309,
    kDisconnect = 7310,
    kGlobalOptionInUse = 7311,
    kControlled = 7312,
    kNoDepth = 7313,
};

// A refusal: why, and the status answered.
DeletionGuard::Decision veto(int32_t message, int32_t line, int32_t kind = kKindNew, int16_t status = -1) {
    return {status, message, line, kind};
}
// Status 0 and message 0: answer() registers nothing and the destroy goes ahead.
constexpr DeletionGuard::Decision kAllow{};

// The texts of the refusals, fetched on the UI thread when the first guard is made (the
// bundles are not asked from a deleting thread).
std::once_flag g_textsOnce;
// Written only inside the call_once of install(), before its guard enters the registry, so
// answer() reads it from other threads without a lock.
std::map<int32_t, std::string> g_texts;

// Registers why a destroy was refused on the calling thread's error stack.
int16_t answer(const DeletionGuard::Decision &d) {
    if (d.message) {
        auto it = g_texts.find(d.message);
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, d.line, d.kind, 0, kLocation, kMsgInternal,
                             it == g_texts.end() ? nullptr : it->second.c_str());
    }
    return d.status;
}

// The guards by their listener objects: the event procedure finds its guard here.
std::mutex g_registryLock;
// The callers hold g_registryLock for as long as they use the map.
std::map<VQSObject, DeletionGuard *> &registry() {
    static std::map<VQSObject, DeletionGuard *> guards;
    return guards;
}

} // namespace

std::unique_ptr<DeletionGuard> DeletionGuard::install(VQSObject form, std::function<ShownPage *()> shownPage,
                                                      std::function<bool()> modal) {
    if (!form) return nullptr;
    std::call_once(g_textsOnce, [] {
        for (int32_t m = kUnsupported; m <= kNoDepth; ++m) g_texts[m] = bundle_string(static_cast<uint32_t>(m), 0, false);
    });
    std::unique_ptr<DeletionGuard> guard(new DeletionGuard);
    guard->form_ = form;
    guard->shownPage_ = std::move(shownPage);
    guard->modal_ = std::move(modal);
    guard->uiThread_ = std::this_thread::get_id();
    DeletionGuard *raw = guard.get();
    guard->courier_ = std::make_unique<ui::Courier>();
    VQSObject listener = VQSObject_AllocateObject("com.vexo.vqx.VQXListener", kListenerVersion, -1, 0);
    if (!listener) return nullptr;
    // Until listener_ is set further down, the destructor knows nothing of the listener, so a
    // failure here has to delete it by hand.
    if (VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&DeletionGuard::on_event), kEventMethod) != 0) {
        VQSObject_DeleteObject(listener);
        return nullptr;
    }
    {
        // Entered before the form knows the listener: an event arriving right after the
        // registration already finds its guard, where a missing entry would let the destroy go
        // ahead.
        std::lock_guard<std::mutex> g(g_registryLock);
        registry()[listener] = raw;
    }
    // From here the destructor cleans up: if the registration below fails, it takes the entry out
    // of the registry and deletes the listener.
    guard->listener_ = listener;
    if (GIRegisterListener(form, listener, kDeletionEvent, 0) != 0) {
        guard->form_ = nullptr; // nothing to deregister
        return nullptr;
    }
    return guard;
}

DeletionGuard::~DeletionGuard() {
    {
        // Deletions still waiting are refused first: a deleting thread waits inside the
        // listeners' dispatch, which the deregistration below waits for.
        std::lock_guard<std::mutex> g(shared_->mutex);
        // A thread that copied the shared state but has not queued yet sees this flag and refuses
        // by itself, instead of waiting for a drain that would not come.
        shared_->closing = true;
        for (Request *r : shared_->pending) {
            r->result = veto(kDisconnect, __LINE__);
            r->done = true;
        }
        shared_->pending.clear();
    }
    shared_->answered.notify_all();
    if (listener_) {
        // The lock covers the erase alone. Held across the deregistration, it would block a
        // dispatch that needs it in decide_event() while the deregistration waits for that
        // dispatch.
        std::lock_guard<std::mutex> g(g_registryLock);
        registry().erase(listener_);
    }
    if (form_ && listener_) GIDeregisterListener(form_, listener_, kDeletionEvent);
    if (listener_) VQSObject_DeleteObject(listener_);
}

// Events of other types are answered 0. When the node cannot be fetched it stays null, and rules()
// refuses a null node.
int16_t DeletionGuard::on_event(VQSObject listener, VQSObject event) {
    uint32_t type = 0;
    if (!event || VQXGetEventType(event, &type) != 0 || type != kDeletionEvent) return 0;
    VQSObject source = nullptr, data = nullptr, node = nullptr;
    VQXGetEventSource(event, &source);
    if (VQXGetEventData(event, &data) == 0 && data) {
        VQUDGetInterface(data, &node); // a reference of its own, released after the decision
        VQSObject_ReleaseRef(data);
    }
    const int16_t status = decide_event(listener, source, node);
    if (node) VQSObject_ReleaseRef(node);
    return status;
}

int16_t DeletionGuard::decide_event(VQSObject listener, VQSObject source, VQSObject node) {
    DeletionGuard *guard = nullptr;
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        auto it = registry().find(listener);
        // A listener no longer in the registry has no guard to ask, so the destroy is allowed.
        if (it == registry().end()) return 0;
        guard = it->second;
        if (std::this_thread::get_id() != guard->uiThread_) {
            // The request is queued while the registry holds the guard alive.
            if (guard->modal_ && guard->modal_()) return answer(veto(kDisconnect, __LINE__));
            // This copy keeps the mutex and the condition variable alive while the thread waits,
            // even if the guard goes. Left null, it marks the UI thread's path below.
            shared = guard->shared_;
        }
    }
    if (!shared) {
        // Only options (depth 3 and more) pass unasked during the view's own edits; pages and
        // items still meet the rules, and so do deletions carried over from other threads.
        if (guard->ownEdits_ > 0 && node && ZFLGetDepth(node) >= 3) return 0;
        return guard->decide(source, node);
    }
    // Lives on this thread's stack and is queued by address, so the function must not return
    // before `done` is set.
    Request request;
    request.source = source;
    request.node = node;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->closing) {
        lock.unlock();
        return answer(veto(kDisconnect, __LINE__));
    }
    shared->pending.push_back(&request);
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        // The shared mutex is still held and `closing` was false, so the destructor cannot get
        // past its first step and the guard is alive for the post.
        if (registry().count(listener)) guard->courier_->post([guard] { guard->drain(); });
    }
    // Waiting releases the mutex, which lets drain() take the request. The predicate is needed
    // because notify_all wakes the threads of other requests too.
    shared->answered.wait(lock, [&] { return request.done; });
    lock.unlock();
    // The refusal is the deleting thread's error.
    return answer(request.result);
}

// Leaves out a request drain() has already taken and is deciding.
size_t DeletionGuard::waiting_deletions() const {
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->pending.size();
}

// One run empties the queue: if two threads queue before the first post runs, that run decides
// both and the second finds nothing and returns.
void DeletionGuard::drain() {
    for (;;) {
        Request *r = nullptr;
        {
            std::lock_guard<std::mutex> g(shared_->mutex);
            if (shared_->pending.empty()) return;
            r = shared_->pending.front();
            shared_->pending.pop_front();
        }
        // Run without the mutex, so other threads can queue meanwhile. It calls rules() and not
        // decide(), which would register the refusal on the UI thread instead of the deleting one.
        const Decision result = rules(r->source, r->node);
        {
            std::lock_guard<std::mutex> g(shared_->mutex);
            r->result = result;
            r->done = true;
        }
        shared_->answered.notify_all();
    }
}

bool DeletionGuard::is_current_page(VQSObject node) {
    ShownPage *shown = shownPage_ ? shownPage_() : nullptr;
    // Without the null test, a null node would match a view that shows no page.
    return shown && node && shown->shown_page() == node;
}

bool DeletionGuard::is_node_displayed(VQSObject node) {
    ShownPage *shown = shownPage_ ? shownPage_() : nullptr;
    if (!shown || !node) return false;
    if (shown->has_item_for(node)) return true;
    // Actions and toolbars count as displayed when their page is on screen, even without an item
    // object of their own.
    const int32_t type = node_type(node);
    if ((type == item_type::kAction || type == item_type::kToolbar) && ZFLGetParent(node) == shown->shown_page())
        return true;
    return type == kData && option_node(node, "mimedata") && shown->shows_image_of(node);
}

bool DeletionGuard::page_has_displayed_item(VQSObject page) {
    for (VQSObject c = first_child(page); c; c = ZFLGetNext(c))
        if (is_node_displayed(c)) return true;
    return false;
}

// A failed disconnection carries a status but no message, while an unsupported kind carries both;
// rules() tells them apart by the message. With no page view there is nothing to let go of, and
// the answer is 0.
DeletionGuard::Decision DeletionGuard::disconnect_item(VQSObject node) {
    const int32_t type = node_type(node);
    if (type >= item_type::kBox && type <= item_type::kSpacer && type != item_type::kGlobal && type != kInclude &&
        type != kReport) {
        ShownPage *shown = shownPage_ ? shownPage_() : nullptr;
        return {shown ? shown->on_node_deleted(node) : int16_t{0}, 0, 0, 0};
    }
    return veto(kUnsupported, __LINE__);
}

int16_t DeletionGuard::decide(VQSObject source, VQSObject node) { return answer(rules(source, node)); }

// Depth 1 is a page, 2 an item, 3 and more an option or something below one; any other depth is
// refused.
DeletionGuard::Decision DeletionGuard::rules(VQSObject source, VQSObject node) {
    if (!node || !source) return veto(kNoNodes, __LINE__);
    if (node == source) return veto(kSelf, __LINE__);
    const int16_t depth = ZFLGetDepth(node);
    VQSObject globalPage = first_child(source);
    if (depth == 1) {
        if (node == globalPage) return veto(kGlobalPage, __LINE__);
        if (is_current_page(node)) return veto(kShownPage, __LINE__);
        if (page_has_displayed_item(node)) return veto(kPageInUse, __LINE__);
        return kAllow;
    }
    if (depth == 2) {
        VQSObject page = ZFLGetParent(node);
        if (node == first_child(globalPage)) return veto(kFormGlobals, __LINE__);
        switch (node_type(node)) {
        case item_type::kGlobal:
            return is_current_page(page) || page_has_displayed_item(page) ? veto(kPageGlobalInUse, __LINE__) : kAllow;
        case item_type::kToolbar: return is_current_page(page) ? veto(kToolbarShown, __LINE__) : kAllow;
        case item_type::kAction: return is_current_page(page) ? veto(kActionShown, __LINE__) : kAllow;
        default: break;
        }
        if (!is_node_displayed(node)) return kAllow;
        // Comes after the other checks because it acts: the view lets go of the item here, so no
        // later rule may still refuse the destroy.
        const Decision d = disconnect_item(node);
        if (d.status == 0) return kAllow;
        // The reason (an unsupported kind) first, then the failed disconnection.
        if (d.message) answer(d);
        // If the view answers 5, the message is 0, so only this error is registered and 5 is
        // returned. For an unsupported kind the status is -1 and two errors are registered.
        return veto(kDisconnect, __LINE__, kKindPassedOn, d.status);
    }
    if (depth >= 3) return option_rules(source, node);
    return veto(kNoDepth, __LINE__);
}

DeletionGuard::Decision DeletionGuard::option_rules(VQSObject source, VQSObject node) {
    VQSObject option = node;
    // Climbs to the option at depth 3 that holds the node: from depth 5 it takes two steps, from
    // depth 3 none.
    for (int16_t d = ZFLGetDepth(node); option && d > 3; --d) option = ZFLGetParent(option);
    const int32_t code = node_type(option);
    // The viewer's settings option has a code of its own here; it counts as the custom
    // option it is.
    const bool custom = code == kCustomOption || code == kKvoSettings;
    if (code == kBindModel) return kAllow;
    if (custom) {
        const std::string name = node_name(option);
        // Custom options with a name of their own go freely; unnamed ones and kvo_settings go on
        // to the checks below.
        if (!name.empty() && name != "kvo_settings") return kAllow;
    }
    VQSObject item = ZFLGetParent(option);
    VQSObject page = ZFLGetParent(item);
    // A page global's options are refused while its page is shown or has an item on screen, those
    // of the form globals at any time.
    if (node_type(item) == item_type::kGlobal &&
        (page == first_child(source) || is_current_page(page) || page_has_displayed_item(page)))
        return veto(kGlobalOptionInUse, __LINE__);
    if (is_node_displayed(item)) {
        // A custom option still here is unnamed or kvo_settings; on a displayed item it may go
        // only from form version 0x04050000 on.
        if (ZFLGetFormVersion(source) >= kVersion45 && custom) return kAllow;
        return veto(kGlobalOptionInUse, __LINE__);
    }
    // The predicate answers 0 for a controlled node.
    if (ZFLIsControlled(node) != 0) return kAllow;
    return veto(kControlled, __LINE__);
}

} // namespace tb::viewer
