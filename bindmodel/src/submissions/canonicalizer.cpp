// XFDL60InstanceCanonicalizer: the canonicalizer of the method URIs "<base>/XFDL/C14N/
// application/xml...". Instead of the form it writes the instance data that one
// submission of the form's data model selects; the submission is named by the "id"
// parameter of the content type, the triggering item travels in the method URI.
#include <string>
#include <string_view>

#include "BindModel.h"
#include "Canonicalizer_impl.h"
#include "Element.h"
#include "MIMEManager.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "Submission.h"
#include "Submissions.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "instances/held.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "platform/utf.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/xfdl_namespace.h"

#define BM_SOURCE u"src/bindmodel/submissions/canonicalizer"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

using held::Ref;
using held::Text;

constexpr uint32_t kVersion = 0x01000300u;
constexpr uint32_t kVotingMemberVersion = 0x01010300u;
constexpr int32_t kCastVoteMethodId = 2040;
constexpr int32_t kVote = 95;
constexpr uint32_t kItemReference = 0x10000u;
constexpr std::u16string_view kMethodPrefix = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/xml";
constexpr const char16_t *kDefaultMediaType = u"application/xml";

constexpr int32_t kLocRegister = 4246;
constexpr int32_t kLocStartup = 4249;
constexpr int32_t kLocGetVotingMember = 4250;
constexpr int32_t kLocWriteDOM = 4251;
constexpr int32_t kLocVote = 4252;
// Methods reported when the object they are called on is missing.
constexpr int32_t kLocRegisterCanonicalizer = 108614;
constexpr int32_t kLocOwnerDocument = 114444;

modulekit::ClassGuard g_guard;

int16_t vote(VQSObject member, uint32_t, const char *, const VQSObject *ballot, int32_t count, int32_t *score) {
    if (!member || !score) {
        BM_INVALID(kLocVote);
        return -1;
    }
    *score = 0;
    if (count <= 0) return 0;
    if (!ballot) {
        BM_INVALID(kLocVote);
        return -1;
    }
    Text uri;
    if (int16_t st = VQUDGetStringW(ballot[0], uri.out()); st != 0) {
        BM_CALL(kLocVote, st);
        return st;
    }
    if (uri.get() && std::u16string_view(uri.get()).substr(0, kMethodPrefix.size()) == kMethodPrefix) *score = kVote;
    return 0;
}

int32_t get_voting_member(VQSObject canonicalizer, VQSObject *member) {
    if (!canonicalizer || !member) {
        BM_INVALID(kLocGetVotingMember);
        return -1;
    }
    *member = nullptr;
    Ref made(VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", kVotingMemberVersion, -1, 0));
    if (!made) {
        BM_CALL(kLocGetVotingMember, 0);
        return -1;
    }
    int32_t st = VMSetElectableObject(made.get(), canonicalizer);
    if (st == 0) st = VotingMember_SetObjectProcW(made.get(), reinterpret_cast<VQSProc>(&vote), kCastVoteMethodId);
    if (st != 0) {
        BM_CALL(kLocGetVotingMember, st);
        return st;
    }
    *member = made.take();
    return 0;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// An option value as the form writer puts it in a method URI: UTF-8 with every byte but
// the unreserved ones written as "%XX". Decoded back; a "%" not followed by two hex digits
// stays as it stands.
std::u16string decode_option_value(std::u16string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            bytes += platform::utf16_to_utf8(text.substr(i, 1));
        }
    }
    return platform::utf8_to_utf16(bytes);
}

// The reference of the triggering item in the method URI: the value of the option
// "triggeritem_reference" (first after "?" or later after "&"), up to the next "&".
bool trigger_reference(std::u16string_view uri, std::u16string *reference) {
    static constexpr std::u16string_view first = u"?triggeritem_reference=";
    static constexpr std::u16string_view later = u"&triggeritem_reference=";
    size_t at = uri.find(first);
    size_t skip = first.size();
    if (at == std::u16string_view::npos) {
        at = uri.find(later);
        skip = later.size();
    }
    if (at == std::u16string_view::npos) return false;
    std::u16string_view value = uri.substr(at + skip);
    value = value.substr(0, value.find(u'&'));
    *reference = decode_option_value(value);
    return true;
}

// A content type that names no submission the form can write: 107 naming the function, the
// argument, the content type and why. A form writer that was given the content type passes
// the refusal on under its own name (its content type is its fifth argument too).
int32_t refuse_content_type(const TBWChar *contentType, const std::u16string &why) {
    const std::u16string text = u"Canonicalizer_WriteDOM: the content type (its fifth argument) \"" +
                                std::u16string(contentType) + u"\" " + why;
    BM_REPORT(TB_ERRKIND_NEW, 0, kLocWriteDOM, TB_MSG_INVALID_PARAMETERS, text.c_str());
    return -1;
}

