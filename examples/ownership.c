/* Who owns what the interface registry keeps, tried in every order of calls the headers
 * allow. A program makes an object (a package, a criteria handler of its own, the
 * function-call manager's default listener, an interface listener, a registration listener),
 * gives it to the registry and takes it back, adds and releases its references, deletes it,
 * shuts the system down and starts it again. Every sequence of these steps is made from a
 * small model of the steps and of the orders in which the headers allow them (below), not
 * listed by hand, and run once for each kind of object.
 *
 * After each step the program checks the step's status and whether the object still lives:
 * it ends exactly when the program has given up every reference it had (or deleted it) and
 * no registration, handler slot or listener list holds it any longer; shutting down ends
 * what the registry still held. A step that touches freed memory is what valgrind and
 * AddressSanitizer report; a step that ends the object too early or twice is what the
 * deletion count reports.
 *
 *   tb_ownership [steps [kind [made-counted]]]
 *
 * With no argument every sequence of up to 6 steps runs; with one (for example "GLD") only
 * that sequence, for every kind (or the kind numbered, 0 to 7 in the order of enum Kind, and
 * with 1 only its objects made counted, with 0 only those as made). Prints "FAILED: ..." for each step that went wrong; the exit
 * status is the number of failures (at most 255). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FunctionCallManager.h"
#include "FunctionCall_impl.h"
#include "VQX.h"
#include "VQXCriteriaMatchingHandler.h"
#include "VQXCriteriaMatchingHandler_impl.h"
#include "VQXInterfaceListener.h"
#include "VQXInterfaceListener_impl.h"
#include "VQXListener.h"
#include "VQSUserData.h"
#include "VQXEvent.h"
#include "VQXListener_impl.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_startup.h"

/* The interface the packages implement, and a service of the program's own, whose name is
 * no class of the system. */
#define PACKAGE_INTERFACE FunctionCall_CLASS_NAME
#define OWN_SERVICE "example.ownership.Service"
#define VERSION 0x01000300u
/* An event type of the program's own. */
#define OWN_EVENT 990001u

/* ---- the model ----
 * Steps: A allocate (always first), R add a reference, G give it to the registry (register),
 * D take it back (deregister), H take it back from inside its own call (its match or ask
 * procedure deregisters, or its event procedure deregisters itself), L release a reference,
 * X delete it, S shut the system down and start it again. Inside its own call, while given,
 * a listener may also O remove another listener of its kind (one given after it for the
 * step, which the call in progress must then not reach, while it still answers as before),
 * T end the registration it is told of (a listener of registrations: the one announced, which
 * then answers -1 and is not there; an interface listener: the registration of the name it
 * is asked for, which the look-up then does not answer with), and every object with a call of
 * its own may Z shut the system down, which is refused (the call in progress answers as
 * before and the system keeps running).
 * Orders the headers allow: R once, while the program holds a reference; G while it holds
 * one and the object is not given (at most twice in a sequence); D and H while given (also
 * after the program gave up its references: the registry still holds the object); L while
 * the program holds a reference (on an object that is not counted yet, one neither given nor
 * added to, it does nothing, and the program ends such an object with X); X while it holds
 * one and the object is not given; S once, after which only L may follow (the object is then
 * of an earlier start, and L is refused). O, T and Z come once in a sequence each. A sequence is
 * complete when the program holds no reference any longer, after X, or after S. */
#define MAX_STEPS 6

enum Kind {
    PACKAGE_OWN_HANDLER, /* a package registered with a criteria handler of the program's */
    PACKAGE_DEFAULT,     /* a package registered with the manager's default listener */
    OWN_SERVICE_OBJECT,  /* an object registered under a name of the program's own */
    OWN_HANDLER,         /* the program's criteria handler, given with a package */
    DEFAULT_LISTENER,    /* the manager's default listener, given with a package */
    INTERFACE_LISTENER,  /* an interface listener, asked by look-ups */
    REGISTRATION_LISTENER, /* a listener of registrations */
    EVENT_LISTENER,        /* a listener of the registry's events */
    KINDS
};
static const char *const kKindNames[KINDS] = {
    "package with its own handler", "package with the default listener", "object of a service of its own",
    "criteria handler of its own",  "the default listener",              "interface listener",
    "registration listener",        "event listener"};

