// The makers of the core's other objects for the argument tables' calls (argument_objects.h):
// computes, marshalling, images, streams, processes and threads, the registry's events, Java,
// references and the rest, each made as a program would make it.
#include "argument_objects.h"

#include <initializer_list>
#include <vector>

#include "Compute.h"
#include "ComputeEngine.h"
#include "ComputeManager.h"
#include "FunctionCallManager.h"
#include "JavaInvocationEngineFactory.h"
#include "MarshalRequest.h"
#include "Marshaller.h"
#include "UIManager.h"
#include "VQSProcessManager.h"
#include "VQSRunnable.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VotingManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"

namespace argtest {

namespace {

constexpr uint32_t kVersion = 0x01000300u;

// A new object of a class the system registers, with a reference for the caller; released at
// the end.
VQSObject allocated(Objects &o, const char *cls, uint32_t version = kVersion) {
    return o.keep(VQSObject_AllocateObject(cls, version, -1, 0));
}

// The registry's implementation of an interface, looked up as a program looks one up.
VQSObject looked_up(Objects &o, const char *name, std::initializer_list<const char *> criteria) {
    VQSObject found = nullptr;
    int16_t match = 3;
    const std::vector<const char *> c(criteria);
    if (VQXLookupInterface(o.of("vqx.VQX"), name, kVersion, 0, c.empty() ? nullptr : c.data(),
                           static_cast<int32_t>(c.size()), &match, &found) != 0)
        return nullptr;
    return o.keep(found);
}

// The form engine, as the compute manager files it; where a row before has taken it out of
// the manager, an engine of its class (as the compute module makes the one it files).
VQSObject make_compute_engine(Objects &o) {
    VQSObject manager = o.singleton(&ComputeManager_GetSingleton), engine = nullptr;
    if (manager && ComputeManager_GetComputeEngine(manager, "XFDL", &engine) == 0 && engine) return o.keep(engine);
    return allocated(o, "com.Tamberly.compute.FormComputeEngine");
}

// A compute of the form engine on the field's DOM element.
VQSObject new_compute(Objects &o, const char *text) {
    VQSObject engine = o.of("compute.ComputeEngine"), compute = nullptr;
    if (!engine || ComputeEngine_Parse(engine, text, o.of("dom.Element"), nullptr, nullptr, &compute) != 0)
        return nullptr;
    return o.keep(compute);
}

VQSObject make_compute(Objects &o) { return new_compute(o, "'1' + '2'"); }

// The notifier of a toggle: the form engine makes one for each toggle of a formula, and the
// compute's references name it.
VQSObject make_compute_notifier(Objects &o) {
    VQSObject compute = new_compute(o, "toggle(value)");
    if (!compute) return nullptr;
    VQSObject last = nullptr, earlier = nullptr, *notifiers = nullptr;
    int32_t count = 0, dangling = 0;
    if (Compute_BuildReferences(compute, &last, &earlier, &notifiers, &count, &dangling) != 0) return nullptr;
    o.keep(last);
    o.keep(earlier);
    VQSObject notifier = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (!notifier) notifier = notifiers[i];
        o.keep(notifiers[i]);
    }
    zt_free(notifiers);
    return notifier;
}

VQSObject make_compute_parameter(Objects &o) { return allocated(o, "com.Tamberly.compute.ComputeParameter"); }

VQSObject make_compute_system(Objects &o) { return allocated(o, "com.Tamberly.compute.ComputeSystem"); }

// The base64 content encoding's filter.
VQSObject make_data_pool_filter(Objects &o) {
    return looked_up(o, "com.vexo.io.DataPoolFilter", {"content-encoding", "base64"});
}

VQSObject make_extension(Objects &o) { return allocated(o, "com.vexo.vqx.Extension"); }

// The form node is a registered object of the registry's kind.
VQSObject make_generic_interface(Objects &o) { return o.of("xfdl.formNodeP"); }

// The format the image vote elects for a bitmap.
VQSObject make_image_format(Objects &o) {
    VQSObject manager = o.singleton(&VotingManager_GetSingleton);
    VQSObject type = allocated(o, "com.vexo.VQSUserData", 0x01030300u);
    if (!manager || !type || VQUDSetString(type, "image/bmp") != 0) return nullptr;
    const VQSObject ballot[2] = {o.of("io.DataPool"), type};
    VQSObject elected = nullptr;
    if (VMVote(manager, "ImageFormat.VoteName", ballot, 2, &elected) != 0) return nullptr;
    return o.keep(elected);
}

VQSObject make_input_stream(Objects &o) { return allocated(o, "com.Tamberly.stream.InputDataStream"); }
VQSObject make_output_stream(Objects &o) { return allocated(o, "com.Tamberly.stream.OutputDataStream"); }

// The installed virtual machine's factory, as the registry files it; on a machine where no
// virtual machine was found, a factory of the same class, with no name or library set.
VQSObject make_java_factory(Objects &o) {
    if (VQSObject found = looked_up(o, "com.vexo.java.JavaInvocationEngineFactory", {})) return found;
    return allocated(o, "com.vexo.java.SunVM_JavaInvocationEngineFactory");
}

// An engine the factory makes (the virtual machine is not started).
VQSObject make_java_engine(Objects &o) {
    VQSObject factory = o.of("java.JavaInvocationEngineFactory"), engine = nullptr;
    if (!factory || JIEFCreateEngine(factory, &engine) != 0) return nullptr;
    return o.keep(engine);
}

// A request of the C binding on the registry, and its parameters and types.
VQSObject make_marshal_request(Objects &o) {
    VQSObject marshaller = o.singleton(&Marshaller_GetSingleton), request = nullptr;
    if (!marshaller ||
        Marshaller_CreateRequest(marshaller, o.of("vqx.VQX"), "com.vexo.vqx.VQX", "VQXGetInterfaceNameList", &request) != 0)
        return nullptr;
    return o.keep(request);
}

VQSObject make_marshal_parameter(Objects &o) {
    VQSObject request = o.of("marshal.MarshalRequest"), parameter = nullptr;
    if (!request || MarshalRequest_NewArg(request, &parameter) != 0) return nullptr;
    return o.keep(parameter);
}

VQSObject make_marshal_type(Objects &o) {
    VQSObject marshaller = o.singleton(&Marshaller_GetSingleton), type = nullptr;
    if (!marshaller || Marshaller_CreateType(marshaller, &type) != 0) return nullptr;
    return o.keep(type);
}

VQSObject make_option_dialogs(Objects &o) {
    VQSObject manager = o.singleton(&UIManager_GetSingleton), dialogs = nullptr;
    if (!manager || UIManager_GetOptionDialogs(manager, &dialogs) != 0) return nullptr;
    // None registered (no viewer): the system's simple dialogs, which ask on the terminal.
    if (!dialogs) return allocated(o, "com.Tamberly.UI.SimpleWindowsOptionDialogs");
    return o.keep(dialogs);
}

VQSObject make_print_decorator(Objects &o) { return allocated(o, "com.vexo.viewer.printing.PrintDecorator"); }

// A reference of the form scheme to the field's value, read from the field's element.
VQSObject make_reference(Objects &o) {
    VQSObject manager = o.singleton(&ComputeManager_GetSingleton), reference = nullptr;
    if (!manager ||
        ComputeManager_CreateReference(manager, nullptr, "value", o.of("dom.Element"), nullptr, &reference) != 0)
        return nullptr;
    return o.keep(reference);
}

VQSObject make_xfdl_reference(Objects &o) {
    VQSObject reference = o.of("xmlutils.Reference"), as = nullptr;
    if (!reference || VQSObject_QueryInterface(reference, "com.Tamberly.xmlutils.XFDLReference", &as) != 0) return nullptr;
    return o.keep(as);
}

VQSObject make_root_object_holder(Objects &o) { return allocated(o, "com.Tamberly.RootObjectHolder"); }

VQSObject make_mutex(Objects &o) { return allocated(o, "com.vexo.VQSMutex"); }

VQSObject make_process(Objects &o) {
    VQSObject manager = o.singleton(&VQSProcessManager_GetSingleton), process = nullptr;
    if (!manager || VQSProcessManager_GetCurrentProcess(manager, &process) != 0) return nullptr;
    return o.keep(process);
}

VQSObject make_thread(Objects &o) {
    VQSObject manager = o.singleton(&VQSProcessManager_GetSingleton), thread = nullptr;
    if (!manager || VQSProcessManager_GetCurrentThread(manager, &thread) != 0) return nullptr;
    return o.keep(thread);
}

// A runnable not started; its start event is a signal event of the system's.
VQSObject make_runnable(Objects &o) { return allocated(o, "com.vexo.VQSRunnable"); }

VQSObject make_signal_event(Objects &o) {
    VQSObject runnable = o.of("VQSRunnable"), event = nullptr;
    if (!runnable || VQSRunnable_GetStartEvent(runnable, &event) != 0) return nullptr;
    return o.keep(event);
}

// The function-call manager's handler of its packages' criteria.
VQSObject make_criteria_handler(Objects &o) { return o.keep(FCMGetDefaultListener()); }

// An event of the registry.
VQSObject make_event(Objects &o) { return o.keep(VQSCreateEvent(o.of("vqx.VQX"), nullptr, 1)); }

// A listener of the registry's events, as the system's modules make theirs before they give it
// their procedure.
VQSObject make_listener(Objects &o) { return allocated(o, "com.vexo.vqx.VQXListener"); }

// A member of a vote, as the image formats' modules make theirs.
VQSObject make_voting_member(Objects &o) { return allocated(o, "com.vexo.util.VotingMember", 0x01010300u); }

} // namespace

