"""Frozen model records: what the emitters see after resolution."""
from dataclasses import dataclass, field
from typing import Optional

from .types import Type


@dataclass(frozen=True)
class Param:
    name: str
    direction: str       # "in" | "out" | "inout"
    type: Type
    sequence: bool       # "a" prefix: a list with a count beside it
    interface: str       # class name of an object type ("" otherwise)
    default: str         # out default (C expression)
    # What a method whose table is too old or whose slot is empty writes instead
    # (missing = "succeed"); equal to `default` unless the definition says otherwise.
    missing_default: str = ""


@dataclass(frozen=True)
class Method:
    slot: int
    name: str            # declared name ("VQSLookupString")
    java: str            # Java name ("lookupString")
    c_name: str          # "StringsManager_VQSLookupString"
    signature: str
    params: tuple        # of Param, in C order
    result: str          # "status" | "value"
    value_type: Optional[Type]
    width: int           # status width, or the value's width
    since: int
    missing: str         # "error" | "succeed" | "fail-silent"
    hook: bool
    impl_id: int         # S - 1
    id: int              # S
    object_id: int       # S + 1
    singleton_form: bool # plain forms find the singleton themselves
    refusal: Optional[dict] = None
    by_name: bool = True # listed in the method-name map (false: reached by slot only)
    hand: bool = False   # C functions written by hand: none generated (slot, typedefs, ids stay)
    slot_a: str = ""     # the narrow slot's prototype when the signature cannot spell it:
    slot_w: str = ""     # "<result>(<parameters after the object>)"
    # Out parameters that a caller may leave null: a declaration's default body skips
    # them instead of refusing the call (C parameter names, list counts included).
    # Optional text lists make the C functions' frame refuse a list without its count
    # address; optional text outs (lists and strings) make it free every text handed back
    # when the call fails, so a failure leaves each of them null.
    optional_outs: tuple = ()
    # Out parameters whose null address the C functions refuse (107) before anything else.
    required: tuple = ()
    # Object arguments that take an object of any interface: their interface is not tested.
    any_objects: tuple = ()
    # In lists whose null the implementation takes as none whatever the count (not refused).
    null_lists: tuple = ()
    # Kept out strings: (out parameter, data name) pairs. A caller of the other kind gets a
    # converted copy kept on the object under the name + "A" or "W" (capiruntime/frame/kept.h).
    kept: tuple = ()
    # Width of the status that the implementation's procedure returns (0: `width`). The
    # C functions test all of its bits and return their own `width`.
    slot_width: int = 0
    # A 16-bit status whose slot returns 32 bits: only the low 16 bits count.
    low_bits: bool = False
    # How the plain forms of a cached or uncached interface's method find the singleton:
    # "cached" (a pointer of their own) or "uncached" (fetched on every call); "" when
    # they take the object.
    singleton_style: str = ""
    # (parameter, C++ function) pairs: object outs the function destroys (and empties)
    # when an output after the call fails to convert.
    destroy_outs: tuple = ()
    # The declaration's default body ("skel" output): "unimplemented" (presets, message
    # 144, failure), "succeed" (presets, success without a message) or "hand" (written by
    # the declaring module: declared in the set's header and put in the slot, not defined).
    skel_body: str = "unimplemented"
    # (out parameter, C expression) pairs: the default body's own presets where they differ
    # from the C functions' (`defaults`).
    skel_defaults: tuple = ()
    # Out parameters that the default body accepts null on top of `optional_outs`.
    skel_optional: tuple = ()
    # (key, value) pairs of the translators' own keys (`translator = { ... }`).
    translator: tuple = ()
    # The Java binding: the method's name in the older Java package ("" : the Java name
    # with a capital first letter), and whether the definition names the Java method.
    java_old: str = ""
    java_given: bool = False
    # (key, value) pairs of the Java natives' own keys (`jni = { ... }`).
    jni: tuple = ()
    # Pointer-sized in parameters that cross Java as a 32-bit int (a window id of the
    # viewer's), widened without sign.
    java_int: tuple = ()
    # The booleans' rule as the Java natives map them, where the method's differs from its
    # profile's `boolean_true` ("zero": 0 is true; "nonzero": any other value is true).
    java_boolean: str = ""
    # The comment of the C functions in the public header: what the method does, texts by
    # parameter, what it returns, and (out parameter or "result", owner) pairs where the
    # interface's rule for handed-out objects does not hold.
    doc: str = ""
    value_interface: str = ""  # the class of an object that a value method returns
    doc_args: tuple = ()
    doc_returns: str = ""
    owns: tuple = ()
    # What a caller uses instead of a method that the system's implementation does not
    # carry out (its C functions answer -1 with message 144): said in the header.
    unimplemented: str = ""
    # The message those calls answer: 144 where the system's class declares the method
    # (its default body refuses), 749 where the class leaves the slot empty.
    unimplemented_message: int = 144

    @property
    def multi_out(self) -> bool:
        """Several optional text outs (lists, or more than one single text): a failed call
        or a failed conversion frees every text handed back and leaves every out empty."""
        if any(p.sequence and p.type.text and p.name in self.optional_outs for p in self.params):
            return True
        return sum(1 for p in self.params if p.type.text == "string" and p.direction == "out"
                   and p.name in self.optional_outs) > 1

    @property
    def text(self) -> bool:
        return any(p.type.text for p in self.params)


