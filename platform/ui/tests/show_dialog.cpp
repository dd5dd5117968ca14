// Shows one dialog built from a description file on the real display, for the checks of
// what a real window shows (real_window.sh): the window's title, and its default button
// pressed by a key ends the program with the dialog's result as the exit status.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/ui/dialog_builder.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: show_dialog <description> [seconds]\n");
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto dialog = tb::ui::build_dialog(text.str(), 0, nullptr, {}, &why);
    if (!dialog) {
        std::fprintf(stderr, "refused: %s\n", why.c_str());
        return 65;
    }
    // Never left running: the dialog closes itself after the given time (default 30 s).
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    QTimer::singleShot(seconds * 1000, dialog.get(), [&] { dialog->done(99); });
    QObject::connect(dialog.get(), &QDialog::finished, &app, [&](int result) { app.exit(result); });
    dialog->show();
    return app.exec();
}
