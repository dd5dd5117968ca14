// Changed copies of signed forms: a form is signed with the test engine and written; a
// Python generator (signed_mutants.py, standard library only) makes every change of the
// signed part that gives a different document (single bytes, renamed, removed, duplicated
// and moved elements and attributes, added edge spaces, escaped/raw twins, rebound
// prefixes) and text changes the signatures do not see; each copy is read and its
// signatures verified. No change of a signed part goes unnoticed (some signature that
// covers it reads other than 0, 4 or 16); the changes outside keep every signature valid.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"

using namespace nctest;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string decode_base64(const std::string &in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

VQSObject node_of(VQSObject root, const char16_t *sid) {
    VQSObject element = element_by_sid(root, sid);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

// Signs the form's buttons in order with the test engine's first certificate.
bool sign(Form &form, const std::vector<const char16_t *> &buttons) {
    for (const char16_t *sid : buttons) {
        VQSObject button = node_of(form.root, sid);
        if (!button) return false;
        uint32_t status = 0;
        VQSObject *certs = nullptr;
        int32_t n = 0;
        if (ZFLGetCertificateList(button, nullptr, &status, &certs, &n) != 0 || n < 1) return false;
        VQSObject signature = nullptr;
        int32_t st = ZFLSignForm(button, certs[0], nullptr, &status, &signature);
        VQSObject_ReleaseRefListW(certs, n);
        if (signature) VQSObject_ReleaseRef(signature);
        if (st != 0 || status != 0) return false;
    }
    return true;
}

// The state of every signature of the form after a full verification (sid -> state);
// a signature that could not be verified reads 32.
std::map<std::u16string, uint32_t> states(Form &form, const std::vector<const char16_t *> &items) {
    std::map<std::u16string, uint32_t> out;
    int16_t summary = 0;
    ZFLVerifyAllSignaturesAndLock(form.node, -1, -1, &summary);
    for (const char16_t *sid : items) {
        VQSObject item = node_of(form.root, sid);
        uint32_t state = 32;
        int16_t message = 0;
        if (!item || ZFLVerifySignatureAndLock(form.node, item, nullptr, -1, -1, &state, &message) != 0)
            state = 32;
        out[sid] = state;
    }
    return out;
}

// The form as the system writes it again after reading.
std::string rewritten(Form &form) {
    char path[] = "/tmp/nctest_rewritten_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::string out = ZFLWriteForm(form.node, path, nullptr, 0) == 0 ? slurp(path) : std::string();
    std::remove(path);
    return out;
}

bool valid(uint32_t state) { return state == 0 || state == 4 || state == 16; }

struct Base {
    const char *file;
    std::vector<const char16_t *> buttons;
    std::vector<const char16_t *> items;
};

class SignedMutants : public ::testing::TestWithParam<Base> {};

TEST_P(SignedMutants, NoChangeOfTheSignedPartReadsValid) {
    const Base &b = GetParam();
    sigtest::TestEngineConfig config;
    ASSERT_EQ(sigtest::install(config), 0);
    std::string text = slurp(std::string(TB_TEST_FORMS "/") + b.file);
    ASSERT_FALSE(text.empty());
    for (size_t at; (at = text.find("@ENGINE@")) != std::string::npos;) text.replace(at, 8, "TestEngine");

    Form form;
    ASSERT_TRUE(read_form(text, form));
    ASSERT_TRUE(sign(form, b.buttons)) << "the form could not be signed";
    char signedPath[] = "/tmp/nctest_signed_XXXXXX";
    int fd = mkstemp(signedPath);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ZFLWriteForm(form.node, signedPath, nullptr, 0), 0);
    const std::string signedBytes = slurp(signedPath);

    // The signed form itself reads valid.
    std::string baseRewritten;
    {
        Form again;
        ASSERT_TRUE(read_form(signedBytes, again));
        for (auto &[sid, state] : states(again, b.items)) EXPECT_TRUE(valid(state)) << narrow(sid.c_str());
        baseRewritten = rewritten(again);
    }

    std::string outPath = std::string(signedPath) + ".mutants";
    // TB_MUTANT_LIMIT in the environment caps the copies (an even spread of them); the
    // sanitizer builds bring their own cap.
    std::string limit;
    if (const char *given = std::getenv("TB_MUTANT_LIMIT")) limit = given;
#ifdef TB_MUTANT_SPREAD
    if (limit.empty()) limit = std::to_string(TB_MUTANT_SPREAD);
#endif
    run_python(slurp(source_path("formnodes/tests/signed_mutants.py")),
               std::string(signedPath) + " " + outPath + (limit.empty() ? "" : " --limit " + limit));
    std::ifstream list(outPath);
    std::string line;
    int total = 0, accepted = 0, lost = 0, unreadable = 0, normalised = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string label, kind, encoded;
        fields >> label >> kind >> encoded;
        const std::string bytes = decode_base64(encoded);
        ++total;
        Form copy;
        if (!read_form(bytes, copy)) {
            // A copy the reader refuses is never accepted; outside changes must read.
            ++unreadable;
            if (label == "keep") {
                ++lost;
                ADD_FAILURE() << "an unsigned change made the form unreadable: " << kind;
            }
            continue;
        }
        auto got = states(copy, b.items);
        if (label == "reject") {
            // A change the reader undoes (a value its format normalises) is no change of
            // the form: the copy as read writes out as the signed form does.
            bool undone = false;
            for (auto &[sid, state] : got) undone = undone || valid(state);
            if (undone) undone = rewritten(copy) == baseRewritten;
            if (undone) {
                ++normalised;
                continue;
            }
            // Accepted: no signature noticed the change. (In the form with two signatures
            // the later one covers everything, the earlier one the fields only.)
            bool noticed = false;
            for (auto &[sid, state] : got) noticed = noticed || !valid(state);
            if (!noticed) {
                ++accepted;
                if (accepted <= 10) ADD_FAILURE() << "accepted " << kind << ":\n" << bytes;
            }
        } else {
            for (auto &[sid, state] : got) {
                if (state != 0) {
                    ++lost;
                    if (lost <= 10)
                        ADD_FAILURE() << "an unsigned change broke " << narrow(sid.c_str()) << " (state " << state
                                      << "): " << kind;
                }
            }
        }
    }
    std::remove(outPath.c_str());
    std::remove(signedPath);
    std::printf("%s: %d changed copies, %d unreadable, %d undone by the reader, %d accepted, %d unsigned changes "
                "lost\n",
                b.file, total, unreadable, normalised, accepted, lost);
    EXPECT_GT(total, 0);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(lost, 0);
    sigtest::uninstall();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignedMutants,
    ::testing::Values(Base{"signing_65_utf8.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_65_latin1.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_62_filters.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_60.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_50.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_65_cval_off.xfdl", {u"BUTTON1"}, {u"SIG1"}},
                      Base{"signing_65_lock_off_pair.xfdl", {u"BUTTON1", u"BUTTON2"}, {u"SIG1", u"SIG2"}}),
    [](const ::testing::TestParamInfo<Base> &info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
