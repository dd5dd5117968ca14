// The RTF reader of the rich-text fields: any input is read or refused within its bounds,
// and what is read writes out as RTF that reads again to the same text.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "viewer/richtext/rtf.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_rtf_reader";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    QTextDocument doc;
    if (tb::richtext::read_rtf(text, doc) != tb::richtext::Status::ok) return 0;
    QTextDocument again;
    check(tb::richtext::read_rtf(tb::richtext::write_rtf(doc), again) == tb::richtext::Status::ok);
    check(again.toPlainText() == doc.toPlainText());
    return 0;
}