/* Whether a kind's own procedure is called by the registry, so that it can end its
 * registration from inside the call (H). */
static int has_own_call(enum Kind k) { return k != PACKAGE_DEFAULT && k != DEFAULT_LISTENER; }
/* The listeners, which may remove another listener of their kind inside their call (O). */
static int is_listener(enum Kind k) { return k == INTERFACE_LISTENER || k == REGISTRATION_LISTENER || k == EVENT_LISTENER; }
/* The listeners told of a registration (T): a listener of registrations is told of the one
 * announced, an interface listener asked for a name while the name's registrations stand. */
static int is_told_of_registration(enum Kind k) { return k == INTERFACE_LISTENER || k == REGISTRATION_LISTENER; }

typedef struct {
    int counted; /* counted: made so, or added to, or held by the registry once */
    int refs;   /* the program's references */
    int given;  /* registered */
    int gives;  /* registrations so far */
    int added;  /* R done */
    int restarted;
    int deleted; /* X done */
    int late;    /* L after S */
    int others;  /* O done */
    int told;    /* T done */
    int shut;    /* Z done */
} State;

static int allowed(enum Kind k, const State *s, char step) {
    if (s->deleted) return 0;
    if (s->restarted) return step == 'L' && s->late < s->refs;
    switch (step) {
    case 'R': return s->refs > 0 && !s->added;
    case 'G': return s->refs > 0 && !s->given && s->gives < 2;
    case 'D': return s->given;
    case 'H': return s->given && has_own_call(k);
    case 'O': return s->given && is_listener(k) && !s->others;
    case 'T': return s->given && is_told_of_registration(k) && !s->told;
    case 'Z': return s->given && has_own_call(k) && !s->shut;
    case 'L': return s->refs > 0;
    case 'X': return s->refs > 0 && !s->given;
    case 'S': return 1;
    default: return 0;
    }
}

static void apply(State *s, char step) {
    switch (step) {
    case 'R': ++s->refs; s->added = 1; s->counted = 1; break;
    case 'G': s->given = 1; ++s->gives; s->counted = 1; break;
    case 'D': case 'H': s->given = 0; break;
    case 'L':
        if (s->restarted) ++s->late;
        else if (s->counted) --s->refs;
        break;
    case 'X': s->refs = 0; s->deleted = 1; break;
    case 'O': s->others = 1; break;
    case 'T': s->told = 1; break;
    case 'Z': s->shut = 1; break;
    case 'S': s->restarted = 1; break;
    default: break;
    }
}

/* ---- the system and the objects ---- */

static VQSObject g_vqx;
static int g_failures;
static int g_sequences;

static void fail(const char *sequence, enum Kind k, int at, const char *what, int got) {
    int32_t message = 0;
    char *text = NULL;
    ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
    printf("FAILED: %s, steps %s, step %d: %s (got %d; newest record: message %d, %s)\n", kKindNames[k], sequence,
           at + 1, what, got, (int)message, text ? text : "none");
    ++g_failures;
}

static int start(void) {
    if (VQSInitialize("tb_ownership", "6.5.0", "6.5") != 0) return -1;
    if (VQX_GetSingleton(&g_vqx) != 0 || !g_vqx) return -1;
    VQSObject_ReleaseRef(g_vqx); /* the registry stays the system's; the pointer serves till shutdown */
    return 0;
}

/* The subject of the running sequence and its ends. */
static VQSObject g_subject;
static int g_subject_ends;
static char g_action; /* what the subject's procedure does when called next: H, O, T or Z */
static int g_inner_status;
static int g_calls; /* calls of the subject's procedure */
static VQSObject g_candidate_to_end; /* what a handler ends from inside its call */
static enum Kind g_kind; /* the kind of the running sequence */
/* The other listener of an O step, and the registration of a T step, with their ends and
 * the calls of the other listener. */
static VQSObject g_other, g_told;
static int g_other_ends, g_other_calls, g_told_ends;

static TBStatus on_delete(VQSObject object) {
    if (object == g_subject) ++g_subject_ends;
    if (object == g_other) ++g_other_ends;
    if (object == g_told) ++g_told_ends;
    return 0;
}

/* Z: a shutdown asked inside a call of the registry is refused, with a record that says so;
 * the program then clears the record and returns from its call. 0 when refused so. */
