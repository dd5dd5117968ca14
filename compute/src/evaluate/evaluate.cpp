// Evaluating an expression tree. The worker walks the tree with a stack of its own instead
// of the machine's call stack, so that a tree as deep as the parser allows (long sums,
// nested conditions or calls) evaluates without exhausting the thread's stack. The first
// frames lie in the worker's own storage and only a deeper tree's go to the heap, so that
// the usual shallow compute evaluates without an allocation.
// Each frame evaluates one node: it pushes its operands one by one, each writing into a
// temporary of the frame (or straight into the frame's result), and resumes at its next
// stage when the operand is done. An operand that is a leaf (a literal or a reference) is
// evaluated at once, into that temporary, without a frame of its own.
#include <cstddef>
#include <cstdio>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "ComputeParameter.h"
#include "Element.h"
#include "FunctionCallManager.h"
#include "Node.h"
#include "NodeList.h"
#include "Reference.h"
#include "VQX.h"
#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "objects/own_methods.h"
#include "reference/direct_calls.h"
#include "reference/reference.h"
#include "Reference_impl.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "modulekit/form_limits.h"
#include "tamberly/cp_string.h"
#include "toggle/toggle.h"

#define CP_SOURCE u"src/compute/FormComputeUtils"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocEvaluate = 3291;
constexpr int32_t kLocWorker = 3930;

constexpr const char16_t *kFunctionCallManager = u"com.vexo.xfdl.FunctionCallManager";
constexpr uint32_t kFunctionCallManagerVersion = 0x01020300u;
constexpr uint16_t kElementNode = 1;

void set_empty(ComputeValue *value) {
    *value = ComputeValue();
    value->string = const_cast<char16_t *>(EmptyText());
}

void set_integer_result(ComputeValue *out, int32_t n) {
    XCUFreeValue(out);
    out->type = kValueInteger;
    out->format = kFormatInteger;
    out->integer = n;
}

// Whether a function-call manager is published, asked without leaving an error record
// when none is: until one is, every call is simply not available.
bool function_call_manager_published() {
    VQSObject vqx = VQSGetGlobalVQXW();
    if (!vqx) return false;
    int16_t match = 0;
    VQSObject manager = nullptr;
    if (VQXLookupInterfaceW(vqx, kFunctionCallManager, kFunctionCallManagerVersion, 0, nullptr, 0, &match, &manager) !=
        0)
        return false;
    const bool found = manager != nullptr;
    modulekit::release(manager);
    return found;
}

// The forLoop iterations of the evaluation running on this thread. A loop's writes re-run
// the computes that read its variable on the same thread, inside the loop, so the budget is
// opened by the outermost evaluation and shared by those nested in it: nested loops, and
// loops in the computes that a loop's writes run, count together. Beside it, the budget of
// the compute system's pass running on this thread (LoopPassScope), which every evaluation of
// the pass spends from, those that run one after another included. Each limit is read at
// the first iteration that spends from it.
struct LoopBudget {
    int depth = 0;
    uint64_t used = 0;
    uint64_t limit = 0; // 0 until read
    int passDepth = 0;
    uint64_t passUsed = 0;
    uint64_t passLimit = 0; // 0 until read
};
thread_local LoopBudget t_loops;
// Trivially destructible: a thread-local with a destructor would end before the thread's
// last destructors, which may still run here (platform/thread_record.h).
static_assert(std::is_trivially_destructible_v<LoopBudget>);

class LoopBudgetScope {
  public:
    LoopBudgetScope() {
        if (t_loops.depth++ == 0) t_loops.used = t_loops.limit = 0;
    }
    ~LoopBudgetScope() { --t_loops.depth; }
    LoopBudgetScope(const LoopBudgetScope &) = delete;
    LoopBudgetScope &operator=(const LoopBudgetScope &) = delete;
};

void report_loop_refusal(const char16_t *what, uint64_t limit, const char16_t *name, const char16_t *setting) {
    const std::u16string text = std::u16string(what) + modulekit::decimal_text(limit) + u" times (" + name + u", " +
                                setting + u").";
    CP_REPORT(TB_ERRKIND_NEW, 0, kLocWorker, TB_MSG_OS_ERROR, text.c_str());
}

