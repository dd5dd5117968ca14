#pragma once
// The answer of a read-only document work that gives one raw value, an address inside the
// DOM module (a procedure or a table of its calls: valid while the module is loaded, and a
// loaded module stays), asked once per process of the document of the first node that
// needs it. The modules that take the DOM module's one-call readings ("FormatTreeRead",
// "FormatValueRead", "FormNodeStep") keep one of these each.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Document.h"
#include "Node.h"
#include "VQSUserData.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb {

class DocumentWorkOnce {
public:
    explicit constexpr DocumentWorkOnce(const char16_t *work) : work_(work) {}
    DocumentWorkOnce(const DocumentWorkOnce &) = delete;
    DocumentWorkOnce &operator=(const DocumentWorkOnce &) = delete;

    // The work's answer, 0 where the document gives none. It is asked once; only a node
    // whose document cannot be found leaves it to be asked again with the next node.
    intptr_t answer(VQSObject node) {
        if (asked_.load(std::memory_order_acquire)) return raw_.load(std::memory_order_acquire);
        std::lock_guard<std::mutex> hold(lock_);
        if (asked_.load(std::memory_order_acquire)) return raw_.load(std::memory_order_acquire);
        VQSObject document = nullptr;
        if (!node || Node_GetOwnerDocument(node, &document) != 0 || !document) return 0;
        VQSObject *results = nullptr;
        int32_t count = 0;
        intptr_t raw = 0;
        if (Document_PerformWorkW(document, work_, nullptr, 0, &results, &count) == 0 && count == 1 && results &&
            results[0] && VQUDGetRaw(results[0], &raw) == 0)
            raw_.store(raw, std::memory_order_release);
        if (results) ::VQSObject_ReleaseRefListW(results, count);
        ::VQSObject_ReleaseRef(document);
        asked_.store(true, std::memory_order_release);
        return raw_.load(std::memory_order_acquire);
    }

    // The answer if the work was asked already, 0 otherwise: asks nothing.
    intptr_t known() const {
        return asked_.load(std::memory_order_acquire) ? raw_.load(std::memory_order_acquire) : 0;
    }

private:
    const char16_t *work_;
    std::mutex lock_;
    std::atomic<bool> asked_{false};
    std::atomic<intptr_t> raw_{0};
};

} // namespace tb