static int16_t refused_shutdown(void) {
    static const char kRefusal[] = "ShutdownVQS: called inside a call of the interface registry";
    int32_t message = 0;
    char *text = NULL;
    int16_t st = ShutdownVQS();
    ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
    int refused = st == -1 && message == TB_MSG_INVALID_PARAMETERS && text &&
                  strncmp(text, kRefusal, sizeof kRefusal - 1) == 0;
    if (!refused) printf("ShutdownVQS inside a call answered %d: message %d, %s\n", st, (int)message, text ? text : "none");
    cp_freeA(text);
    ZEClearError(0);
    return refused ? 0 : -5;
}

static int16_t match_proc(VQSObject handler, VQSObject candidate, uint32_t version, uint32_t reserved,
                          const char *const *criteria, int32_t count, uint32_t *score, int16_t *match) {
    (void)handler; (void)version; (void)reserved; (void)criteria; (void)count;
    ++g_calls;
    *score = 1;
    *match = 2;
    if (g_action == 'H' && candidate == g_candidate_to_end) {
        g_action = 0;
        g_inner_status = VQXDeregisterInterface(g_vqx, candidate);
    } else if (g_action == 'Z') {
        g_action = 0;
        g_inner_status = refused_shutdown();
    }
    return 0;
}

static int16_t ask_proc(VQSObject listener, const char *name, uint32_t version, uint32_t reserved,
                        const char *const *criteria, int32_t count, VQSObject *implementation, uint32_t *implVersion,
                        uint32_t *score, int16_t *match) {
    (void)version; (void)reserved; (void)criteria; (void)count;
    *implementation = NULL;
    *implVersion = 0;
    *score = 0;
    *match = 3;
    if (listener == g_other) {
        ++g_other_calls;
        return 0;
    }
    ++g_calls;
    if (g_action && listener == g_subject) {
        const char action = g_action;
        g_action = 0;
        switch (action) {
        case 'H': g_inner_status = VQXDeregisterInterfaceListener(g_vqx, name, listener); break;
        case 'O': g_inner_status = VQXDeregisterInterfaceListener(g_vqx, name, g_other); break;
        case 'T': g_inner_status = VQXDeregisterInterface(g_vqx, g_told); break;
        case 'Z': g_inner_status = refused_shutdown(); break;
        default: break;
        }
    }
    return 0;
}

/* T of a listener of registrations: the registration the event announces (its data holds the
 * object) ends. */
static int16_t end_announced(VQSObject event) {
    VQSObject data = NULL, announced = NULL;
    int16_t st = VQXGetEventData(event, &data);
    if (st == 0 && data) st = VQUDGetInterface(data, &announced);
    if (data) VQSObject_ReleaseRef(data);
    if (st == 0 && announced != g_told) st = -6; /* told of another object */
    if (st == 0) st = VQXDeregisterInterface(g_vqx, announced);
    if (announced) VQSObject_ReleaseRef(announced);
    return st;
}

static int16_t event_proc(VQSObject listener, VQSObject event) {
    if (listener == g_other) {
        ++g_other_calls;
        return 0;
    }
    ++g_calls;
    if (g_action && listener == g_subject) {
        const char action = g_action;
        g_action = 0;
        switch (action) {
        case 'H':
            g_inner_status = g_kind == EVENT_LISTENER
                                 ? VQXDeregisterListener(g_vqx, listener, OWN_EVENT)
                                 : VQXDeregisterListenerForRegistration(g_vqx, listener, PACKAGE_INTERFACE);
            break;
        case 'O':
            g_inner_status = g_kind == EVENT_LISTENER
                                 ? VQXDeregisterListener(g_vqx, g_other, OWN_EVENT)
                                 : VQXDeregisterListenerForRegistration(g_vqx, g_other, PACKAGE_INTERFACE);
            break;
        case 'T': g_inner_status = end_announced(event); break;
        case 'Z': g_inner_status = refused_shutdown(); break;
        default: break;
        }
    }
    return 0;
}

/* Tells the registry's listeners of an event of the program's own type. */
static int16_t tell(void) {
    VQSObject event = VQSCreateEvent(g_vqx, NULL, OWN_EVENT);
    if (!event) return -1;
    int16_t st = VQXNotifyListeners(g_vqx, event);
    VQSObject_ReleaseRef(event);
    return st;
}