// One more iteration of a loop: false, with the refusal recorded, past either limit.
bool take_loop_iteration() {
    if (t_loops.limit == 0) t_loops.limit = modulekit::compute_loop_limit();
    if (++t_loops.used > t_loops.limit) {
        report_loop_refusal(u"The compute runs its loops more than ", t_loops.limit, u"the loop iteration limit",
                            modulekit::kLoopLimitSetting);
        return false;
    }
    if (t_loops.passDepth == 0) return true;
    if (t_loops.passLimit == 0) t_loops.passLimit = modulekit::form_loop_limit();
    if (++t_loops.passUsed > t_loops.passLimit) {
        report_loop_refusal(u"The computes of the form run their loops and one another more than ", t_loops.passLimit,
                            u"the form's loop iteration limit", modulekit::kFormLoopLimitSetting);
        return false;
    }
    return true;
}

} // namespace

LoopPassScope::LoopPassScope() : budget_(&t_loops) {
    if (t_loops.passDepth++ == 0) t_loops.passUsed = t_loops.passLimit = 0;
}

bool LoopPassScope::take_run() {
    LoopBudget &b = *static_cast<LoopBudget *>(budget_);
    // A pass of a few runs and no loops (an edit) does not read the setting: it is read at
    // the pass's first loop iteration, or once its runs pass kRunsBeforeTheLimitIsRead.
    if (b.passLimit == 0 && ++b.passUsed <= modulekit::kRunsBeforeTheLimitIsRead) return true;
    if (b.passLimit == 0) {
        b.passLimit = modulekit::form_loop_limit();
        --b.passUsed;
    }
    if (++b.passUsed > b.passLimit) {
        report_loop_refusal(u"The computes of the form run their loops and one another more than ", b.passLimit,
                            u"the form's loop iteration limit", modulekit::kFormLoopLimitSetting);
        return false;
    }
    return true;
}

bool LoopPassScope::spent() const {
    const LoopBudget &b = *static_cast<const LoopBudget *>(budget_);
    return b.passLimit != 0 && b.passUsed > b.passLimit;
}

LoopPassScope::~LoopPassScope() { --t_loops.passDepth; }

namespace {

struct Frame {
    ComputeNode *node;
    int32_t hint;
    ComputeValue *out; // the frame's result (set empty when the frame starts)
    int32_t stage = 0;
    ComputeValue left, right; // temporaries of operands
    // Call: the next argument and its index. forLoop: the loop element, counter and end.
    ComputeNode *argument = nullptr;
    int32_t argumentIndex = 0;
    VQSObject element = nullptr;
    int64_t index = 0;
    int64_t last = 0;
    // Only the frame's text is read (an operand of a concatenation): an untyped reference
    // keeps its value untyped instead of having its type guessed from the text.
    bool textOnly = false;
    Frame(ComputeNode *n, int32_t h, ComputeValue *o, bool t) : node(n), hint(h), out(o), textOnly(t) {
        // A missing left operand (negation, "!") is the untyped empty string.
        set_empty(&left);
        set_empty(&right);
    }
};

static_assert(std::is_trivially_destructible_v<Frame>, "a frame's values are freed by close_frame, not by its end");

// The worker's frames, outermost first. A frame's temporaries receive its operands' results,
// so a frame never moves while it is on the stack: the first kInline frames lie in the
// stack's own storage, the rest in a deque made when the tree first goes deeper.
class FrameStack {
  public:
    FrameStack() = default;
    FrameStack(const FrameStack &) = delete;
    FrameStack &operator=(const FrameStack &) = delete;

    bool empty() const { return size_ == 0; }
    Frame &back() { return size_ <= kInline ? inline_at(size_ - 1) : deeper_->back(); }
    void push(ComputeNode *node, int32_t hint, ComputeValue *out, bool textOnly) {
        if (size_ < kInline) {
            ::new (static_cast<void *>(storage_[size_])) Frame(node, hint, out, textOnly);
        } else {
            if (!deeper_) deeper_.emplace();
            deeper_->emplace_back(node, hint, out, textOnly);
        }
        ++size_;
    }
    void pop() {
        if (size_ > kInline) deeper_->pop_back();
        --size_;
    }

