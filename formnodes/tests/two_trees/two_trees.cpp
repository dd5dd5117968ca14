// Signs and verifies forms with whichever installation starts it, so that one program run
// against two trees' staged installations (TAMBERLY_INI and LD_LIBRARY_PATH naming either)
// shows whether a form signed by one verifies in the other. Only the API library's C
// functions are used. It reads commands from its input, one a line, fields split by tabs,
// and answers each with one line "ok<TAB>detail" or "failed<TAB>why":
//
//   bytes   IN OUT                              the bytes a signature of the whole form
//                                               covers, as this installation reads IN
//   sign    IN OUT BUTTON ITEM OTHER CHANGE     reads IN, makes the change CHANGE ("none",
//                                               or a row of signed_changes.h by its name)
//                                               in item ITEM (OTHER: the item a moved or
//                                               copied option comes from), signs for the
//                                               signature button BUTTON ("PAGE1.SIGN")
//                                               with the first "CryptoAPI" identity, and
//                                               writes the form to OUT and the bytes its
//                                               signature covers to OUT.bin; the detail is
//                                               the summary of the form verified in memory
//   verify  IN BUTTON OUT                       reads IN and verifies every signature; the
//                                               detail is the summary (0 valid, -1 a form
//                                               tampered with); the bytes the button's
//                                               signature covers as read go to OUT
//   tree    IN OUT                              IN as this installation reads it, written
//                                               with its run-time options to OUT
//   save    IN OUT                              reads IN and writes it to OUT as saved
//   changes                                     the names of the changes, one a line, then
//                                               "ok"
//
// The certificate store is the user's (TAMBERLY_APPDATA_DIR).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "signed_changes.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

using signedchanges::Held;

std::string last_error() {
    char *text = nullptr;
    int32_t message = 0;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::string out = std::to_string(message) + " " + (text ? text : "");
    cp_freeA(text);
    ZEClearError(0);
    return out;
}

struct Answer {
    bool ok;
    std::string detail;
};

struct Form {
    VQSObject root = nullptr;
    explicit Form(const std::string &path) : root(ZFLReadForm(path.c_str(), 0)) {}
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    ~Form() {
        if (root) ZFLDestroy(root);
    }
};

VQSObject item_at(VQSObject root, const std::string &reference) {
    return ZFLDereference(root, reference.c_str(), 0, ZFL_REFERENCE_ITEM);
}

// The DOM element a form node stands for (a reference the caller releases).
VQSObject element_of(VQSObject node) {
    VQSObject element = nullptr;
    if (node) OMUtils_ConvertToNode(node, &element);
    return element;
}

// The signature item the button names, on the button's page.
VQSObject signature_item(VQSObject root, const std::string &button) {
    VQSObject b = item_at(root, button);
    char *sid = nullptr;
    if (!b || ZFLGetLiteralByRef(b, "signature", 0, &sid) != 0 || !sid) return nullptr;
    const std::string page = button.substr(0, button.find('.'));
    return item_at(root, page + "." + sid);
}

// The bytes the signature of `button` covers, written as the signature's layer writes them.
bool write_signed_bytes(VQSObject root, const std::string &button, const std::string &out) {
    VQSObject item = signature_item(root, button);
    if (!item) return false;
    VQSObject pool = DPOpenFile(out.c_str(), "wb");
    char *written = nullptr;
    const bool ok = pool && ZFLWriteDocumentPool(root, pool, item, WRITE_FOR_SIGNATURE, nullptr, &written) == 0;
    cp_freeA(written);
    if (pool) DPClose(&pool);
    return ok;
}

int16_t summary_of(VQSObject root) {
    int16_t summary = 1;
    if (ZFLVerifyAllSignatures(root, 0, &summary) != 0) summary = 2;
    ZEClearError(0); // the findings, answered as the summary
    return summary;
}

std::string first_cryptoapi_identity(VQSObject button) {
    char **names = nullptr;
    int32_t count = 0;
    std::string found;
    if (ZFLGetIdentityList(button, nullptr, &names, &count) != 0) return found;
    for (int32_t i = 0; i < count; ++i) {
        if (found.empty() && std::string(names[i]).rfind("CryptoAPI:", 0) == 0) found = names[i];
        cp_freeA(names[i]);
    }
    zt_free(names);
    return found;
}

