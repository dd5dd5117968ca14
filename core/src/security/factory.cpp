// The default security engine factory ("com.vexo.security.DefaultSecurityEngineFactory"):
// the ready-made factory that engine modules derive theirs from. It keeps the engine name,
// a help text, the class of the engines it creates, the parameter records (the engine's
// own, the certificate verifiers' and the built-in "delete" and "lock"), a status and
// default data, and casts the factory's vote when the security manager elects an engine.
#define TB_SOURCE "src/security/factory"

#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CertificateVerifier.h"
#include "DefaultSecurityEngineFactory_impl.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityManager.h"
#include "StringDictionary.h"
#include "VotingMember.h"
#include "interfaces/support.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "security/security.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace tb::core {
namespace security {
namespace {

using lint::drop;
using lint::hold;
using lint::Lock;

static_assert(same_name(kDefaultFactoryClass, DefaultSecurityEngineFactory_CLASS_NAME));

constexpr int32_t kOwnLevel = DefaultSecurityEngineFactory_LEVEL;
constexpr int32_t kBase = DefaultSecurityEngineFactory_BASE_ID;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocCreate = 13479;
constexpr int32_t kLocVerifierParams = 3546;
constexpr int32_t kLocVerifierNull = 104840;
constexpr int32_t kLocVoteFactory = 104982;
constexpr int32_t own(int32_t slot) { return impl_location(kBase, slot); }

// Locations of the interface's slots as this class reports them.
constexpr int32_t kLocGetName = 13481;
constexpr int32_t kLocCreateEngine = 13482;
constexpr int32_t kLocGetInfo = 13483;
constexpr int32_t kLocGetParamInfo = 13484;
constexpr int32_t kLocGetParamCount = 13973;
constexpr int32_t kLocGetStatus = 13485;
constexpr int32_t kLocGetDefaultData = 13486;
constexpr int32_t kLocGetVotingMember = 13942;
constexpr int32_t kLocGetDataPathInfo = 492;
constexpr int32_t kLocValidate = 1239;
constexpr int32_t kLocImage = 104940;

constexpr int32_t kMsgBadPathMode = 491;
constexpr int32_t kCastVoteId = 2040;
constexpr uint32_t kUsageSigning = 0x2;
constexpr int32_t kVoteSigning = 90;
constexpr int32_t kVoteEngine = 85;

// Indexes beyond this are refused: the engine-parameter array grows to index + 1 records.
constexpr int32_t kMaxParamIndex = 4095;

struct Param {
    Text name, label, description;
    uint32_t type = 0xFFFFFFFFu; // a slot grown but not yet set
    std::vector<std::u16string> choices;
    bool hasChoices = false;
    Text defaultValue;
    uint32_t flags = 0;
};

Param builtin(const char16_t *name, const char16_t *label, const char16_t *description) {
    Param p;
    p.name = name;
    p.label = label;
    p.description = description;
    p.type = 1;
    p.choices = {u"on", u"off"};
    p.hasChoices = true;
    p.defaultValue = u"on";
    p.flags = 2;
    return p;
}
Param delete_param() {
    return builtin(u"delete", u"Allow Signature Delete", u"Indicates whether the user can delete the signature");
}
Param lock_param() {
    return builtin(u"lock", u"Apply Signature Locks", u"Indicates whether this signature applies locks or not");
}

struct FactoryRecord {
    Text name, help, engineClass;
    uint32_t engineClassVersion = 0;
    std::vector<Param> engineParams, verifierParams, builtinParams;
    uint32_t status = 0;
    VQSObject defaultData = nullptr;
    VQSObject member = nullptr;
};

FactoryRecord *factory_of(VQSObject o) {
    return static_cast<FactoryRecord *>(lint::record_of(o, kDefaultFactoryClass, kOwnLevel));
}

bool has_param(const FactoryRecord *r, const Text &name) {
    for (const auto *group : {&r->engineParams, &r->verifierParams, &r->builtinParams})
        for (const Param &p : *group)
            if (p.name == name) return true;
    return false;
}

// Removes the first record of that name from the group.
void remove_named(std::vector<Param> &group, const Text &name) {
    for (auto it = group.begin(); it != group.end(); ++it)
        if (it->name == name) {
            group.erase(it);
            return;
        }
}

int16_t cast_vote(VQSObject member, uint32_t, const char *group, const VQSObject *data, int32_t count, int32_t *vote);

TBStatus factory_created(VQSObject o) try {
    if (!o) {
        TB_CORE_INVALID(kLocCreate);
        return -1;
    }
    auto *r = new (std::nothrow) FactoryRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocCreate);
        return -1;
    }
    r->builtinParams.push_back(delete_param());
    o->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(r);
    VQSObject member = VQSObject_AllocateObjectImpl(kVotingMemberClass, kVotingMemberVersion, 0, 0);
    int32_t st = member ? VotingMember_SetObjectProc(member, reinterpret_cast<VQSProc>(&cast_vote), kCastVoteId) : -1;
    if (st == 0) st = VM_SetElectableObject(member, o);
    if (st != 0) {
        drop(member);
        return call_failed(kLocCreate, st);
    }
    // The member's reference is not counted: the factory owns the member, and the member
    // lets go of the factory without releasing it when the factory is destroyed.
    VQS_VQSObject_ReleaseRef(o);
    r->member = member;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocCreate, -1)

