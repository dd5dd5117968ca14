// The bundles' dialogs as a program gets them: through the localization manager, in
// English and Canadian French (whose bundles take what they lack from the English ones),
// with their pictures.
#include <gtest/gtest.h>

#include <QImage>

#include <set>

#include <QLabel>

#include "platform/ui/dialog_builder.h"
#include "system.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/bundle_dialogs.h"

namespace {

using namespace tb::viewer;

// The dialogs of the API bundles and of the viewer bundles, with one control each and its
// English text, and the pictures a dialog shows.
struct Want {
    uint32_t id;
    int control;
    const char *english;
    int picture; // a control whose picture comes from a bitmap (0: none)
};
const Want kDialogs[] = {
    {2000, 2, "&OK", 2035}, {2015, 1, "OK", 0},        {2020, 2, "OK", 0},           {13500, 1002, "OK", 0},
    {150, 1, "Done", 155},  {156, 153, "Attach", 0},   {160, 164, "OK", 170},        {171, 164, "OK", 0},
    {165, 169, "OK", 0},    {190, 191, "Printing...", 0}, {194, 195, "&Fit to Page", 0}, {200, 1, "OK", 0},
    {201, 1, "OK", 0},      {240, 101, "Indentation", 0},
};

TEST(ViewerBundleDialogs, EveryDialogOfTheBundlesBuildsInBothLanguages) {
    for (const char *locale : {"en", "fr_CA"}) {
        for (const Want &w : kDialogs) {
            std::string why;
            auto d = bundle_dialog(w.id, nullptr, &why, locale);
            ASSERT_TRUE(d) << locale << " " << w.id << ": " << why;
            EXPECT_EQ(d->dialogId(), static_cast<int>(w.id));
            QWidget *c = d->control(w.control);
            ASSERT_TRUE(c) << locale << " " << w.id << " control " << w.control;
            if (std::string(locale) == "en") {
                const QString text = c->property("text").toString().isEmpty()
                                         ? qobject_cast<QWidget *>(c)->property("title").toString()
                                         : c->property("text").toString();
                EXPECT_EQ(text.toStdString(), w.english) << w.id;
            }
            if (w.picture) {
                auto *picture = qobject_cast<QLabel *>(d->control(w.picture));
                ASSERT_TRUE(picture) << w.id;
                EXPECT_FALSE(picture->pixmap().isNull()) << locale << " " << w.id << " picture " << w.picture;
            }
        }
    }
}

TEST(ViewerBundleDialogs, PicturesMenusAndMissingDialogs) {
    const QPixmap banner = bundle_bitmap(26);
    EXPECT_EQ(banner.size(), QSize(99, 20));
    EXPECT_EQ(bundle_bitmap(17).size(), QSize(20, 20));
    // The tool bar's and the signature viewer's pictures are drawn: several colours, and
    // the key colour (fuchsia) around them is transparent.
    for (uint32_t id : {17u, 18u, 19u, 20u, 21u, 22u, 23u, 25u, 29u, 30u, 31u, 32u, 33u, 2044u, 2045u}) {
        SCOPED_TRACE(id);
        const QImage image = bundle_bitmap(id).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner shows what lies behind";
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 2u) << "a drawing, not a blank";
        EXPECT_EQ(colours.count(qRgb(255, 0, 255)), 0u) << "no key colour left opaque";
    }
    EXPECT_TRUE(bundle_bitmap(4242).isNull());
    tb::ui::MenuDescription m;
    std::string why;
    ASSERT_TRUE(bundle_menu(101, &m, &why, "fr_CA")) << why;
    EXPECT_FALSE(m.entries.empty());
    EXPECT_FALSE(bundle_dialog(4242, nullptr, &why));
    EXPECT_EQ(why, "no bundle has dialog 4242");
    tb::ui::script_dialogs({{true, 2}});
    EXPECT_EQ(run_bundle_dialog(4242, nullptr), 2);
    EXPECT_EQ(run_bundle_dialog(201, nullptr), 2); // Cancel pressed
    tb::ui::end_dialog_script();
    ZEClearError(0);
}

} // namespace
