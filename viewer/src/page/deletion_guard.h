// The deletion guard of a shown form: before the form-node library destroys a node of the
// form it asks the form's listeners, and the guard refuses every destroy that would tear
// a page or an item away from under the screen, disconnects an item on screen when its
// deletion can go ahead, and registers an error that says why a deletion was refused.
//
// The page on screen is only ever touched on the UI thread: a deletion asked on another
// thread is carried to the UI thread and waited for, and refused while the UI thread runs
// a modal call (its event loop may then be the modal one's, or none).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/courier.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

// What the guard asks of the page on screen (UI thread only).
class ShownPage {
  public:
    virtual ~ShownPage() = default;
    // The page node on screen (null when none).
    virtual VQSObject shown_page() = 0;
    // The page view has an item object for the node (items of the page in either pane or
    // in the action list, cells with a cell item).
    virtual bool has_item_for(VQSObject node) = 0;
    // An item on screen shows the data item's mimedata as its image.
    virtual bool shows_image_of(VQSObject dataNode) = 0;
    // The item goes: the page view lets go of it. 0 lets the destroy go ahead.
    virtual int16_t on_node_deleted(VQSObject node) = 0;
};

class DeletionGuard {
  public:
    // Registers a guard on the form for the deletion event; null (with an error
    // registered) when any step of the registration fails. Made on the UI thread.
    // `shownPage` gives the page view of the form (null when none shows), `modal` tells
    // whether the UI thread runs a modal call (read from any thread).
    static std::unique_ptr<DeletionGuard> install(VQSObject form, std::function<ShownPage *()> shownPage,
                                                  std::function<bool()> modal);
    ~DeletionGuard();
    DeletionGuard(const DeletionGuard &) = delete;
    DeletionGuard &operator=(const DeletionGuard &) = delete;

    VQSObject form() const { return form_; }
    // While the page view rewrites options of its own items on the UI thread (the layout
    // written back as absolute places), its own destroys of options go ahead.
    class OwnEdits {
      public:
        explicit OwnEdits(DeletionGuard *guard) : guard_(guard) {
            if (guard_) ++guard_->ownEdits_;
        }
        ~OwnEdits() {
            if (guard_) --guard_->ownEdits_;
        }
        OwnEdits(const OwnEdits &) = delete;
        OwnEdits &operator=(const OwnEdits &) = delete;

      private:
        DeletionGuard *guard_;
    };
    // The decision for a destroy of `node` under `source` (UI thread): 0 lets it go ahead,
    // any other value refuses it.
    int16_t decide(VQSObject source, VQSObject node);
    // The listener's event procedure.
    static int16_t on_event(VQSObject listener, VQSObject event);
    // How many deletions asked on other threads wait for the UI thread (any thread).
    size_t waiting_deletions() const;
    // A decision: the status answered and, for a refusal, the viewer message that says why.
    struct Decision {
        int16_t status = 0;
        int32_t message = 0, line = 0, kind = 0;
    };

  private:
    DeletionGuard() = default;
    struct Request {
        VQSObject source = nullptr, node = nullptr;
        Decision result;
        bool done = false;
    };
    // The hand-over between a deleting thread and the UI thread; a waiting thread keeps it
    // alive past the guard.
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        std::deque<Request *> pending;
        bool closing = false;
    };
    Decision rules(VQSObject source, VQSObject node);
    static int16_t decide_event(VQSObject listener, VQSObject source, VQSObject node);
    void drain();
    bool is_current_page(VQSObject node);
    bool is_node_displayed(VQSObject node);
    bool page_has_displayed_item(VQSObject page);
    Decision disconnect_item(VQSObject node);
    Decision option_rules(VQSObject source, VQSObject node);

    VQSObject form_ = nullptr;
    VQSObject listener_ = nullptr;
    std::function<ShownPage *()> shownPage_;
    std::function<bool()> modal_;
    std::thread::id uiThread_;
    int ownEdits_ = 0; // UI thread only
    std::unique_ptr<ui::Courier> courier_; // carries a deletion asked on another thread
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace tb::viewer