Answer bytes(const std::vector<std::string> &f) {
    Form form(f[1]);
    if (!form.root) return {false, "not read: " + last_error()};
    if (ZFLWriteForm(form.root, f[2].c_str(), nullptr, WRITE_FOR_SIGNATURE) != 0)
        return {false, "not written: " + last_error()};
    return {true, ""};
}

// The form written with the given flags, as this installation reads it.
Answer written(const std::vector<std::string> &f, uint32_t flags) {
    Form form(f[1]);
    if (!form.root) return {false, "not read: " + last_error()};
    if (ZFLWriteForm(form.root, f[2].c_str(), nullptr, flags) != 0) return {false, "not written: " + last_error()};
    return {true, ""};
}

Answer sign(const std::vector<std::string> &f) {
    const std::string &in = f[1], &out = f[2], &button = f[3], &itemRef = f[4], &otherRef = f[5], &change = f[6];
    Form form(in);
    if (!form.root) return {false, "not read: " + last_error()};
    // A change named "after signing: ROW" is made once the form is signed (the signature
    // leaves out what the row places), any other before the signing.
    const std::string kAfter = "after signing: ";
    const bool after = change.rfind(kAfter, 0) == 0;
    auto make = [&](const std::string &name) -> Answer {
        const signedchanges::Change *row = nullptr;
        const std::vector<signedchanges::Change> rows = signedchanges::changes();
        for (const signedchanges::Change &c : rows)
            if (signedchanges::name_of(c) == name) row = &c;
        if (!row) return {false, "no change named " + name};
        Held item, other;
        item.o = element_of(item_at(form.root, itemRef));
        other.o = element_of(item_at(form.root, otherRef));
        if (!item || !row->make(item, other)) return {false, "the change was refused: " + last_error()};
        return {true, ""};
    };
    if (change != "none" && !after)
        if (Answer a = make(change); !a.ok) return a;
    VQSObject trigger = item_at(form.root, button);
    if (!trigger) return {false, "no button " + button};
    const std::string signer = first_cryptoapi_identity(trigger);
    if (signer.empty()) return {false, "no CryptoAPI identity: " + last_error()};
    if (ZFLCreateSignature(form.root, trigger, signer.c_str()) != 0) return {false, "not signed: " + last_error()};
    if (after)
        if (Answer a = make(change.substr(kAfter.size())); !a.ok) return a;
    const int16_t summary = summary_of(form.root);
    if (!write_signed_bytes(form.root, button, out + ".bin")) return {false, "no signed bytes: " + last_error()};
    if (ZFLWriteForm(form.root, out.c_str(), nullptr, 0) != 0) return {false, "not written: " + last_error()};
    return {true, std::to_string(summary)};
}

Answer verify(const std::vector<std::string> &f) {
    Form form(f[1]);
    if (!form.root) return {false, "not read: " + last_error()};
    const int16_t summary = summary_of(form.root);
    if (!write_signed_bytes(form.root, f[2], f[3])) return {false, "no signed bytes: " + last_error()};
    return {true, std::to_string(summary)};
}

} // namespace

int main() {
    if (VQSInitialize("two_trees", "6.5.0", "6.5") != 0) {
        std::fprintf(stderr, "two_trees: the system did not start\n");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
        if (f.empty()) continue;
        Answer a{false, "unknown command " + f[0]};
        if (f[0] == "bytes" && f.size() == 3) a = bytes(f);
        else if (f[0] == "sign" && f.size() == 7) a = sign(f);
        else if (f[0] == "verify" && f.size() == 4) a = verify(f);
        else if (f[0] == "tree" && f.size() == 3) a = written(f, WRITE_CONTROLLED_OPTIONS);
        else if (f[0] == "save" && f.size() == 3) a = written(f, 0);
        else if (f[0] == "changes") {
            for (const signedchanges::Change &c : signedchanges::changes()) std::cout << signedchanges::name_of(c) << "\n";
            a = {true, ""};
        }
        std::cout << (a.ok ? "ok\t" : "failed\t") << a.detail << std::endl;
    }
    ShutdownVQS();
    return 0;
}