static VQSObject own_handler(void) {
    VQSObject h = VQSObject_AllocateObject(VQXCriteriaMatchingHandler_CLASS_NAME, VQXCriteriaMatchingHandler_VERSION,
                                           -1, 0);
    if (h && VQXCriteriaMatchingHandler_SetObjectProc(h, (VQSProc)&match_proc,
                                                      VQXCriteriaMatchingHandler_ID_VQXInterfaceMatchCriteria) != 0) {
        VQSObject_ReleaseRef(h);
        VQSObject_DeleteObject(h);
        return NULL;
    }
    return h;
}

static VQSObject package(void) { return VQSObject_AllocateObject(FunctionCall_CLASS_NAME, FunctionCall_VERSION, -1, 0); }

static VQSObject make(enum Kind k) {
    VQSObject o = NULL;
    switch (k) {
    case PACKAGE_OWN_HANDLER:
    case PACKAGE_DEFAULT:
    case OWN_SERVICE_OBJECT: o = package(); break;
    case OWN_HANDLER: o = own_handler(); break;
    case DEFAULT_LISTENER: o = FCMGetDefaultListener(); break;
    case INTERFACE_LISTENER:
        o = VQSObject_AllocateObject(VQXInterfaceListener_CLASS_NAME, VQXInterfaceListener_VERSION, -1, 0);
        if (o) VQXInterfaceListener_SetObjectProc(o, (VQSProc)&ask_proc, VQXInterfaceListener_ID_VQXAskForInterface);
        break;
    case REGISTRATION_LISTENER:
    case EVENT_LISTENER:
        o = VQSObject_AllocateObject(VQXListener_CLASS_NAME, VQXListener_VERSION, -1, 0);
        if (o) VQXListener_SetObjectProc(o, (VQSProc)&event_proc, VQXListener_ID_VQXHandleEvent);
        break;
    default: break;
    }
    return o;
}

/* The other object of a registration whose handler is the subject: a package the program
 * makes for it, gives with it and releases at once (the registration holds it). */
static VQSObject g_partner;

/* Registers a package with a handler and gives up the program's references to whichever of
 * the two is not the subject, as a program that keeps only what it needs does. */
static int16_t register_package(VQSObject pkg, const char *name, VQSObject handler) {
    return VQXRegisterInterface(g_vqx, pkg, name, VERSION, VERSION, VERSION, 0, NULL, 0, handler);
}

static int16_t give(enum Kind k) {
    int16_t st = -1;
    VQSObject helper = NULL;
    switch (k) {
    case PACKAGE_OWN_HANDLER:
    case OWN_SERVICE_OBJECT:
        if (!(helper = own_handler())) return -1;
        st = register_package(g_subject, k == OWN_SERVICE_OBJECT ? OWN_SERVICE : PACKAGE_INTERFACE, helper);
        VQSObject_ReleaseRef(helper);
        return st;
    case PACKAGE_DEFAULT:
        /* As the headers show it: get the default listener, register, release the listener. */
        if (!(helper = FCMGetDefaultListener())) return -1;
        st = register_package(g_subject, PACKAGE_INTERFACE, helper);
        VQSObject_ReleaseRef(helper);
        return st;
    case OWN_HANDLER:
    case DEFAULT_LISTENER:
        if (!(g_partner = package())) return -1;
        st = register_package(g_partner, PACKAGE_INTERFACE, g_subject);
        VQSObject_ReleaseRef(g_partner);
        return st;
    case INTERFACE_LISTENER: return VQXRegisterInterfaceListener(g_vqx, PACKAGE_INTERFACE, 0, g_subject);
    case REGISTRATION_LISTENER: return VQXRegisterListenerForRegistration(g_vqx, g_subject, PACKAGE_INTERFACE, 0);
    case EVENT_LISTENER: return VQXRegisterListener(g_vqx, g_subject, OWN_EVENT, 0);
    default: return -1;
    }
}

