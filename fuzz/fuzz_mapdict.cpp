// The map dictionary's text reader on text taken from the input (UTF-8 turned into
// UTF-16, as a pool's text reaches it): every section and item it reports must lie within
// the text, and a failure must name a message of the format.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dictionary/dictionary.h"
#include "platform/utf.h"

namespace {

class Checker : public tb::core::MapTextSink {
  public:
    explicit Checker(std::u16string_view text) : text_(text) {}
    int32_t section(std::u16string_view name) override {
        if (name.size() > text_.size()) std::abort();
        return ++calls_ > 100000 ? -1 : 0;
    }
    int32_t item(std::u16string_view name, std::u16string_view expression) override {
        // A name is never empty and never starts or ends with white space.
        if (name.empty() || tb::core::map_white_space(name.front()) || tb::core::map_white_space(name.back()))
            std::abort();
        if (!expression.empty() &&
            (tb::core::map_white_space(expression.front()) || tb::core::map_white_space(expression.back())))
            std::abort();
        if (name.size() + expression.size() > text_.size()) std::abort();
        return ++calls_ > 100000 ? -1 : 0;
    }

  private:
    std::u16string_view text_;
    int calls_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::u16string text = tb::platform::utf8_to_utf16(bytes);
    Checker checker(text);
    tb::core::MapTextError error;
    int32_t st = tb::core::read_map_text(text, checker, &error);
    if (st != 0 && error.message != tb::core::kMsgMapLineFormat && error.message != tb::core::kMsgMapIdentifier &&
        error.status == 0)
        std::abort();
    if (st == 0 && error.message != 0) std::abort();
    return 0;
}