int32_t write_dom(VQSObject canonicalizer, VQSObject node, VQSObject pool, const TBWChar *methodUri,
                  const TBWChar *contentType, uint32_t flags, TBWChar **mediaType) {
    if (!canonicalizer || !contentType || !methodUri) {
        BM_INVALID(kLocWriteDOM);
        return -1;
    }
    if (mediaType) *mediaType = nullptr;
    // The submission's id: the "id" parameter of the content type.
    Ref mime;
    Text id;
    int32_t st = MIMEManager_GetSingleton(mime.out());
    if (st == 0 && mime) st = MIMEManager_GetParamW(mime.get(), contentType, u"id", id.out());
    mime.reset();
    if (st != 0) {
        BM_CALL(kLocWriteDOM, st);
        return -1;
    }
    if (!id.get())
        return refuse_content_type(contentType, u"names no submission of the form's data model: it has no \"id\" "
                                                u"parameter (\"application/xml; id=<the submission's id>\")");
    if (!node) {
        BM_INVALID(kLocOwnerDocument);
        return -1;
    }
    Ref trigger;
    std::u16string reference;
    if (trigger_reference(methodUri, &reference)) {
        st = Element_GetSingleByReferenceW(node, u"XFDL", reference.c_str(), kItemReference, node, trigger.out());
        if (st != 0) {
            BM_CALL(kLocWriteDOM, st);
            return st;
        }
    }
    Ref document, model, submissions, submission;
    st = Node_GetOwnerDocument(node, document.out());
    if (st != 0) {
        BM_CALL(kLocWriteDOM, st);
        return st;
    }
    if (document) VQSObject_QueryInterfaceW(document.get(), u"com.Tamberly.bindmodel.BindModel", model.out());
    document.reset();
    if (!model)
        return refuse_content_type(contentType, u"names the submission \"" + std::u16string(id.get()) +
                                                    u"\" of the form's data model, and the form holds none (a data "
                                                    u"model is read from the bindmodel option of a form of XFDL 6.0 "
                                                    u"or later)");
    st = BindModel_GetSubmissions(model.get(), submissions.out());
    model.reset();
    if (st == 0 && submissions) st = Submissions_GetSubmissionByIDW(submissions.get(), id.get(), submission.out());
    submissions.reset();
    if (st != 0) {
        BM_CALL(kLocWriteDOM, st);
        return st;
    }
    if (!submission)
        return refuse_content_type(contentType, u"names the submission \"" + std::u16string(id.get()) +
                                                    u"\", which the form's data model does not hold (a submission "
                                                    u"is named by its id attribute, letter for letter)");
    if ((st = Submission_WriteToPool(submission.get(), pool, trigger.get(), flags)) != 0) {
        // A submission that names an instance the model does not hold: the content type
        // named that submission.
        static constexpr std::u16string_view kNoInstance = u"Submission_WriteToPool: the submission (its first argument) ";
        int32_t message = 0;
        Text said;
        ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, &message, said.out());
        const std::u16string_view text = said.get() ? std::u16string_view(said.get()) : std::u16string_view();
        if (message == TB_MSG_INVALID_PARAMETERS && text.substr(0, kNoInstance.size()) == kNoInstance)
            return refuse_content_type(contentType, u"names the submission \"" + std::u16string(id.get()) +
                                                        u"\", which " + std::u16string(text.substr(kNoInstance.size())));
        BM_CALL(kLocWriteDOM, st);
        return st;
    }
    if (mediaType) {
        Text type;
        if ((st = Submission_GetMediaTypeW(submission.get(), type.out())) != 0) {
            BM_CALL(kLocWriteDOM, st);
            return st;
        }
        *mediaType = type.get() ? type.take() : cp_strdupW(kDefaultMediaType);
        if (!*mediaType) {
            BM_NO_MEMORY(kLocWriteDOM);
            return -1;
        }
    }
    return 0;
}

} // namespace

int32_t register_instance_canonicalizer_class() {
    static modulekit::Table<Canonicalizer_SlotCount> table;
    table.version = Canonicalizer_VERSION;
    table.set(Canonicalizer_Slot_GetVotingMember, &get_voting_member);
    table.set(Canonicalizer_Slot_WriteDOM, &write_dom);
    modulekit::ClassDefinition def{};
    def.name = kInstanceCanonicalizerClass;
    def.interfaceName = u"" Canonicalizer_CLASS_NAME;
    def.interfaceVersion = Canonicalizer_VERSION;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    return modulekit::register_class(def, g_guard);
}

int32_t instance_canonicalizer_on_startup() {
    Ref manager;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st == 0 && !manager) {
        BM_INVALID(kLocRegisterCanonicalizer);
        return -1;
    }
    Ref object(st == 0 ? VQSObject_AllocateObjectW(kInstanceCanonicalizerClass, kVersion, -1, 0) : nullptr);
    if (st == 0 && !object) st = -1;
    if (st == 0) st = ObjectModelManager_RegisterCanonicalizer(manager.get(), object.get());
    if (st != 0) BM_CALL(kLocStartup, st);
    return st;
}

} // namespace tb::bindmodel