static int16_t take_back(enum Kind k) {
    switch (k) {
    case PACKAGE_OWN_HANDLER:
    case PACKAGE_DEFAULT:
    case OWN_SERVICE_OBJECT: return VQXDeregisterInterface(g_vqx, g_subject);
    case OWN_HANDLER:
    case DEFAULT_LISTENER: return VQXDeregisterInterface(g_vqx, g_partner);
    case INTERFACE_LISTENER: return VQXDeregisterInterfaceListener(g_vqx, PACKAGE_INTERFACE, g_subject);
    case REGISTRATION_LISTENER: return VQXDeregisterListenerForRegistration(g_vqx, g_subject, PACKAGE_INTERFACE);
    case EVENT_LISTENER: return VQXDeregisterListener(g_vqx, g_subject, OWN_EVENT);
    default: return -1;
    }
}

/* A look-up that asks every handler and listener of the interface (criteria are given, so
 * that the handlers are asked); the object found is released. */
static int16_t look_up(const char *name, VQSObject *found) {
    const char *const criteria[] = {"probe"};
    int16_t match = 0;
    VQSObject out = NULL;
    int16_t st = VQXLookupInterface(g_vqx, name, VERSION, 0, criteria, 1, &match, &out);
    if (found) *found = out;
    if (out) VQSObject_ReleaseRef(out);
    return st;
}

/* The call of the subject's own procedure in which it ends its registration. */
static int16_t take_back_in_call(enum Kind k) {
    g_action = 'H';
    g_inner_status = -2;
    int16_t st = -1;
    switch (k) {
    case PACKAGE_OWN_HANDLER:
    case OWN_SERVICE_OBJECT: {
        VQSObject found = NULL;
        g_candidate_to_end = g_subject;
        st = look_up(k == OWN_SERVICE_OBJECT ? OWN_SERVICE : PACKAGE_INTERFACE, &found);
        /* The registration ended in the handler's call is not the answer. */
        if (st == 0 && found == g_subject) st = -3;
        break;
    }
    case OWN_HANDLER:
        g_candidate_to_end = g_partner;
        st = look_up(PACKAGE_INTERFACE, NULL);
        break;
    case INTERFACE_LISTENER: st = look_up(PACKAGE_INTERFACE, NULL); break;
    case REGISTRATION_LISTENER: {
        /* Announced by the registration of another package, which then goes. */
        VQSObject other = package();
        if (!other) return -1;
        st = register_package(other, PACKAGE_INTERFACE, NULL);
        if (st == 0) st = VQXDeregisterInterface(g_vqx, other);
        VQSObject_ReleaseRef(other);
        break;
    }
    case EVENT_LISTENER: st = tell(); break;
    default: break;
    }
    g_action = 0;
    g_candidate_to_end = NULL;
    if (st == 0 && g_inner_status != 0) st = -4;
    return st;
}

/* A look-up of the packages' interface without criteria, as a program asks for a package:
 * the registrations and the interface listeners compete. */
static int16_t plain_look_up(VQSObject *found) {
    int16_t match = 0;
    VQSObject out = NULL;
    int16_t st = VQXLookupInterface(g_vqx, PACKAGE_INTERFACE, VERSION, 0, NULL, 0, &match, &out);
    *found = out;
    if (out) VQSObject_ReleaseRef(out);
    return st;
}

/* A package made and registered for a step (without a handler), which the program gives up
 * at once: the registry holds it. Its ends are counted. */
static VQSObject told_package(void) {
    g_told_ends = 0;
    g_told = package();
    if (!g_told || VQSObject_RegisterDeleteListener(g_told, &on_delete, 0, 0) != 0) return NULL;
    return g_told;
}

/* O: inside its call the subject removes another listener of its kind, given after it for the
 * step; the call in progress answers as before without reaching the other listener, which ends
 * once removed (the program gave up its reference when it gave it). */