  private:
    static constexpr size_t kInline = 16;
    Frame &inline_at(size_t i) { return *std::launder(reinterpret_cast<Frame *>(storage_[i])); }
    alignas(Frame) std::byte storage_[kInline][sizeof(Frame)];
    size_t size_ = 0;
    std::optional<std::deque<Frame>> deeper_;
};

// What a frame's step asks for: a child evaluated into `into`, or the frame finished.
struct Step {
    bool push;
    ComputeNode *child;
    int32_t hint;
    ComputeValue *into;
    int32_t status;
    bool textOnly;
};
Step push(ComputeNode *child, int32_t hint, ComputeValue *into, bool textOnly = false) {
    return {true, child, hint, into, 0, textOnly};
}
Step finish(int32_t status) { return {false, nullptr, 0, nullptr, status, false}; }

// Node kind 20: the first node the reference names, read as a typed string. `textOnly`: the
// caller reads only the text (a concatenation's operand), so an untyped value's type is not
// guessed from it (the form types' conversions are not asked).
int32_t evaluate_reference(ComputeNode *node, int32_t hint, ComputeValue *out, bool textOnly) {
    VQSObject reference = node->ref.reference;
    if (!reference) {
        CP_INVALID(kLocWorker);
        return -1;
    }
    VQSObject first = nullptr;
    if (hint != kValueNodeList &&
        RunsOwnMethod(reference, kReferenceResolve, &XFDLReference_Resolve)) {
        // A reference of this module names one node at most: take it without the list.
        if (int32_t st = XFDLReference_ResolveFirst(reference, &first); st != 0) {
            modulekit::failed_as_frame(kReferenceResolve, st);
            CP_CALL(kLocWorker, st);
            return st;
        }
    } else {
        VQSObject list = nullptr;
        if (int32_t st = Reference_Resolve(reference, &list); st != 0) {
            CP_CALL(kLocWorker, st);
            return st;
        }
        if (!list) return 0;
        if (hint == kValueNodeList) {
            out->type = kValueNodeList;
            out->format = kFormatNodeList;
            out->nodes = list;
            return 0;
        }
        int32_t length = 0;
        int32_t st = NodeList_GetLength(list, &length);
        if (st == 0 && length > 0) st = NodeList_Item(list, 0, &first);
        modulekit::release(list);
        if (st != 0) {
            modulekit::release(first);
            CP_CALL(kLocWorker, st);
            return st;
        }
    }
    if (!first) return 0;
    int32_t type = kValueUntyped;
    TBWChar *value = nullptr;
    int32_t st = XCUSetTypeFromFormat(first, &type);
    if (st == 0) st = direct::xfdl_value(first, &value);
    modulekit::release(first);
    if (st != 0) {
        cp_freeW(value);
        CP_CALL(kLocWorker, st);
        return st;
    }
    if (value) {
        out->format = kFormatOwned;
        out->string = value;
    }
    out->type = static_cast<uint16_t>(type != kValueUntyped ? type : hint);
    if (out->type == kValueUntyped && !textOnly) XCUGuessType(out);
    return 0;
}

// A leaf: a literal (kind 19, its text borrowed, typed by the hint) or a reference (kind 20).
// `out` is empty when it is called.
int32_t read_leaf(ComputeNode *node, int32_t hint, ComputeValue *out, bool textOnly) {
    if (node->kind == kNodeReference) return evaluate_reference(node, hint, out, textOnly);
    if (node->str.text) out->string = node->str.text;
    out->type = static_cast<uint16_t>(hint);
    return 0;
}

// Node kind 21, before its arguments: whether the function can be called at all.
int32_t call_available(ComputeNode *node) {
    if (node->call.flags & kCallMissing) return kNotAvailable;
    if (!function_call_manager_published()) return kNotAvailable;
    if (node->call.flags & kCallCheckExistence) {
        node->call.flags &= ~kCallCheckExistence;
        // The manager answers 1 for a registered function and 0 for none.
        int32_t exists = 0;
        if (int32_t st = FCMFunctionExistsW(nullptr, node->call.name, &exists); st != 0) {
            CP_CALL(kLocWorker, st);
            return st;
        }
        if (exists != 1) {
            node->call.flags |= kCallMissing;
            return kNotAvailable;
        }
    }
    if (node->call.argumentCount > 0 && !node->call.parameters) {
        CP_INVALID(kLocWorker);
        return -1;
    }
    return 0;
}

// Stores an argument's value in its parameter object.
int32_t store_argument(VQSObject parameter, const ComputeValue *value) {
    if (!parameter) {
        CP_INVALID(kLocWorker);
        return -1;
    }
    int32_t st = ComputeParameter_SetType(parameter, value->type);
    if (st == 0) {
        switch (value->format) {
        case kFormatInteger:
            st = ComputeParameter_SetLong(parameter, value->integer);
            break;
        case kFormatDouble:
            st = ComputeParameter_SetDouble(parameter, value->real);
            break;
        case kFormatNodeList:
            st = ComputeParameter_SetNodeList(parameter, value->nodes);
            break;
        default:
            st = ComputeParameter_SetStringW(parameter, ValueText(value));
            break;
        }
    }
    if (st != 0) CP_CALL(kLocWorker, st);
    return st;
}

// Node kind 21 once its arguments are stored: runs the function and reads its result.
int32_t run_call(ComputeNode *node, int32_t hint, VQSObject contextNode, ComputeValue *out) {
    VQSObject result = node->call.result;
    if (!result) {
        CP_INVALID(kLocWorker);
        return -1;
    }
    if (int32_t st = FCMExecuteW(nullptr, node->call.name, reinterpret_cast<intptr_t>(node), contextNode,
                                 node->call.parameters, node->call.argumentCount, result);
        st != 0) {
        CP_CALL(kLocWorker, st);
        return st;
    }
    int32_t type = 0, format = 0;
    int32_t st = ComputeParameter_GetType(result, &type);
    if (st == 0) st = ComputeParameter_GetFormat(result, &format);
    if (st != 0) {
        CP_CALL(kLocWorker, st);
        return st;
    }
    if (type == kValueNone) return kNotAvailable;
    switch (format) {
    case kFormatInteger: {
        int32_t n = 0;
        st = ComputeParameter_GetLong(result, &n);
        out->format = kFormatInteger;
        out->integer = n;
        break;
    }
    case kFormatDouble: {
        double d = 0.0;
        st = ComputeParameter_GetDouble(result, &d);
        out->format = kFormatDouble;
        out->real = d;
        break;
    }
    case kFormatNodeList: {
        VQSObject list = nullptr;
        st = ComputeParameter_GetNodeList(result, &list);
        out->format = kFormatNodeList;
        out->nodes = list;
        break;
    }
    default: {
        TBWChar *text = nullptr;
        st = ComputeParameter_GetStringW(result, &text);
        out->format = kFormatOwned;
        out->string = text;
        break;
    }
    }
    if (st != 0) {
        XCUFreeValue(out);
        set_empty(out);
        CP_CALL(kLocWorker, st);
        return st;
    }
    out->type = static_cast<uint16_t>(hint != 0 ? hint : type);
    return 0;
}

// forLoop: the element the loop variable names, or none when the loop does nothing.
int32_t loop_element(VQSObject contextNode, const char16_t *reference, VQSObject *element) {
    *element = nullptr;
    VQSObject found = nullptr;
    if (int32_t st = Element_GetSingleByReferenceW(contextNode, u"XFDL", reference, 1, contextNode, &found);
        st != 0) {
        CP_CALL(kLocWorker, st);
        return st;
    }
    if (!found) return 0;
    int32_t transient = -1, locked = -1;
    int32_t st = Element_IsTransient(found, &transient);
    if (st == 0 && transient == 0) st = Node_CheckSignatureStatus(found, 0, nullptr, 0, &locked);
    if (st != 0) {
        modulekit::release(found);
        CP_CALL(kLocWorker, st);
        return st;
    }
    if (transient == 0 && locked == 0) {
        modulekit::release(found);
        return 0;
    }
    *element = found;
    return 0;
}

int32_t write_counter(VQSObject element, int64_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(i));
    char16_t wide[32];
    size_t n = 0;
    for (; text[n]; ++n) wide[n] = static_cast<char16_t>(text[n]);
    wide[n] = 0;
    if (int32_t st = Element_SetXFDLValueW(element, wide); st != 0) {
        CP_CALL(kLocWorker, st);
        return st;
    }
    return 0;
}