void add_vqs_more_makers(Makers &m) {
    m["compute.Compute"] = make_compute;
    m["compute.ComputeEngine"] = make_compute_engine;
    m["compute.ComputeNotifier"] = make_compute_notifier;
    m["compute.ComputeParameter"] = make_compute_parameter;
    m["compute.ComputeSystem"] = make_compute_system;
    m["io.DataPoolFilter"] = make_data_pool_filter;
    m["vqx.Extension"] = make_extension;
    m["GenericInterface"] = make_generic_interface;
    m["image.ImageFormat"] = make_image_format;
    m["stream.InputDataStream"] = make_input_stream;
    m["stream.OutputDataStream"] = make_output_stream;
    m["java.JavaInvocationEngineFactory"] = make_java_factory;
    m["java.JavaInvocationEngine"] = make_java_engine;
    m["marshal.MarshalRequest"] = make_marshal_request;
    m["marshal.MarshalParameter"] = make_marshal_parameter;
    m["marshal.MarshalType"] = make_marshal_type;
    m["UI.OptionDialogs"] = make_option_dialogs;
    m["viewer.printing.PrintDecorator"] = make_print_decorator;
    m["xmlutils.Reference"] = make_reference;
    m["xmlutils.XFDLReference"] = make_xfdl_reference;
    m["RootObjectHolder"] = make_root_object_holder;
    m["VQSMutex"] = make_mutex;
    m["VQSProcess"] = make_process;
    m["VQSThread"] = make_thread;
    m["VQSRunnable"] = make_runnable;
    m["VQSSignalEvent"] = make_signal_event;
    m["vqx.VQXCriteriaMatchingHandler"] = make_criteria_handler;
    m["vqx.VQXEvent"] = make_event;
    m["vqx.VQXListener"] = make_listener;
    m["util.VotingMember"] = make_voting_member;
}

} // namespace argtest
