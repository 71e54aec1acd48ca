// Every text of the two dialogs fits where the style draws it: radio button
// labels in the style's contents rectangle, static texts and push buttons
// in their own rectangles, and no control reaches past the dialog. Runs on
// Qt's offscreen platform with whatever fonts fontconfig gives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>

#include "desktop/qt_dialog.h"
#include "res/resources.h"

namespace {

// The test hands inspect to qt_run_dialog as the dialog's event handler, so the widgets are
// measured while the dialog is live. On the init event inspect looks the dialog up among the
// top-level widgets, passes it to expect_fits and ends the run. The count in checked_templates
// goes back to the test, which fails if no dialog was found or more than one.
int checked_templates = 0;

void expect_fits(QDialog* dialog)
{
    // rect() starts at 0,0 and the geometry of a direct child is relative to the same origin, so
    // the two compare without mapping.
    QRect area = dialog->rect();
    int texts = 0;
    for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(area.contains(w->geometry()))
            << w->metaObject()->className() << " past the dialog's edge";
        QFontMetrics fm = w->fontMetrics();
        if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(r);
            option.text = r->text();
            // initFrom copies the widget's rectangle into the option; the style then takes off the
            // indicator and its spacing, leaving the width the label really has.
            QRect contents = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
            EXPECT_LE(fm.horizontalAdvance(r->text()), contents.width()) << r->text().toStdString();
            EXPECT_LE(fm.height(), contents.height()) << r->text().toStdString();
            texts++;
        } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            QRect contents = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, b);
            EXPECT_LE(fm.horizontalAdvance(b->text()), contents.width()) << b->text().toStdString();
            EXPECT_LE(fm.height(), contents.height()) << b->text().toStdString();
            texts++;
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // A label without text is skipped and does not count towards the minimum below.
            if (l->text().isEmpty())
                continue;
            EXPECT_LE(fm.horizontalAdvance(l->text()), l->contentsRect().width()) << l->text().toStdString();
            EXPECT_LE(fm.height(), l->contentsRect().height()) << l->text().toStdString();
            texts++;
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // Strictly less, because the whole button is measured here, frame included.
            EXPECT_LT(fm.horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
            EXPECT_LT(fm.height(), b->height()) << b->text().toStdString();
            texts++;
        }
    }
    // Keeps the test from passing on a dialog whose controls were not created or not recognised.
    EXPECT_GT(texts, 10);
}

int inspect(DialogRef* ref, int event, int)
{
    if (event != DIALOG_EVENT_INIT)
        return 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName().startsWith("dialog-")) {
            expect_fits(d);
            checked_templates++;
        }
    // The 0 given here is the result the test expects from qt_run_dialog.
    qt_end_dialog(ref, 0);
    return 1;
}

TEST(DialogFit, EveryTextFitsItsControl)
{
    for (int id : {DIALOG_OPTIONS, DIALOG_ABOUT}) {
        SCOPED_TRACE(id);
        checked_templates = 0;
        EXPECT_EQ(qt_run_dialog(nullptr, id, inspect), 0);
        EXPECT_EQ(checked_templates, 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin while being constructed;
    // the last argument overrides a value already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