static int16_t remove_other_in_call(enum Kind k) {
    g_other_ends = g_other_calls = 0;
    g_other = make(k);
    if (!g_other || VQSObject_RegisterDeleteListener(g_other, &on_delete, 0, 0) != 0) return -1;
    int16_t st = k == INTERFACE_LISTENER      ? VQXRegisterInterfaceListener(g_vqx, PACKAGE_INTERFACE, 0, g_other)
                 : k == REGISTRATION_LISTENER ? VQXRegisterListenerForRegistration(g_vqx, g_other, PACKAGE_INTERFACE, 1)
                                              : VQXRegisterListener(g_vqx, g_other, OWN_EVENT, 1);
    VQSObject_ReleaseRef(g_other);
    if (st != 0) return -1;
    g_action = 'O';
    g_inner_status = -2;
    if (k == INTERFACE_LISTENER) {
        /* The package registered under the name is still found (issue of a look-up ended by
         * a listener removed inside it). */
        VQSObject found = NULL;
        if (!told_package() || register_package(g_told, PACKAGE_INTERFACE, NULL) != 0) return -1;
        st = plain_look_up(&found);
        if (st == 0 && found != g_told) st = -7;
        if (VQXDeregisterInterface(g_vqx, g_told) != 0) st = -8;
        VQSObject_ReleaseRef(g_told);
        if (g_told_ends != 1) st = -9;
        g_told = NULL;
    } else if (k == REGISTRATION_LISTENER) {
        VQSObject pkg = package();
        if (!pkg) return -1;
        st = register_package(pkg, PACKAGE_INTERFACE, NULL);
        if (st == 0) st = VQXDeregisterInterface(g_vqx, pkg);
        VQSObject_ReleaseRef(pkg);
    } else {
        st = tell();
    }
    g_action = 0;
    if (st == 0 && g_inner_status != 0) st = -4;
    if (st == 0 && g_other_calls != 0) st = -10; /* the removed listener was reached */
    if (st == 0 && g_other_ends != 1) st = -11;  /* it did not end once, when removed */
    g_other = NULL;
    return st;
}

/* T: inside its call the subject ends the registration it is told of. A listener of
 * registrations ends the one announced: the registration answers -1 with a record that says
 * it does not stand, and nothing of it is there. An interface listener ends the registration
 * under the name it is asked for: the look-up does not answer with it, and it is gone once the
 * look-up returned. Either way the package ends when the program gives it up. */
static int16_t end_told_in_call(enum Kind k) {
    if (!told_package()) return -1;
    g_action = 'T';
    g_inner_status = -2;
    int16_t st;
    if (k == REGISTRATION_LISTENER) {
        st = register_package(g_told, PACKAGE_INTERFACE, NULL);
        int32_t message = 0;
        char *text = NULL;
        ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
        /* Answered -1 with its reason, or it stood although answered 0. */
        st = st == -1 && text && strstr(text, "does not stand") ? 0 : st == 0 ? -12 : st;
        cp_freeA(text);
        ZEClearError(0);
    } else {
        VQSObject found = NULL;
        st = register_package(g_told, PACKAGE_INTERFACE, NULL);
        if (st == 0) st = plain_look_up(&found);
        if (st == 0 && found == g_told) st = -13; /* answered with the ended registration */
    }
    g_action = 0;
    if (st == 0 && g_inner_status != 0) st = -4;
    /* Nothing of it stands: a deregistration finds none (message 500). */
    if (st == 0 && VQXDeregisterInterface(g_vqx, g_told) != -1) st = -14;
    ZEClearError(0);
    VQSObject_ReleaseRef(g_told);
    if (st == 0 && g_told_ends != 1) st = -15;
    g_told = NULL;
    return st;
}

/* Z: inside its call the subject shuts the system down, which is refused; the call in
 * progress answers as before (a look-up finds what it found, a registration stands, an event
 * is delivered) and the system keeps running. */
static int16_t shut_down_in_call(enum Kind k) {
    g_action = 'Z';
    g_inner_status = -2;
    int16_t st = -1;
    VQSObject found = NULL;
    switch (k) {
    case PACKAGE_OWN_HANDLER:
    case OWN_SERVICE_OBJECT:
        st = look_up(k == OWN_SERVICE_OBJECT ? OWN_SERVICE : PACKAGE_INTERFACE, &found);
        if (st == 0 && found != g_subject) st = -16;
        break;
    case OWN_HANDLER:
        st = look_up(PACKAGE_INTERFACE, &found);
        if (st == 0 && found != g_partner) st = -16;
        break;
    case INTERFACE_LISTENER: st = look_up(PACKAGE_INTERFACE, NULL); break;
    case REGISTRATION_LISTENER: {
        VQSObject other = package();
        if (!other) return -1;
        st = register_package(other, PACKAGE_INTERFACE, NULL);
        if (st == 0) st = VQXDeregisterInterface(g_vqx, other);
        VQSObject_ReleaseRef(other);
        break;
    }
    case EVENT_LISTENER: st = tell(); break;
    default: break;
    }
    g_action = 0;
    if (st == 0 && g_inner_status != 0) st = -4;
    /* Still running: the registry answers. */
    VQSObject vqx = NULL;
    if (st == 0 && (VQX_GetSingleton(&vqx) != 0 || vqx != g_vqx)) st = -17;
    if (vqx) VQSObject_ReleaseRef(vqx);
    return st;
}