TBStatus factory_destroyed(VQSObject o) {
    auto *r = detach_record<FactoryRecord>(o, kOwnLevel);
    if (!r) return 0;
    if (r->member) {
        voting_forget_electable(r->member);
        drop(r->member);
    }
    drop(r->defaultData);
    delete r;
    return 0;
}

// ---- the interface's slots

int32_t get_name(VQSObject o, W **name) {
    FactoryRecord *r = factory_of(o);
    if (!r || !name) {
        TB_CORE_INVALID(kLocGetName);
        return -1;
    }
    *name = nullptr;
    Lock lock(o, Lock::Read, kLocGetName);
    if (lock.status() != 0) return lock.status();
    return text_out(r->name, name, kLocGetName) ? 0 : -1;
}

int32_t create_engine(VQSObject o, VQSObject initData, VQSObject *engine) {
    FactoryRecord *r = factory_of(o);
    if (!r || !engine) {
        TB_CORE_INVALID(kLocCreateEngine);
        return -1;
    }
    *engine = nullptr;
    Lock lock(o, Lock::Read, kLocCreateEngine);
    if (lock.status() != 0) return lock.status();
    VQSObject made = r->engineClass ? VQSObject_AllocateObjectImpl(r->engineClass->c_str(), r->engineClassVersion, 0, 0)
                                    : nullptr;
    if (!made) {
        TB_CORE_CALL(kLocCreateEngine, 0);
        return -1;
    }
    int32_t st = initData ? SecurityEngine_SetInitData(made, initData) : 0;
    if (st == 0) st = SecurityEngine_SetSecurityEngineFactory(made, o);
    if (st != 0) {
        drop(made);
        return call_failed(kLocCreateEngine, st);
    }
    *engine = made;
    return 0;
}

int32_t get_info(VQSObject o, uint32_t kind, W **info) {
    FactoryRecord *r = factory_of(o);
    if (!r || !info) {
        TB_CORE_INVALID(kLocGetInfo);
        return -1;
    }
    *info = nullptr;
    if (kind == 0) {
        const int32_t st = SecurityEngineFactory_GetNameW(o, info);
        return st == 0 ? 0 : call_failed(kLocGetInfo, st);
    }
    if (kind != 1) {
        report_unimplemented(kLocGetInfo);
        return -1;
    }
    Lock lock(o, Lock::Read, kLocGetInfo);
    if (lock.status() != 0) return lock.status();
    return text_out(r->help, info, kLocGetInfo) ? 0 : -1;
}