// One step of a frame; `childStatus` is the status of the child that just finished.
Step step(Frame &f, VQSObject contextNode, int32_t childStatus) {
    ComputeNode *node = f.node;
    if (!node) return finish(0);
    const uint16_t kind = node->kind;
    if (kind <= kLastOperatorKind) {
        // A concatenation reads its operands' texts alone (XCUMathStrings): their types are
        // never asked.
        const bool textOnly = kind == kNodeConcat;
        switch (f.stage) {
        case 0:
            f.stage = 1;
            if (node->op.left) return push(node->op.left, f.hint, &f.left, textOnly);
            childStatus = 0;
            [[fallthrough]];
        case 1:
            if (childStatus != 0) return finish(childStatus);
            f.stage = 2;
            return push(node->op.right, f.hint, &f.right, textOnly);
        default: {
            if (childStatus != 0) return finish(childStatus);
            int32_t st;
            if (kind == kNodeConcat)
                st = XCUMathStrings(kind, &f.left, &f.right, f.out);
            else if (kind == kNodeOr || kind == kNodeAnd || kind == kNodeNot)
                st = XCUComputeLogic(kind, &f.left, &f.right, f.out);
            else if (kind >= kNodeGreater)
                st = XCUComputeComparison(kind, &f.left, &f.right, f.out);
            else
                st = XCUComputeMath(kind, &f.left, &f.right, f.out);
            if (st == 0 && f.hint != 0) f.out->type = static_cast<uint16_t>(f.hint);
            return finish(st);
        }
        }
    }
    switch (kind) {
    case kNodeConditional:
        if (f.stage == 0) {
            f.stage = 1;
            return push(node->cond.condition, kValueUntyped, &f.left);
        }
        if (f.stage == 1) {
            if (childStatus != 0) return finish(childStatus);
            f.left.type = kValueBoolean;
            XCUConvertToInteger(&f.left);
            f.stage = 2;
            return push(f.left.integer != 0 ? node->cond.thenBranch : node->cond.elseBranch, f.hint, f.out);
        }
        return finish(childStatus);
    case kNodeArgument:
        CP_UNIMPLEMENTED(kLocWorker);
        return finish(-1);
    case kNodeString:
    case kNodeReference:
        return finish(read_leaf(node, f.hint, f.out, f.textOnly));
    case kNodeCall:
        if (f.stage == 0) {
            if (int32_t st = call_available(node); st != 0) return finish(st);
            f.argument = node->call.arguments;
            f.stage = 1;
        } else {
            // An argument is done; one that is not available passes the empty string.
            if (childStatus == kNotAvailable) {
                XCUFreeValue(&f.left);
                set_empty(&f.left);
            } else if (childStatus != 0) {
                CP_CALL(kLocEvaluate, childStatus);
                return finish(childStatus);
            }
            if (f.argumentIndex >= node->call.argumentCount) {
                CP_INVALID(kLocWorker);
                return finish(-1);
            }
            int32_t st = store_argument(node->call.parameters[f.argumentIndex], &f.left);
            XCUFreeValue(&f.left);
            if (st != 0) return finish(st);
            ++f.argumentIndex;
            f.argument = f.argument->arg.next;
        }
        if (f.argument) return push(f.argument->arg.value, kValueUntyped, &f.left);
        return finish(run_call(node, f.hint, contextNode, f.out));
    case kNodeToggle: {
        const ToggleRecord *record = node->toggle.record;
        if (!record) {
            CP_INVALID(kLocWorker);
            return finish(-1);
        }
        set_integer_result(f.out, static_cast<int32_t>(record->flags & kToggled));
        return finish(0);
    }
    case kNodeForLoop:
        switch (f.stage) {
        case 0: {
            set_integer_result(f.out, 0);
            uint16_t type = 0;
            if (!contextNode || Node_GetNodeType(contextNode, &type) != 0 || type != kElementNode) return finish(0);
            f.stage = 1;
            return push(node->loop.variable, kValueString, &f.left);
        }
        case 1: {
            if (childStatus != 0) return finish(childStatus);
            if (int32_t st = XCUConvertToString(&f.left); st != 0) return finish(st);
            const char16_t *reference = ValueText(&f.left);
            if (!*reference) return finish(0);
            int32_t st = loop_element(contextNode, reference, &f.element);
            XCUFreeValue(&f.left);
            if (st != 0 || !f.element) return finish(st);
            f.stage = 2;
            return push(node->loop.start, kValueInteger, &f.left);
        }
        case 2:
            if (childStatus != 0) return finish(childStatus);
            XCUConvertToInteger(&f.left);
            f.index = f.left.integer;
            XCUFreeValue(&f.left);
            f.stage = 3;
            return push(node->loop.end, kValueInteger, &f.right);
        case 3:
            if (childStatus != 0) return finish(childStatus);
            XCUConvertToInteger(&f.right);
            f.last = f.right.integer;
            XCUFreeValue(&f.right);
            f.stage = 4;
            break;
        default: // 5: the body ran once more
            // The body's value is discarded, and so is its being not available (a call of
            // a function that is not there): the loop goes on.
            if (childStatus != 0 && childStatus != kNotAvailable) return finish(childStatus);
            XCUFreeValue(&f.left);
            ++f.index;
            f.stage = 4;
            break;
        }
        if (f.index > f.last) {
            set_integer_result(f.out, 1);
            return finish(0);
        }
        if (!take_loop_iteration()) return finish(-1);
        if (int32_t st = write_counter(f.element, f.index); st != 0) return finish(st);
        f.stage = 5;
        return push(node->loop.body, kValueUntyped, &f.left);
    case kNodeNoDeps:
        if (f.stage == 0) {
            f.stage = 1;
            return push(node->nodeps.expression, f.hint, f.out);
        }
        return finish(childStatus);
    default:
        CP_INVALID(kLocWorker);
        return finish(-1);
    }
}

