// Signing with the pad through the capture window on screen, run headless (offscreen
// platform): the engine finds the Qt backend itself because the process has a
// QApplication; the window is owned by the active window; the test pad's strokes are
// captured in it, the signer types the answers and accepts, and the signature verifies.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "ObjectDictionary.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "platform/ui/pooled_threads.h"
#include "started_system.h"
#include "tamberly/cp_string.h"

namespace {

// Holds one reference and drops it at the end of the scope, also when a failed ASSERT leaves the
// test early.
struct Obj {
    VQSObject o = nullptr;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
};

template <class W> W *child(const char *name) {
    // The capture window is modal, so it can be found from inside its own event loop without a
    // pointer to it. The result is null when no modal window is open or it has no such child.
    QWidget *window = QApplication::activeModalWidget();
    return window ? window->findChild<W *>(name) : nullptr;
}

} // namespace

TEST(PadSigningOnScreen, CaptureAcceptAndVerify) {
    // The module stays loaded because the pad it registers is used for the rest of the process.
    void *module = dlopen(TB_TESTPAD, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<int16_t (*)(VQSObject, VQSObject)>(dlsym(module, "C_ExtensionInit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(nullptr, VQSGetGlobalVQXW()), 0);

    QMainWindow owner;
    owner.show();
    // The capture window takes the active window as its parent, so `owner` has to be active before
    // signing starts.
    QApplication::setActiveWindow(&owner);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));

    // Destroyed in reverse order, so the secret and its dictionary go first and the manager last.
    Obj manager, dm, init, engine, store, certificate, signature, data, secret;
    ASSERT_EQ(SecurityManager_GetSingleton(&manager.o), 0);
    ASSERT_EQ(DictionaryManager_GetSingleton(&dm.o), 0);
    ASSERT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", &init.o), 0);
    // The first answer names the signer, the second is the secret that keys the HMAC, and `tsp`
    // selects the test pad registered above.
    for (auto [k, v] : {std::pair<const char16_t *, const char16_t *>{u"question1Text", u"Name?"},
                        {u"question2Text", u"PIN?"},
                        {u"HMACSigner", u"answer1"},
                        {u"HMACSecret", u"answer2"},
                        {u"tsp", u"testpad"}})
        StringDictionary_SetStringItemW(init.o, k, v);
    ASSERT_EQ(SecurityManager_GetSecurityEngineW(manager.o, u"SignaturePad", init.o, &engine.o), 0);
    ASSERT_EQ(SecurityEngine_GetStoreW(engine.o, nullptr, &store.o), 0);
    uint32_t status = 0;
    ASSERT_EQ(Store_GetCertificateExW(store.o, nullptr, &status, &certificate.o), 0);
    ASSERT_NE(certificate.o, nullptr);

    bool acceptWasOff = false, owned = false;
    // Queued before the signing call, which blocks in the modal window. The lambda runs in that
    // window's event loop and plays the signer; without it nobody would answer the window.
    QTimer::singleShot(0, [&] {
        owned = QApplication::activeModalWidget() && QApplication::activeModalWidget()->parentWidget() == &owner;
        // Read before anything is typed, when the button must still be off. The value is kept and
        // checked once the signing call has returned.
        acceptWasOff = !child<QPushButton>("accept")->isEnabled();
        QTest::keyClicks(child<QLineEdit>("answer1"), "Rex");
        QTest::keyClicks(child<QLineEdit>("answer2"), "s3cr3t");
        // The secret answer is typed a second time in its confirmation field.
        QTest::keyClicks(child<QLineEdit>("confirm2"), "s3cr3t");
        QTest::mouseClick(child<QPushButton>("capture"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("capture"), Qt::LeftButton);
        // Accepting closes the window and lets the blocked signing call return.
        QTest::mouseClick(child<QPushButton>("accept"), Qt::LeftButton);
    });
    uint8_t *blob = nullptr;
    int32_t length = 0;
    uint32_t code = 0;
    ASSERT_EQ(Certificate_SignMessage(certificate.o, reinterpret_cast<const uint8_t *>("abc"), 3, nullptr, &code, &blob,
                                      &length),
              0);
    EXPECT_TRUE(acceptWasOff);
    EXPECT_TRUE(owned);
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, blob, length, &signature.o), 0);
    // The blob belongs to the caller. It is freed before the signature is verified, so the
    // signature must not depend on these bytes.
    zt_free(blob);
    ASSERT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-objectdictionary", &data.o), 0);
    // The record leaves the secret answer out, so the verifier has to supply it under the key
    // "secret".
    secret.o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    VQUDSetStringW(secret.o, u"s3cr3t");
    ObjectDictionary_SetItemW(data.o, u"secret", secret.o);
    ASSERT_EQ(Signature_VerifyWithData(signature.o, reinterpret_cast<const uint8_t *>("abc"), 3, data.o, &code, &status),
              0);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(Signature_VerifyWithData(signature.o, reinterpret_cast<const uint8_t *>("abd"), 3, data.o, &code, &status),
              0);
    // One changed letter, "abd" for "abc", must turn the status from 0 to 1 although the secret is
    // right.
    EXPECT_EQ(status, 1u);
}

int main(int argc, char **argv) {
    // Qt picks its platform plugin when the QApplication is constructed, so this must be set
    // earlier.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int failed = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
        failed = RUN_ALL_TESTS();
    }
    // The inner scope has already destroyed the QApplication, so the pooled threads are waited for
    // after the user interface is gone.
    tb::ui::wait_for_pooled_threads();
    return failed;
}