int32_t get_param_info(VQSObject o, int32_t index, W **name, W **label, W **description, uint32_t *type,
                       W ***choices, int32_t *choiceCount, W **defaultValue, uint32_t *flags) try {
    constexpr int32_t location = kLocGetParamInfo;
    FactoryRecord *r = factory_of(o);
    if (!r || index < 0) {
        TB_CORE_INVALID(location);
        return -1;
    }
    for (W **s : {name, label, description, defaultValue})
        if (s) *s = nullptr;
    if (type) *type = 0xFFFFFFFFu;
    if (choices) *choices = nullptr;
    if (choiceCount) *choiceCount = 0;
    if (flags) *flags = 0;
    Lock lock(o, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    const size_t e = r->engineParams.size(), v = r->verifierParams.size(), b = r->builtinParams.size();
    const size_t i = static_cast<size_t>(index);
    if (i >= e + v + b) {
        TB_CORE_INVALID(location);
        return -1;
    }
    const Param &p = i < e ? r->engineParams[i] : i < e + v ? r->verifierParams[i - e] : r->builtinParams[i - e - v];
    W *n = nullptr, *l = nullptr, *d = nullptr, *dv = nullptr, **c = nullptr;
    int32_t cc = 0;
    bool ok = (!name || text_out(p.name, &n, location)) && (!label || text_out(p.label, &l, location)) &&
              (!description || text_out(p.description, &d, location)) &&
              (!defaultValue || text_out(p.defaultValue, &dv, location)) &&
              (!choices || list_out(p.choices, &c, &cc, location));
    if (!ok) {
        for (W *s : {n, l, d, dv}) cp_freeW(s);
        free_list(c, cc);
        return -1;
    }
    if (name) *name = n;
    if (label) *label = l;
    if (description) *description = d;
    if (defaultValue) *defaultValue = dv;
    if (choices) *choices = c;
    if (choiceCount) *choiceCount = choices ? cc : static_cast<int32_t>(p.choices.size());
    if (type) *type = p.type;
    if (flags) *flags = p.flags;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocGetParamInfo, -1)

// Rebuilds the verifier parameters from the verifiers registered with the manager now.
TBStatus rebuild_verifier_params(FactoryRecord *r) {
    r->verifierParams.clear();
    VQSObject manager = security_manager();
    if (!manager) return 0;
    VQSObject *verifiers = nullptr;
    int32_t count = 0;
    int32_t st = SecurityManager_GetCertificateVerifiers(manager, &verifiers, &count);
    drop(manager);
    if (st != 0) return call_failed(kLocVerifierParams, st);
    for (int32_t k = 0; k < count && st == 0; ++k) {
        if (!verifiers[k]) {
            TB_CORE_INVALID(kLocVerifierNull);
            st = call_failed(kLocVerifierParams, -1);
            break;
        }
        int32_t n = 0;
        st = CertificateVerifier_GetParamCount(verifiers[k], &n);
        for (int32_t i = 0; st == 0 && i < n; ++i) {
            W *pn = nullptr, *pl = nullptr, *pd = nullptr, *pv = nullptr, **pc = nullptr;
            int32_t pcc = 0;
            Param p;
            st = CertificateVerifier_GetParamInfoW(verifiers[k], i, &pn, &pl, &pd, &p.type, &pc, &pcc, &pv, &p.flags);
            if (st == 0) {
                p.name = text_of(pn);
                p.label = text_of(pl);
                p.description = text_of(pd);
                p.defaultValue = text_of(pv);
                for (int32_t c = 0; pc && c < pcc; ++c) p.choices.emplace_back(pc[c] ? pc[c] : u"");
                p.hasChoices = pc && pcc > 0;
                if (!has_param(r, p.name)) r->verifierParams.push_back(std::move(p));
            }
            for (W *s : {pn, pl, pd, pv}) cp_freeW(s);
            free_list(pc, pcc);
        }
        if (st != 0) st = call_failed(kLocVerifierParams, st);
    }
    VQSObject_ReleaseRefList(verifiers, count);
    return static_cast<TBStatus>(st);
}

int32_t get_param_count(VQSObject o, int32_t *count) try {
    FactoryRecord *r = factory_of(o);
    if (!r || !count) {
        TB_CORE_INVALID(kLocGetParamCount);
        return -1;
    }
    Lock lock(o, Lock::Write, kLocGetParamCount);
    if (lock.status() != 0) return lock.status();
    const TBStatus st = rebuild_verifier_params(r);
    if (st != 0) return call_failed(kLocGetParamCount, st);
    *count = static_cast<int32_t>(r->engineParams.size() + r->verifierParams.size() + r->builtinParams.size());
    return 0;
}
TB_CORE_C_BOUNDARY(kLocGetParamCount, -1)

int32_t get_status(VQSObject o, uint32_t *status) {
    FactoryRecord *r = factory_of(o);
    if (!r || !status) {
        TB_CORE_INVALID(kLocGetStatus);
        return -1;
    }
    Lock lock(o, Lock::Read, kLocGetStatus);
    if (lock.status() != 0) return lock.status();
    *status = r->status;
    return 0;
}

int32_t get_default_data(VQSObject o, VQSObject *data) {
    return held_out(o, factory_of(o), &FactoryRecord::defaultData, data, kLocGetDefaultData);
}

int32_t get_voting_member(VQSObject o, VQSObject *member) {
    return held_out(o, factory_of(o), &FactoryRecord::member, member, kLocGetVotingMember);
}

int32_t get_data_path_info(VQSObject o, uint32_t request, W ***names, int32_t *nameCount, W ***texts,
                           int32_t *textCount) try {
    if (!factory_of(o) || (names && !nameCount) || (texts && !textCount)) {
        TB_CORE_INVALID(kLocGetDataPathInfo);
        return -1;
    }
    // Either list may be left null: it is not written, and a count given beside it stays 0.
    W **ownNames = nullptr, **ownTexts = nullptr;
    int32_t ownNameCount = 0, ownTextCount = 0;
    if (nameCount) *nameCount = 0;
    if (textCount) *textCount = 0;
    const bool keepNames = names != nullptr, keepTexts = texts != nullptr;
    if (!keepNames) names = &ownNames, nameCount = &ownNameCount;
    if (!keepTexts) texts = &ownTexts, textCount = &ownTextCount;
    struct Unkept {
        W ***list;
        int32_t *count;
        bool keep;
        ~Unkept() {
            if (!keep && *list) free_list(*list, *count);
        }
    } unkeptNames{names, nameCount, keepNames}, unkeptTexts{texts, textCount, keepTexts};
    *names = *texts = nullptr;
    *nameCount = *textCount = 0;
    const uint32_t mode = (request >> 16) & 0xFFu;
    if (mode > 2) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocGetDataPathInfo, kMsgBadPathMode, nullptr);
        return -1;
    }
    std::vector<std::u16string> n, t;
    if (!data_path_table(request & 0xFFFFu, mode, &n, &t)) return call_failed(kLocGetDataPathInfo, -1);
    if (!list_out(n, names, nameCount, kLocGetDataPathInfo)) return -1;
    if (!list_out(t, texts, textCount, kLocGetDataPathInfo)) {
        free_list(*names, *nameCount);
        *names = nullptr;
        *nameCount = 0;
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocGetDataPathInfo, -1)

