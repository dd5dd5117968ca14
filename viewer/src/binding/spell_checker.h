// The spell checker the viewer uses: an implementation of "com.vexo.viewer.SpellChecker"
// found in the interface registry, looked up once per process. Without one the viewer
// offers no spelling commands and every check answers 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

class SpellChecker {
  public:
    SpellChecker() = default;
    ~SpellChecker();
    SpellChecker(const SpellChecker &) = delete;
    SpellChecker &operator=(const SpellChecker &) = delete;

    // 0 when a spell checker is bound, -1 otherwise (the look-up is made at the first call).
    int16_t bind();
    // The folder where the spell checker keeps the user's words.
    void init(const std::string &dictionaryFolder);
    // Lets the spell checker go; it is not bound again.
    void shutdown();
    // Checks the text of a field window (a session begins with no windows); the spell
    // checker's 16-bit result, 0 without one. `apiCall` is told while the modal check runs.
    int16_t check_spelling(uintptr_t ownerWindow, uintptr_t fieldWindow, bool selectionOnly);
    void set_api_call_flag(std::function<void(bool)> flag) { apiCall_ = std::move(flag); }

  private:
    bool lookedUp_ = false;
    VQSObject checker_ = nullptr;
    std::function<void(bool)> apiCall_;
};

// The process's spell checker (the application's one instance).
SpellChecker &spell_checker();

} // namespace tb::viewer