/* Between steps, while given: the registry still reaches the subject (a look-up asks it,
 * finds it, or a registration announces itself to it). */
static int still_reached(enum Kind k) {
    int before = g_calls;
    VQSObject found = NULL;
    switch (k) {
    case PACKAGE_OWN_HANDLER: look_up(PACKAGE_INTERFACE, &found); return found == g_subject;
    case OWN_SERVICE_OBJECT: look_up(OWN_SERVICE, &found); return found == g_subject;
    case PACKAGE_DEFAULT: {
        VQSObject *instances = NULL;
        int32_t n = 0, seen = 0;
        if (VQXGetInterfaceInstances(g_vqx, PACKAGE_INTERFACE, VERSION, &instances, &n) != 0) return 0;
        for (int32_t i = 0; i < n; ++i) {
            seen |= instances[i] == g_subject;
            VQSObject_ReleaseRef(instances[i]);
        }
        free(instances);
        return seen;
    }
    case OWN_HANDLER:
    case INTERFACE_LISTENER: look_up(PACKAGE_INTERFACE, NULL); return g_calls > before;
    case DEFAULT_LISTENER: {
        VQSObject h = NULL;
        int reached = VQXGetInterfaceCriteriaHandler(g_vqx, g_partner, &h) == 0 && h == g_subject;
        if (h) VQSObject_ReleaseRef(h);
        return reached;
    }
    case REGISTRATION_LISTENER: {
        VQSObject other = package();
        if (!other) return 0;
        if (register_package(other, PACKAGE_INTERFACE, NULL) == 0) VQXDeregisterInterface(g_vqx, other);
        VQSObject_ReleaseRef(other);
        return g_calls > before;
    }
    case EVENT_LISTENER: return tell() == 0 && g_calls > before;
    default: return 0;
    }
}

/* Whether the objects of a kind are counted as they are made; each kind that is not runs a
 * second time with objects the program made counted at once (a reference added and
 * released, as the function-call manager makes its default listener). */
static int g_counted_as_made[KINDS];
static int g_make_counted;

