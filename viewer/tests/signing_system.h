// The started system of the viewer's signing tests: the user's stores in a private
// application data folder that the PKI script fills (a key protected by kSigningPassword)
// before the start, and the signing modules' dialogs installed as the viewer installs them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "binding/signing_views.h"
#include "offscreen_system.h"
#include "platform/ui/dialog_builder.h"

namespace tb::viewer::test {

inline constexpr const char *kSigningPassword = "viewer-secret";

class SigningSystem : public OffscreenSystem {
  public:
    // `program` names the system; the private folder is made from `folderTemplate`.
    SigningSystem(const char *program, const char *folderTemplate)
        : OffscreenSystem(program), program_(program), template_(folderTemplate) {}
    void SetUp() override {
        std::string tmpl = template_;
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root() = tmpl;
        std::string cmd = "python3 '" TB_VIEWER_TESTS "/make_signing_pki.py' '" + root() + "/work' '" + root() +
                          "/appdata' '" + kSigningPassword + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ::mkdir((root() + "/windows").c_str(), 0700);
        ASSERT_NO_FATAL_FAILURE(prepare(root() + "/appdata/Tamberly/" + program_ + " 6.5/prefs"));
        setenv("TAMBERLY_APPDATA_DIR", (root() + "/appdata").c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", (root() + "/windows").c_str(), 1);
        OffscreenSystem::SetUp();
    }
    void TearDown() override {
        OffscreenSystem::TearDown();
        std::filesystem::remove_all(root());
    }
    // The private folder of the run.
    static std::string &root() {
        static std::string folder;
        return folder;
    }
    // What the modules' installation entries reported.
    static InstalledHooks &hooks() {
        static InstalledHooks installed;
        return installed;
    }

  protected:
    // Before the start: anything the program's preferences folder must hold.
    virtual void prepare(const std::string &) {}
    void started() override { hooks() = install_signing_hooks(); }
    void ending() override {
        uninstall_signing_hooks();
        set_dialog_runner(nullptr);
    }

  private:
    std::string program_, template_;
};

// The message ids of the calling thread's pending errors, oldest first.
inline std::vector<int32_t> pending_error_messages() {
    std::vector<int32_t> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t message = 0;
        VQSError_GetErrorMessage(list[i], &message);
        out.push_back(message);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

} // namespace tb::viewer::test