@dataclass(frozen=True)
class Profile:
    name: str
    status_width: int
    boolean_width: int   # 16 | 32, or 0: a method's booleans take its status width
    installer_width: int
    byproc_textless: str  # "caller" | "ignore"
    hook: bool
    refusal: Optional[dict] = None
    base_installer: str = "same"  # "same" | "wide": which installer of the base takes other ids
    short_preset: str = "0"       # preset of a 16-bit out without a default of its own
    list_count: str = "given"     # "required": a text list out without its count address is refused
    impl_status_width: int = 0    # width of the implementations' statuses (0: status_width)
    slot_status_width: int = 0    # 32: slot typedefs return 32 bits, 16-bit statuses count by
                                  # their low bits (0: as impl_status_width)
    null_list: str = "given"      # "refused": an in list that is null with a positive count,
                                  # and a required in-out list without its count, give 107
    boolean_true: str = "zero"    # "zero": 0 true, -1 false (a boolean out is preset -1);
                                  # "nonzero": any value but 0 true, 0 false (preset 0)
    byproc_char: str = "wide_room"  # a by-procedure form's character out: "wide_room" (room
                                    # for a wide character whatever the caller's kind) or
                                    # "caller" (one byte for a narrow caller, two for a wide)


@dataclass(frozen=True)
class Interface:
    file: str            # definition file, relative to the definitions root
    name: str            # short name ("StringsManager")
    installer_name: str  # name of SetObjectProc and RegisterClass ("VQSStringsManager")
    c_prefix: str        # prefix of the method functions ("StringsManager_" or "")
    class_name: str      # "com.vexo.StringsManager"
    class_name_new: str  # "com.Tamberly.StringsManager"
    version: int
    min_version: int
    base: str            # base class name ("com.vexo.VQSObject" for the root)
    base_name: str       # short name of the base ("" for the root)
    base_installer: str  # installer name of the base ("" for the root)
    level: int
    base_id: int
    singleton: str       # "none" | "object" | "cached" | "uncached" | "lookup"
    profile: Profile
    methods: tuple = field(default_factory=tuple)
    # False: a declaration only; slots, typedefs, tables and ids are generated, but no
    # exported C function (its header declares none, its stub source is empty).
    c_functions: bool = True
    # False: the module that declares the interface registers it by hand, so the
    # "skel" output (registration and default bodies) leaves it out.
    skel: bool = True
    # The wide installer that every id of no own method goes to, from both installers
    # (`chain`; checked against the base): "" where the profile decides.
    chain: str = ""
    # (key, value) pairs of the translators' own keys (`translator = { ... }`).
    translator: tuple = ()
    # The Java name of the binding's interface and proxy classes where it is not the
    # registered class name ("com.Tamberly.wsdl.BindingFault" for
    # "com.Tamberly.wsdl.WSDLBindingFault"); the proxy class that the bridge instantiates
    # keeps the registered name.
    java_class: str = ""
    # The order in which a Java native gives back what it holds once its call has failed:
    # "" the frame's (result, object, arguments), "arguments_first" the arguments in
    # declaration order, then the object behind the proxy, then the result.
    release_order: str = ""
    # (key, value) pairs of the Java binding's own keys (`jni = { ... }`).
    jni: tuple = ()
    # The header's line on the interface; who owns the objects its methods hand out
    # ("reference": the caller releases them; "tree": they belong to their form); public
    # headers the interface's header includes (the named codes its callers pass).
    doc: str = ""
    # An interface whose objects the system never makes: what a caller uses instead.
    unimplemented: str = ""
    out_objects: str = "reference"
    includes: tuple = ()

    @property
    def is_singleton(self) -> bool:
        return self.singleton != "none"

    @property
    def keeps_singleton(self) -> bool:
        """GetSingleton caches the object and empties its caches when it dies."""
        return self.singleton in ("object", "cached", "uncached")

    @property
    def installer_ids(self):
        b = self.base_id
        if self.singleton == "lookup":
            return (b + 3, b + 4)  # no OnSingletonDestruction between them
        return (b + 4, b + 5) if self.is_singleton else (b + 2, b + 3)
