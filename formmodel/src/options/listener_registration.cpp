// Attaching the model's DOM event listeners: one new listener object per registration,
// owned by the document's event system once added.
#define FM_SOURCE u"src/formmodel/options/listener_registration"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "EventListener.h"
#include "Node.h"
#include "options/options_internal.h"
#include "support/report.h"
#include "module/model.h"
#include "tamberly/direct_value_listener.h"
#include "tamberly/legacy_objects.h"

using namespace tb::formmodel::options;

namespace {
constexpr int32_t kLocRegisterListener = 3439;
constexpr int32_t kHandleEventId = 118111;

// The value listeners the model registered, each with its document and that document's
// record as they were at the registration: the direct form of the listener is called with
// the document, and finding the record again through the document's user data costs some
// 2,000 instructions a value. An entry goes when its listener object ends (a delete
// listener: a listener object has its own method table, so it is deleted, never pooled)
// and when its record is freed; it answers only for the document it was registered in.
struct ValueListenerRecord {
    VQSObject document; // no reference: the document's event system holds the listener
    TBFormGlobals *globals;
};
std::mutex g_valueListenersLock;
std::unordered_map<VQSObject, ValueListenerRecord> g_valueListeners;

int16_t value_listener_ended(VQSObject listener) {
    std::lock_guard<std::mutex> hold(g_valueListenersLock);
    g_valueListeners.erase(listener);
    return 0;
}

// Remembers the record of a new value listener; a listener whose end cannot be heard is
// not remembered (its direct form then finds the record through the document).
void remember_value_listener(VQSObject listener, VQSObject document, TBFormGlobals *globals) {
    if (VQSObject_RegisterDeleteListenerW(listener, &value_listener_ended, 0, 0) != 0) return;
    std::lock_guard<std::mutex> hold(g_valueListenersLock);
    g_valueListeners[listener] = ValueListenerRecord{document, globals};
}

} // namespace

namespace tb::formmodel::options {

TBFormGlobals *value_listener_record(VQSObject listener, VQSObject document) {
    std::lock_guard<std::mutex> hold(g_valueListenersLock);
    auto it = g_valueListeners.find(listener);
    return it != g_valueListeners.end() && it->second.document == document ? it->second.globals : nullptr;
}

void forget_value_listener_record(const TBFormGlobals *globals) {
    std::lock_guard<std::mutex> hold(g_valueListenersLock);
    for (auto &entry : g_valueListeners)
        if (entry.second.globals == globals) entry.second.globals = nullptr;
}

} // namespace tb::formmodel::options

int32_t FormModel_RegisterListener(VQSObject target, const TBWChar *ns, const TBWChar *type, VQSProc handler,
                                   int32_t order, int32_t group, const TBWChar *filterNamespace,
                                   const TBWChar *filterLocalName) {
    if (!target || !handler) {
        FM_INVALID(kLocRegisterListener);
        return -1;
    }
    // Only form documents get model listeners.
    Held document;
    TBFormGlobals *globals = nullptr;
    {
        TBStatus st = document_of(target, document.out(), kLocRegisterListener);
        if (st == 0) st = globals_of(document, &globals, kLocRegisterListener);
        if (st != 0) {
            FM_CALL(kLocRegisterListener, st);
            return st;
        }
    }
    // A listener that only calls its handler (no name filter, no direct form) is the same
    // whatever it is registered on: the document keeps one per handler in its user data
    // (which releases it with the document), and every such registration of the handler
    // in that document shares it. The value listener, which keeps a record of its own,
    // and a filtered listener are made for their registration.
    const bool shared =
        handler != reinterpret_cast<VQSProc>(&FormModelListener_HandleDataChanges) && !filterNamespace && !filterLocalName;
    Held listener;
    std::u16string sharedKey;
    if (shared) {
        // The key names the handler by its address, in hexadecimal.
        sharedKey = u"FORMMODEL_Listener_";
        auto address = reinterpret_cast<uintptr_t>(handler);
        for (int shift = static_cast<int>(sizeof address * 8) - 4; shift >= 0; shift -= 4)
            sharedKey += u"0123456789abcdef"[(address >> shift) & 0xfu];
        if (TBStatus st = Node_GetUserDataW(document, sharedKey.c_str(), listener.out()); st != 0) {
            FM_CALL(kLocRegisterListener, st);
            return st;
        }
    }
    const bool made = !listener;
    // A table of its own: the handler is installed on this listener, not on its class.
    if (made)
        listener.reset(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u,
                                                 static_cast<int16_t>(-1), 0));
    if (!listener) {
        FM_CALL(kLocRegisterListener, -1);
        return -1;
    }
    TBStatus st = made ? EventListener_SetObjectProcW(listener, handler, kHandleEventId) : 0;
    if (st == 0 && made && shared) st = Node_SetUserDataW(document, sharedKey.c_str(), listener, nullptr);
    // The form's format listeners have direct forms for value changes too; a shared
    // listener takes its direct form when it is made.
    TBDirectValueListenerProc direct = nullptr;
    if (handler == reinterpret_cast<VQSProc>(&FormModel_HandleFormatChangesInForm))
        direct = &FormModel_FormatChangedInForm;
    else if (handler == reinterpret_cast<VQSProc>(&FormModel_FormatValueChangesInForm))
        direct = &FormModel_FormatValueChangedInForm;
    if (st == 0 && made && direct)
        st = VQSObject_SetDataW(listener, TB_DIRECT_VALUE_LISTENER_KEY, reinterpret_cast<void *>(direct));
    // The value listener has a direct form, which the DOM module may call instead.
    if (st == 0 && handler == reinterpret_cast<VQSProc>(&FormModelListener_HandleDataChanges)) {
        st = VQSObject_SetDataW(listener, TB_DIRECT_VALUE_LISTENER_KEY,
                                reinterpret_cast<void *>(&FormModelListener_DataChanged));
        if (st == 0) remember_value_listener(listener, document, globals);
    }
    if (st == 0 && (filterNamespace || filterLocalName))
        st = EventListener_SetNameFilterW(listener, filterNamespace, filterLocalName);
    if (st == 0) {
        if (type) {
            st = Node_AddEventListenerW(target, ns, type, listener, order, group);
        } else {
            struct Kind {
                const char16_t *ns, *type;
            };
            const Kind kinds[] = {{nullptr, u"DOMNodeInserted"},
                                  {xfdl60(), u"DOMNodeRemovedAfter"},
                                  {nullptr, u"DOMAttrModified"},
                                  {nullptr, u"DOMCharacterDataModified"}};
            for (const Kind &k : kinds)
                if ((st = Node_AddEventListenerW(target, k.ns, k.type, listener, order, group)) != 0) break;
        }
    }
    if (st != 0) FM_CALL(kLocRegisterListener, st);
    return st;
}