int32_t validate_init_data(VQSObject o, VQSObject, W **message) {
    if (!factory_of(o) || !message) {
        TB_CORE_INVALID(kLocValidate);
        return -1;
    }
    *message = nullptr;
    return 0;
}

int32_t get_image(VQSObject o, uint32_t, uint32_t, uint32_t, W **mime, uint8_t **image, int32_t *length) {
    if (!factory_of(o) || !image || !length) {
        TB_CORE_INVALID(kLocImage);
        return -1;
    }
    *image = nullptr;
    *length = 0;
    if (mime) *mime = nullptr;
    return 0;
}

// ---- the class's own slots

int32_t set_name(VQSObject o, const W *name) try {
    FactoryRecord *r = factory_of(o);
    if (!r || !name) {
        TB_CORE_INVALID(own(0));
        return -1;
    }
    Lock lock(o, Lock::Write, own(0));
    if (lock.status() != 0) return lock.status();
    r->name = name;
    // An engine named "Silanis" offers the built-in "lock" parameter: once, however often
    // the name is set.
    if (*r->name == u"Silanis" && !has_param(r, Text(u"lock"))) r->builtinParams.push_back(lock_param());
    return 0;
}
TB_CORE_C_BOUNDARY(own(0), -1)

int32_t set_engine_class(VQSObject o, const W *cls, uint32_t version) try {
    FactoryRecord *r = factory_of(o);
    if (!r || !cls) {
        TB_CORE_INVALID(own(1));
        return -1;
    }
    Lock lock(o, Lock::Write, own(1));
    if (lock.status() != 0) return lock.status();
    r->engineClass = cls;
    r->engineClassVersion = version;
    return 0;
}
TB_CORE_C_BOUNDARY(own(1), -1)

int32_t set_info(VQSObject o, uint32_t kind, const W *text) try {
    FactoryRecord *r = factory_of(o);
    if (!r) {
        TB_CORE_INVALID(own(2));
        return -1;
    }
    if (kind == 0) {
        // A null text is an empty one, as for the help text.
        const int32_t st = DefaultSecurityEngineFactory_SetNameW(o, text ? text : u"");
        return st == 0 ? 0 : call_failed(own(2), st);
    }
    if (kind != 1) {
        report_unimplemented(own(2));
        return -1;
    }
    Lock lock(o, Lock::Write, own(2));
    if (lock.status() != 0) return lock.status();
    r->help = text_of(text);
    return 0;
}
TB_CORE_C_BOUNDARY(own(2), -1)