// Frees what a finished frame still holds.
void close_frame(Frame &f) {
    XCUFreeValue(&f.left);
    XCUFreeValue(&f.right);
    modulekit::release(f.element);
    f.element = nullptr;
}

// A leaf operand evaluated where its parent asks for it, without a frame of its own: its
// frame would hold nothing but its result, which the parent already holds. False for any
// other node. As a leaf's frame would, a failed leaf leaves its result empty.
bool evaluate_leaf(const Step &s, int32_t *status) {
    ComputeNode *node = s.child;
    if (!node || (node->kind != kNodeString && node->kind != kNodeReference)) return false;
    set_empty(s.into);
    *status = read_leaf(node, s.hint, s.into, s.textOnly);
    if (*status != 0) {
        XCUFreeValue(s.into);
        set_empty(s.into);
    }
    return true;
}

int32_t run(ComputeNode *tree, int32_t hint, VQSObject contextNode, ComputeValue *out) {
    FrameStack frames;
    set_empty(out);
    frames.push(tree, hint, out, false);
    int32_t childStatus = 0;
    while (!frames.empty()) {
        Frame &f = frames.back();
        Step s = step(f, contextNode, childStatus);
        if (s.push) {
            if (evaluate_leaf(s, &childStatus)) continue;
            set_empty(s.into);
            frames.push(s.child, s.hint, s.into, s.textOnly);
            childStatus = 0;
            continue;
        }
        if (s.status != 0) {
            // A failed frame leaves its result empty.
            XCUFreeValue(f.out);
            set_empty(f.out);
        }
        close_frame(f);
        childStatus = s.status;
        frames.pop();
    }
    return childStatus;
}

} // namespace

int32_t XCUComputeEvaluateWorker(ComputeNode *node, int32_t typeHint, VQSObject contextNode, ComputeValue *out) {
    if (!out) {
        CP_INVALID(kLocWorker);
        return -1;
    }
    int32_t st;
    LoopBudgetScope loops;
    try {
        st = run(node, typeHint, contextNode, out);
    } catch (const std::bad_alloc &) {
        set_empty(out);
        CP_NO_MEMORY(kLocWorker);
        return -1;
    }
    if (st != 0 && st != kNotAvailable) CP_CALL(kLocWorker, st);
    return st;
}

int32_t XCUComputeEvaluate(ComputeNode *tree, int32_t typeHint, VQSObject contextNode, ComputeValue *out) {
    if (!out) {
        CP_INVALID(kLocEvaluate);
        return -1;
    }
    int32_t st = XCUComputeEvaluateWorker(tree, typeHint, contextNode, out);
    if (st == kNotAvailable) {
        XCUFreeValue(out);
        set_empty(out);
        return 0;
    }
    if (st != 0) CP_CALL(kLocEvaluate, st);
    return st;
}

} // namespace tb::compute
