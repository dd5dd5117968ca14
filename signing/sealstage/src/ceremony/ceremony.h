// The default signing ceremony: the viewer dialog of a signature button and what its
// commands do (sign, delete, advanced information, close), over the form operations and a
// view the viewer supplies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ceremony/form_ops.h"
#include "ceremony/view.h"

namespace tb::sealstage {

// Banner of a display state (1..6).
std::u16string banner_text(int32_t displayState);
// The display state of a signature state of the security manager.
int32_t display_state_of(uint32_t signatureState);

// The demographic text cut for the dialog: after the first blank line, four blocks each
// ended by a blank line go to the lines, the rest to the details.
struct SplitText {
    std::u16string lines[4];
    std::u16string details;
};
SplitText split_demographics(const std::u16string &text);

// How an engine named by `signformat` signs: whether a certificate whose private key could
// not be used is told to the user, and whether the certificate filter applies.
struct EngineRule {
    bool privateKeyMessage = true;
    bool useFilter = true;
};
EngineRule engine_rule(const std::u16string &engine);

// True while a certificate is being chosen for signing: the viewer dialog refuses its
// commands meanwhile.
bool ceremony_busy();

class Ceremony {
  public:
    Ceremony(FormOps &ops, CeremonyView *view) : ops_(ops), view_(view) {}

    int32_t execute(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &filter, bool readOnly,
                    bool engineUnavailable, int32_t *changed);
    int32_t handle_ok(int32_t *changed);
    int32_t handle_sign(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &filter,
                        int32_t *changed);
    int32_t handle_delete(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &filter,
                          const std::u16string &text, bool engineUnavailable, int32_t *changed);
    int32_t handle_advanced(uintptr_t window, VQSObject form, VQSObject button, const std::u16string &text);
    int32_t get_identity(uintptr_t window, VQSObject button, const std::u16string &filter, std::u16string *identity);
    int32_t get_demographic_text(uintptr_t window, VQSObject form, VQSObject button, bool verify,
                                 std::u16string *text);
    int32_t get_certificate(uintptr_t window, VQSObject button, const std::u16string &filter, VQSObject *certificate);

    // True when the signature is provably the user's: ownership is never assumed.
    bool can_delete(VQSObject button, bool engineUnavailable);

  private:
    friend class ViewerDialogImpl;
    void tell_no_identity(uintptr_t window, VQSObject button);

    FormOps &ops_;
    CeremonyView *view_;
};

} // namespace tb::sealstage