static State first_state(enum Kind k) {
    State s = {g_counted_as_made[k] || g_make_counted, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return s;
}

static void run(enum Kind k, const char *steps) {
    State s = first_state(k);
    ++g_sequences;
    g_subject_ends = 0;
    g_calls = 0;
    g_partner = NULL;
    g_kind = k;
    ZEClearError(0);
    g_subject = make(k);
    if (g_subject && g_make_counted && (VQSObject_AddRef(g_subject) != 0 || VQSObject_ReleaseRef(g_subject) != 0)) {
        fail(steps, k, -1, "the object was not made counted", 0);
        return;
    }
    if (!g_subject || VQSObject_RegisterDeleteListener(g_subject, &on_delete, 0, 0) != 0) {
        fail(steps, k, -1, "the object was not made", 0);
        return;
    }
    for (int i = 0; steps[i]; ++i) {
        const char step = steps[i];
        if (!allowed(k, &s, step)) {
            printf("%s, steps %s: step %d is not an order the headers allow; the sequence stops\n", kKindNames[k],
                   steps, i + 1);
            break;
        }
        int st = 0;
        int expected = 0;
        switch (step) {
        case 'R': st = VQSObject_AddRef(g_subject); break;
        case 'G': st = give(k); break;
        case 'D': st = take_back(k); break;
        case 'H': st = take_back_in_call(k); break;
        case 'O': st = remove_other_in_call(k); break;
        case 'T': st = end_told_in_call(k); break;
        case 'Z': st = shut_down_in_call(k); break;
        case 'L':
            st = VQSObject_ReleaseRef(g_subject);
            expected = s.restarted ? -1 : 0; /* an object of an earlier start is refused */
            break;
        case 'X': st = VQSObject_DeleteObject(g_subject); break;
        case 'S':
            ShutdownVQS();
            st = start();
            break;
        default: break;
        }
        apply(&s, step);
        if (st != expected) {
            fail(steps, k, i, "the step's status", st);
            expected = st; /* one report per step */
        }
        /* Ended exactly when nobody holds it: the program gave up its references and
         * nothing of the registry keeps it; a restart ends what the registry kept. */
        const int ends = s.deleted || (s.refs == 0 && (!s.given || s.restarted));
        if (g_subject_ends != ends) fail(steps, k, i, "the number of times the object ended", g_subject_ends);
        if (s.given && !s.restarted && !still_reached(k)) fail(steps, k, i, "the registry no longer reaches it", 0);
    }
    /* A registration that stands at the end is taken back, which ends the object when the
     * program holds no reference any longer. */
    if (s.given && !s.restarted && !s.deleted) {
        int st = take_back(k);
        if (st != 0) fail(steps, k, (int)strlen(steps), "taking it back at the end", st);
        if (s.refs == 0 && g_subject_ends != 1)
            fail(steps, k, (int)strlen(steps), "the number of times the object ended once taken back", g_subject_ends);
    }
    g_subject = NULL;
}

/* The states a restart was tried in, per kind: the state, not the path to it, decides what a
 * restart ends, so one sequence per state restarts. */
static unsigned char g_restarted_in[KINDS][2][3][2][3][2];

/* Every complete sequence of the model up to MAX_STEPS steps after the allocation. */
static void each_sequence(enum Kind k, State s, char *steps, int length) {
    const int complete = length > 0 && (s.refs == 0 || s.restarted || s.deleted);
    if (complete) {
        steps[length] = '\0';
        run(k, steps);
    }
    if (length == MAX_STEPS) return;
    static const char kSteps[] = "RGDHOTZLXS";
    for (const char *c = kSteps; *c; ++c) {
        if (!allowed(k, &s, *c)) continue;
        /* Releasing an object that is not counted does nothing: once in a row is enough. */
        if (*c == 'L' && !s.counted && length > 0 && steps[length - 1] == 'L') continue;
        if (*c == 'S') {
            unsigned char *seen = &g_restarted_in[k][s.counted][s.refs][s.given][s.gives][s.added];
            if (*seen) continue;
            *seen = 1;
        }
        State next = s;
        apply(&next, *c);
        steps[length] = *c;
        each_sequence(k, next, steps, length + 1);
    }
}

int main(int argc, char **argv) {
    if (start() != 0) {
        fprintf(stderr, "tb_ownership: the system did not start\n");
        return 2;
    }
    for (int k = 0; k < KINDS; ++k) {
        VQSObject probe = make((enum Kind)k);
        int32_t count = 0;
        if (!probe || VQSObject_GetRefCount(probe, &count) != 0) {
            fprintf(stderr, "tb_ownership: no %s was made\n", kKindNames[k]);
            return 2;
        }
        g_counted_as_made[k] = count != -1;
        if (g_counted_as_made[k]) VQSObject_ReleaseRef(probe);
        else VQSObject_DeleteObject(probe);
    }
    for (g_make_counted = 0; g_make_counted < 2; ++g_make_counted) {
        for (int k = 0; k < KINDS; ++k) {
            if (g_make_counted && g_counted_as_made[k]) continue;
            if (argc > 2 && atoi(argv[2]) != k) continue;
            if (argc > 3 && atoi(argv[3]) != g_make_counted) continue;
            printf("%s, %s\n", kKindNames[k], g_counted_as_made[k] ? "counted as made" : g_make_counted ? "made counted" : "not counted");
            if (argc > 1) {
                run((enum Kind)k, argv[1]);
                continue;
            }
            char steps[MAX_STEPS + 1];
            each_sequence((enum Kind)k, first_state((enum Kind)k), steps, 0);
        }
        memset(g_restarted_in, 0, sizeof g_restarted_in);
    }
    ZEClearError(0);
    ShutdownVQS();
    printf("%d sequences, %d failures\n", g_sequences, g_failures);
    return g_failures > 255 ? 255 : g_failures;
}