int32_t set_param_info(VQSObject o, int32_t index, const W *name, const W *label, const W *description,
                       uint32_t type, const W *const *choices, int32_t choiceCount, const W *defaultValue,
                       uint32_t flags) try {
    FactoryRecord *r = factory_of(o);
    // A negative index, or one that would grow the array without bound, is refused.
    if (!r || index < 0 || index > kMaxParamIndex) {
        TB_CORE_INVALID(own(3));
        return -1;
    }
    Param p;
    p.name = text_of(name);
    p.label = text_of(label);
    p.description = text_of(description);
    p.type = type;
    p.defaultValue = text_of(defaultValue);
    p.flags = flags;
    if (choices && choiceCount > 0) {
        p.hasChoices = true;
        for (int32_t i = 0; i < choiceCount; ++i) p.choices.emplace_back(choices[i] ? choices[i] : u"");
    }
    Lock lock(o, Lock::Write, own(3));
    if (lock.status() != 0) return lock.status();
    const size_t i = static_cast<size_t>(index);
    if (i >= r->engineParams.size()) r->engineParams.resize(i + 1);
    r->engineParams[i] = p;
    // An engine parameter replaces a verifier's or a built-in one of the same name.
    remove_named(r->verifierParams, p.name);
    remove_named(r->builtinParams, p.name);
    return 0;
}
TB_CORE_C_BOUNDARY(own(3), -1)

int32_t clear_param_info(VQSObject o) {
    FactoryRecord *r = factory_of(o);
    if (!r) {
        TB_CORE_INVALID(own(4));
        return -1;
    }
    Lock lock(o, Lock::Write, own(4));
    if (lock.status() != 0) return lock.status();
    r->engineParams.clear();
    return 0;
}

int32_t set_status(VQSObject o, uint32_t status) {
    FactoryRecord *r = factory_of(o);
    if (!r) {
        TB_CORE_INVALID(own(5));
        return -1;
    }
    Lock lock(o, Lock::Write, own(5));
    if (lock.status() != 0) return lock.status();
    r->status = status;
    return 0;
}

// A null dictionary clears the default data.
int32_t set_default_data(VQSObject o, VQSObject data) {
    FactoryRecord *r = factory_of(o);
    if (!r) {
        TB_CORE_INVALID(own(6));
        return -1;
    }
    VQSObject old = nullptr;
    {
        Lock lock(o, Lock::Write, own(6));
        if (lock.status() != 0) return lock.status();
        old = r->defaultData;
        hold(data);
        r->defaultData = data;
    }
    drop(old);
    return 0;
}

bool item_equals(VQSObject data, const char16_t *key, const std::u16string &name, int32_t *status) {
    W *value = nullptr;
    *status = StringDictionary_GetStringItemW(data, key, &value);
    const bool same = *status == 0 && value && name == value;
    cp_freeW(value);
    return same;
}

int32_t vote_on_use(VQSObject o, uint32_t usage, VQSObject data, int32_t *vote) try {
    constexpr int32_t location = own(7);
    if (!factory_of(o) || !vote) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *vote = 0;
    W *nameText = nullptr;
    int32_t st = SecurityEngineFactory_GetNameW(o, &nameText);
    const std::u16string name = nameText ? nameText : u"";
    cp_freeW(nameText);
    if (st != 0) return call_failed(location, st);
    if (name.empty() || !data) return 0;
    if ((usage & kUsageSigning) && item_equals(data, u"signengine", name, &st)) *vote = kVoteSigning;
    if (st != 0) return call_failed(location, st);
    if (*vote == 0 && item_equals(data, u"engine", name, &st)) *vote = kVoteEngine;
    if (st != 0) return call_failed(location, st);
    return 0;
}
TB_CORE_C_BOUNDARY(own(7), -1)

