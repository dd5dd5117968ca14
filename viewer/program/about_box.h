// The about box: dialog 160 of the viewer bundle (title 162, read-only text 163, OK 164,
// the logos 170 and 172) built by the window layer's dialog builder and filled with the
// product's title line and the form's own about text, which is a string of any length.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/dialog_builder.h"

class QWidget;

namespace tb::viewer {

// The about box's ids in the viewer bundle.
inline constexpr uint32_t kAboutDialog = 160;
inline constexpr int kAboutTitle = 162;
inline constexpr int kAboutText = 163;
inline constexpr int kAboutClose = 164;

// What the box shows. Lines end with "\n" (the bundles' "\r\n" become "\n").
struct AboutTexts {
    std::string caption; // "About <product>"
    std::string title;   // "<product>\nVersion 6.5.0 build 25"
    std::string text;    // the form's about text, a blank line, then the maker's notices
};

// The texts of the box for a form whose about text is `formAbout` ("" for none).
AboutTexts about_texts(const std::string &formAbout);

// The box built from the bundle's description and filled; null (with `why`) when no bundle
// has dialog 160 or its description is refused. Button 164 ends it with 1.
std::unique_ptr<ui::DescribedDialog> build_about_box(const AboutTexts &texts, QWidget *parent,
                                                     std::string *why = nullptr);

// Shows the box modally (the API-call flag set meanwhile): its end code, 2 when it could
// not be built.
int show_about_box(const std::string &formAbout, QWidget *parent);

} // namespace tb::viewer
