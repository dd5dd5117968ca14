// The `activated` state of the items that carry a task (buttons, cells, actions): "on"
// while the task runs, "maybe" while a button is held down, "off" otherwise. Forms' computes
// watch it. The item writes it with the page's change pass held back, then runs the pass
// for that one change. Also the task type an item's `type` option names.
#pragma once

#include <cstdint>
#include <span>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

class Item;
class PageHost;

// Task types by the codes of the `type` option's words.
namespace task_type {
inline constexpr int32_t kNone = 0, kCancel = 1, kLink = 2, kReplace = 3, kDone = 4, kSubmit = 5, kPrint = 7,
                         kSave = 8, kSelect = 9, kEnclose = 10, kExtract = 11, kRemove = 12, kDisplay = 13,
                         kPageDone = 14, kSignature = 15, kRefresh = 16, kSaveForm = 17;
}

// Activation states: 0 on, -1 off, -10 maybe (any other value writes "maybe").
inline constexpr int32_t kActivatedOn = 0, kActivatedOff = -1, kActivatedMaybe = -10;
// The option code of `activated`.
inline constexpr int32_t kOptionActivated = 16465;

// A word of the `type` option and the task it names (`from65`: only in forms of 6.5 and
// later), in the order the words are compared.
struct TaskWord {
    const char *word;
    int32_t code;
    bool from65;
};
std::span<const TaskWord> task_words();

// The task type of an item's `type` word (compared exactly); `saveas` and `saveform`
// only in forms of 6.5 and later. Any other word, or none, gives `defaultType`; an item
// without a node 0.
int32_t item_task_type(VQSObject node, int32_t defaultType);
// The default task type of buttons and actions: select in forms of 6.0 and later, else link.
int32_t default_task_type(VQSObject node);
// The task type of a cell: its `type` word, select when the word names no task (in forms of
// every version).
inline int32_t cell_task_type(VQSObject node) { return item_task_type(node, task_type::kSelect); }

class ActivatedEvent {
  public:
    // The event of an item shown by (or run from) a page host; the host may be null.
    ActivatedEvent(Item *item, PageHost *host) : item_(item), host_(host) {}
    virtual ~ActivatedEvent() = default;

    // Before `activated` is written: nothing here (a button's task takes the focus).
    virtual void on_activating(int32_t) {}
    // Writes "on" (0), "off" (-1) or "maybe" (anything else) into the item's `activated`
    // with the change pass held back, then runs the pass for that change. False without
    // a node or form.
    bool set_activated(int32_t state);
    // 0 for "on", -10 for "maybe", -1 for anything else and without a node.
    int32_t get_activated() const;
    // True while the event writes `activated`: the item must not go meanwhile.
    bool writing() const { return writing_; }
    Item *item() const { return item_; }
    PageHost *host() const { return host_; }

  private:
    Item *item_;
    PageHost *host_;
    bool writing_ = false;
};

} // namespace tb::viewer