// The factory's voting member's vote: the factory's own VoteOnOperationalUse, so that a
// derived class's override votes.
int16_t cast_vote(VQSObject member, uint32_t, const char *group, const VQSObject *data, int32_t count, int32_t *vote) {
    constexpr int32_t location = own(7);
    if (!member || !data || !vote || count != 2) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *vote = 0;
    if (!group || std::string(group) != "SecurityManager_Voting_Description") {
        TB_CORE_CALL(location, 0);
        return -1;
    }
    uint32_t usage = 0;
    int32_t st = VQUDGetUnsignedLong(data[0], &usage);
    if (st != 0) return static_cast<int16_t>(call_failed(location, st));
    VQSObject factory = nullptr;
    st = VM_GetElectableObject(member, &factory);
    if (st != 0 || !factory) {
        drop(factory);
        TB_CORE_INVALID(kLocVoteFactory);
        return -1;
    }
    auto proc = reinterpret_cast<DefaultSecurityEngineFactory_VoteOnOperationalUse_SlotW>(
        method_slot(factory, kOwnLevel, DefaultSecurityEngineFactory_Slot_VoteOnOperationalUse, 0));
    st = proc ? proc(factory, usage, data[1], vote) : -1;
    drop(factory);
    return st == 0 ? 0 : static_cast<int16_t>(call_failed(location, st));
}

} // namespace
} // namespace security

TBStatus VQS_DefaultSecurityEngineFactory_RegisterClass() {
    using namespace security;
    if (class_registered(kDefaultFactoryClass, kDefaultFactoryVersion)) return 0;
    SecurityEngineFactory_EPV face{};
    SecurityEngineFactory_InitTable(as_epv(face), SecurityEngineFactory_VERSION);
    face.GetName = wide_slot<SecurityEngineFactory_GetName_SlotA, SecurityEngineFactory_GetName_SlotW>(&get_name);
    face.CreateSecurityEngine = &create_engine;
    face.GetInfo = wide_slot<SecurityEngineFactory_GetInfo_SlotA, SecurityEngineFactory_GetInfo_SlotW>(&get_info);
    face.GetParamInfo =
        wide_slot<SecurityEngineFactory_GetParamInfo_SlotA, SecurityEngineFactory_GetParamInfo_SlotW>(&get_param_info);
    face.GetParamCount = &get_param_count;
    face.GetStatus = &get_status;
    face.GetDefaultData = &get_default_data;
    face.GetVotingMember = &get_voting_member;
    face.GetDataPathInfo = wide_slot<SecurityEngineFactory_GetDataPathInfo_SlotA, SecurityEngineFactory_GetDataPathInfo_SlotW>(
        &get_data_path_info);
    face.ValidateInitData = wide_slot<SecurityEngineFactory_ValidateInitData_SlotA,
                                      SecurityEngineFactory_ValidateInitData_SlotW>(&validate_init_data);
    face.GetImageByType =
        wide_slot<SecurityEngineFactory_GetImageByType_SlotA, SecurityEngineFactory_GetImageByType_SlotW>(&get_image);
    DefaultSecurityEngineFactory_EPV t{};
    DefaultSecurityEngineFactory_InitTable(as_epv(t), DefaultSecurityEngineFactory_VERSION);
    t.SetName = wide_slot<DefaultSecurityEngineFactory_SetName_SlotA, DefaultSecurityEngineFactory_SetName_SlotW>(
        &set_name);
    t.SetSecurityEngineClass = wide_slot<DefaultSecurityEngineFactory_SetSecurityEngineClass_SlotA,
                                         DefaultSecurityEngineFactory_SetSecurityEngineClass_SlotW>(&set_engine_class);
    t.SetInfo = wide_slot<DefaultSecurityEngineFactory_SetInfo_SlotA, DefaultSecurityEngineFactory_SetInfo_SlotW>(
        &set_info);
    t.SetParamInfo = wide_slot<DefaultSecurityEngineFactory_SetParamInfo_SlotA,
                               DefaultSecurityEngineFactory_SetParamInfo_SlotW>(&set_param_info);
    t.ClearParamInfo = &clear_param_info;
    t.SetStatus = &set_status;
    t.SetDefaultData = &set_default_data;
    t.VoteOnOperationalUse = &vote_on_use;
    return register_security_class(kDefaultFactoryClass, kDefaultFactoryVersion, kDefaultFactoryVersion,
                                   u"com.vexo.security.SecurityEngineFactory", SecurityEngineFactory_VERSION,
                                   {nullptr, as_epv(face), as_epv(t)}, DefaultSecurityEngineFactory_MethodNames,
                                   static_cast<int32_t>(std::size(DefaultSecurityEngineFactory_MethodNames)),
                                   &factory_created, &factory_destroyed, kLocRegister);
}

} // namespace tb::core
