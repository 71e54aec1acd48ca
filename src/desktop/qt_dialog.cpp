// Template dialogs over Qt. Controls are placed absolutely, as the template
// says, in pixels from dialog units; the procedure alone decides the check
// marks, apart from a user's click on an auto radio button.
#include "desktop/qt_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "res/resources.h"

class TemplateDialog;

// CustomizeWindowHint switches off the window manager's default decorations, so just the title bar
// and close button named here are asked for, with no minimize or maximize button.
Qt::WindowFlags qt_dialog_flags(void)
{
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

// Clears the minimized bit alone, so a maximized owner comes back maximized. The direct parent is
// restored before the dialog, so that the dialog does not reappear over an owner that is still
// minimized.
static void restore(QWidget* w)
{
    if (QWidget* owner = w->parentWidget(); owner && (owner->windowState() & Qt::WindowMinimized)) {
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
        owner->show();
    }
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

namespace {
// An event filter that undoes a minimize of the widget it watches. It returns false throughout, so
// the widget still handles the event itself.
class StayShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::WindowStateChange) {
            auto* w = static_cast<QWidget*>(watched);
            // The restore waits for the next turn of the event loop, because changing the window
            // state from inside its own change event would nest one change in another. Passing `w`
            // as the timer's context drops the call if the widget is destroyed first.
            if (w->windowState() & Qt::WindowMinimized)
                QTimer::singleShot(0, w, [w] { restore(w); });
        }
        return false;
    }
};
} // namespace

// The filter is a child of the dialog, so Qt deletes it together with the dialog and nobody has to
// remove it.
void qt_dialog_stay_shown(QWidget* dialog) { dialog->installEventFilter(new StayShown(dialog)); }

// The handle a dialog procedure receives. It lives on the stack of qt_run_dialog and is invalid
// once that returns. The widgets belong to the dialog through Qt's parent links, not to this
// struct. `code` counts only once `ended` is set, which qt_end_dialog does once.
struct DialogRef {
    TemplateDialog* dialog;
    const DialogTemplate* tmpl;
    std::vector<QWidget*> widgets; // by control index; null where nothing was made
    DialogProc proc;
    int ended;
    int code;
};

// Dialogs inside qt_run_dialog at this moment, outermost first. The entries point at stack
// objects, so each is removed before its qt_run_dialog returns.
static std::vector<DialogRef*> open_dialogs;

// Turns Esc and close requests into events for the procedure and never closes by itself: the
// dialog stays until qt_end_dialog calls done().
class TemplateDialog : public QDialog {
public:
    TemplateDialog(QWidget* owner, DialogRef* ref)
        : QDialog(owner, qt_dialog_flags() | Qt::MSWindowsFixedSizeDialogHint), ref_(ref)
    {
        qt_dialog_stay_shown(this);
        // Alt+F4 goes through close(), so it reaches closeEvent just like the title bar's button.
        auto* close_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
        connect(close_key, &QShortcut::activated, this, &QWidget::close);
    }

protected:
    // Esc is the Cancel command, which the procedure ignores.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            ref_->proc(ref_, DIALOG_EVENT_COMMAND, DIALOG_ID_CANCEL);
            return;
        }
        QDialog::keyPressEvent(e);
    }

    // Ignoring the event keeps the window open, and the procedure closes it, if it wants to, with
    // qt_end_dialog. The check on `ended` keeps a close event that follows that call from reaching
    // the procedure again.
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        if (!ref_->ended)
            ref_->proc(ref_, DIALOG_EVENT_CLOSE, 0);
    }

    // QDialog's own reject() would hide the dialog and end exec() without `ended` being set,
    // bypassing the procedure.
    void reject() override { }

private:
    DialogRef* ref_;
};

// A group box as the dialog manager draws it: an etched frame whose top
// line runs through the middle of the title.
class GroupFrame : public QWidget {
public:
    GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QFontMetrics fm = fontMetrics();
        int top = title_.isEmpty() ? 0 : fm.height() / 2;
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width. For a
        // widget 100 pixels wide the dark line spans columns 0 to 98 and the light one 1 to 99, so
        // both stay inside.
        QRect frame = rect().adjusted(0, top, -1, -1);
        // Etched: a dark line with a light one just inside and below it.
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(frame.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.adjusted(1, 1, 0, 0));
        if (!title_.isEmpty()) {
            int x = fm.averageCharWidth() * 3 / 2;
            QRect text(x, 0, fm.horizontalAdvance(title_) + 4, fm.height());
            // Painted after the frame, to wipe out the piece of the top line that would otherwise
            // run through the title.
            p.fillRect(text, palette().color(QPalette::Window));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, title_);
        }
    }

private:
    QString title_;
};

// Null for a null handle, an id the template lacks, or a control for which make_control built no
// widget.
static QWidget* control_widget(DialogRef* ref, int id)
{
    if (!ref)
        return nullptr;
    int i = dialog_control_index(ref->tmpl, id);
    return i < 0 ? nullptr : ref->widgets[static_cast<size_t>(i)];
}

// A user's click on an auto radio button: it becomes checked and the other
// radio buttons of its group (from a group start to the next) are cleared;
// then the procedure hears of the click.
static void auto_radio_clicked(DialogRef* ref, int index)
{
    // With group starts at controls 2 and 5, a click on 3 gives `first` 2 and `end` 5, so buttons
    // 2 to 4 form the group. Without a group start the range runs to the ends of the template.
    const DialogTemplate* t = ref->tmpl;
    int first = index, end = index + 1;
    while (first > 0 && !t->controls[first].group_start)
        first--;
    while (end < t->control_count && !t->controls[end].group_start)
        end++;
    // The cast relies on make_control building a QRadioButton for this kind. setChecked does not
    // emit clicked, so clearing a button does not call back into this function.
    for (int j = first; j < end; j++)
        if (j != index && t->controls[j].kind == CONTROL_AUTO_RADIO)
            static_cast<QRadioButton*>(ref->widgets[static_cast<size_t>(j)])->setChecked(false);
    // Needed because auto-exclusion is off: Qt toggles on a click, so clicking the checked button
    // would otherwise leave the whole group cleared.
    static_cast<QRadioButton*>(ref->widgets[static_cast<size_t>(index)])->setChecked(true);
    ref->proc(ref, DIALOG_EVENT_COMMAND, t->controls[index].id);
}

// Builds the widget without placing it; qt_run_dialog sets its geometry once the base units are
// known. The parent `dlg` owns the widget, and creation in template order also gives the Tab
// order. Null for a kind not handled here.
static QWidget* make_control(TemplateDialog* dlg, DialogRef* ref, int index)
{
    const DialogControl& c = ref->tmpl->controls[index];
    QString text = c.text ? QString::fromUtf8(c.text) : QString();
    QWidget* w = nullptr;
    switch (c.kind) {
    case CONTROL_GROUP_BOX:
        w = new GroupFrame(text, dlg);
        break;
    case CONTROL_AUTO_RADIO: {
        auto* r = new QRadioButton(text, dlg);
        // All controls share one parent, so Qt's own exclusion would treat every radio button of
        // the dialog as a single group. auto_radio_clicked applies the template's groups instead.
        r->setAutoExclusive(false);
        QObject::connect(r, &QAbstractButton::clicked, dlg, [ref, index] { auto_radio_clicked(ref, index); });
        w = r;
        break;
    }
    case CONTROL_AUTO_CHECKBOX: {
        // Qt turns the check mark over; the procedure hears of the click.
        auto* b = new QCheckBox(text, dlg);
        int id = c.id;
        QObject::connect(b, &QAbstractButton::clicked, dlg,
                         [ref, id] { ref->proc(ref, DIALOG_EVENT_COMMAND, id); });
        w = b;
        break;
    }
    case CONTROL_LEFT_TEXT:
    case CONTROL_CENTER_TEXT: {
        auto* l = new QLabel(text, dlg);
        // Keeps Qt from reading markup in the text as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignTop | (c.kind == CONTROL_CENTER_TEXT ? Qt::AlignHCenter : Qt::AlignLeft));
        w = l;
        break;
    }
    case CONTROL_PUSH_BUTTON: {
        auto* b = new QPushButton(text, dlg);
        b->setDefault(c.default_button != 0);
        // An auto-default button would take over the Enter key on gaining focus; this leaves it
        // with the button the template marks.
        b->setAutoDefault(false);
        int id = c.id;
        QObject::connect(b, &QAbstractButton::clicked, dlg,
                         [ref, id] { ref->proc(ref, DIALOG_EVENT_COMMAND, id); });
        w = b;
        break;
    }
    case CONTROL_PICTURE: {
        auto* l = new QLabel(dlg);
        l->setPixmap(QPixmap(QStringLiteral(":/res/bitmap%1.bmp").arg(c.bitmap)));
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setLineWidth(1);
        w = l;
        break;
    }
    default:
        return nullptr;
    }
    // Without a tab stop the control can still take focus by a click, but Tab passes over it.
    if (c.kind == CONTROL_AUTO_RADIO || c.kind == CONTROL_AUTO_CHECKBOX || c.kind == CONTROL_PUSH_BUTTON)
        w->setFocusPolicy(c.tab_stop ? Qt::StrongFocus : Qt::ClickFocus);
    if (c.disabled)
        w->setEnabled(false);
    if (c.id != CONTROL_NO_ID)
        w->setObjectName(QStringLiteral("control-%1").arg(c.id));
    return w;
}

// The room a control's text needs in pixels; an empty size for controls
// without text.
static QSize text_room(const QWidget* w, const DialogControl& c, const QFontMetrics& fm)
{
    // A default QSize is -1 by -1, so the caller's tests for a positive width and height skip such
    // a control.
    if (!c.text)
        return QSize();
    QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case CONTROL_AUTO_RADIO: {
        // The indicator, its spacing, the text and its focus frame.
        const QStyle* style = w->style();
        int indicator_w = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w);
        int indicator_h = style->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, w);
        int spacing = style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
        return QSize(indicator_w + spacing + fm.horizontalAdvance(text) + 4,
                     std::max(indicator_h, fm.height()) + 2);
    }
    case CONTROL_AUTO_CHECKBOX: {
        const QStyle* style = w->style();
        int indicator_w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w);
        int indicator_h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w);
        int spacing = style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        return QSize(indicator_w + spacing + fm.horizontalAdvance(text) + 4,
                     std::max(indicator_h, fm.height()) + 2);
    }
    case CONTROL_LEFT_TEXT:
    case CONTROL_CENTER_TEXT:
        return QSize(fm.horizontalAdvance(text) + 1, fm.height());
    case CONTROL_PUSH_BUTTON:
        return QSize(fm.horizontalAdvance(text) + 12, fm.height() + 6);
    case CONTROL_GROUP_BOX:
        return QSize(fm.horizontalAdvance(text) + 24, 0);
    default:
        return QSize();
    }
}

// Dialog units to pixels as the dialog manager maps them: edges rounded,
// a size the difference of its edges.
static int to_pixels(int units, double base, int per_base)
{
    return static_cast<int>(std::lround(units * base / per_base));
}

// Rounding edges rather than sizes makes adjoining controls meet without gap or overlap. With
// `base_x` 6, a control at x 1 of width 1 has edges 1.5 and 3, giving left 2 and width 1, where
// the width rounded alone would be 2.
static QRect control_rect(const DialogControl& c, double base_x, double base_y)
{
    int left = to_pixels(c.x, base_x, 4), top = to_pixels(c.y, base_y, 8);
    return QRect(left, top, to_pixels(c.x + c.width, base_x, 4) - left,
                 to_pixels(c.y + c.height, base_y, 8) - top);
}

// Runs the dialog and blocks until it ends. Returns the code passed to qt_end_dialog, 0 if it
// stopped some other way, or WINDOW_FAILED for an unknown template or a null procedure.
int qt_run_dialog(QWidget* owner, int template_id, DialogProc proc)
{
    const DialogTemplate* t = find_dialog_template(template_id);
    if (!t || !proc)
        return WINDOW_FAILED;
    // Declared before `dlg` so that it is destroyed after it: the dialog and the click handlers
    // keep pointers to it.
    DialogRef ref{};
    ref.tmpl = t;
    ref.proc = proc;
    TemplateDialog dlg(owner, &ref);
    ref.dialog = &dlg;
    dlg.setObjectName(QStringLiteral("dialog-%1").arg(t->id));
    dlg.setWindowTitle(QString::fromUtf8(t->caption));
    dlg.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);

    // A sans-serif face stands in for the template's.
    QFont font(QStringLiteral("Sans Serif"), t->font_points);
    font.setStyleHint(QFont::SansSerif);
    dlg.setFont(font);
    QFontMetrics fm(font);

    // Sized to the full control count, with nulls kept, so that a control's index in the template
    // is also its index here.
    ref.widgets.resize(static_cast<size_t>(t->control_count), nullptr);
    for (int i = 0; i < t->control_count; i++)
        ref.widgets[static_cast<size_t>(i)] = make_control(&dlg, &ref, i);

    // The base units: the average width of the letters (rounded, as the
    // dialog manager rounds it) and the line height.
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Integer division on purpose: adding half of 52 rounds to the nearest pixel, so 340 pixels
    // for the 52 letters give 366 / 52 = 7.
    double base_x = (fm.horizontalAdvance(QString::fromLatin1(LETTERS)) + 26) / 52;
    double base_y = fm.height();
    // Widen the units until every text fits its control, with a pixel to
    // spare for the rounding of the control's edges.
    for (int i = 0; i < t->control_count; i++) {
        const DialogControl& c = t->controls[i];
        QWidget* w = ref.widgets[static_cast<size_t>(i)];
        QSize room = w ? text_room(w, c, fm) : QSize();
        // A text needing 99 pixels in a control 40 units wide asks for 100 * 4 / 40 = 10 pixels
        // per base unit. The largest demand wins and applies to the whole dialog, which keeps the
        // layout's proportions. The width test also prevents a division by zero.
        if (room.width() > 0 && c.width > 0)
            base_x = std::max(base_x, (room.width() + 1) * 4.0 / c.width);
        if (room.height() > 0 && c.height > 0 && c.kind != CONTROL_GROUP_BOX)
            base_y = std::max(base_y, (room.height() + 1) * 8.0 / c.height);
    }

    for (int i = 0; i < t->control_count; i++) {
        const DialogControl& c = t->controls[i];
        QWidget* w = ref.widgets[static_cast<size_t>(i)];
        if (!w)
            continue;
        QRect r = control_rect(c, base_x, base_y);
        if (c.kind == CONTROL_PICTURE) {
            // A bitmap control takes its picture's size.
            auto* l = static_cast<QLabel*>(w);
            QSize picture = l->pixmap().size();
            int edge = 2 * l->frameWidth();
            // The frame is added on both sides: a 100 by 50 picture with a frame of 1 takes 102 by
            // 52. If the picture did not load, the template's size stays.
            r.setSize(picture.isEmpty() ? r.size() : picture + QSize(edge, edge));
        }
        w->setGeometry(r);
    }
    dlg.setFixedSize(to_pixels(t->width, base_x, 4), to_pixels(t->height, base_y, 8));

    // Centred on the owner's screen.
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect area = screen->availableGeometry();
        dlg.move(area.center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    }

    // Listed before the init event, so qt_end_open_dialogs also reaches a dialog whose procedure
    // is still initialising.
    open_dialogs.push_back(&ref);
    proc(&ref, DIALOG_EVENT_INIT, 0);
    // The procedure may end the dialog during the init event. done() has then already run, and
    // exec() would show the dialog and wait for an end that has passed.
    if (!ref.ended)
        dlg.exec();
    open_dialogs.erase(std::find(open_dialogs.begin(), open_dialogs.end(), &ref));
    return ref.ended ? ref.code : 0;
}

// Marks the dialog ended before done(), so events that done() sets off find it ended. A second
// call fails and leaves the first code in place. The handle stays valid until qt_run_dialog
// returns.
int qt_end_dialog(DialogRef* dialog, int code)
{
    if (!dialog || dialog->ended)
        return WINDOW_FAILED;
    dialog->ended = 1;
    dialog->code = code;
    dialog->dialog->done(code);
    return WINDOW_OK;
}

int qt_check_dialog_button(DialogRef* dialog, int id, int checked)
{
    auto* b = qobject_cast<QAbstractButton*>(control_widget(dialog, id));
    if (!b)
        return WINDOW_FAILED;
    // Qt ignores setChecked on a button that is not checkable, as a push button is by default. The
    // other radio buttons of the group are not cleared here, and the procedure gets no click
    // event.
    b->setCheckable(true);
    b->setChecked(checked != 0);
    return WINDOW_OK;
}

// Also 0 when the id has no widget or names something other than a button.
int qt_is_dialog_button_checked(DialogRef* dialog, int id)
{
    auto* b = qobject_cast<QAbstractButton*>(control_widget(dialog, id));
    return b && b->isChecked() ? 1 : 0;
}

int qt_enable_dialog_item(DialogRef* dialog, int id, int enabled)
{
    QWidget* w = control_widget(dialog, id);
    if (!w)
        return WINDOW_FAILED;
    w->setEnabled(enabled != 0);
    return WINDOW_OK;
}

void qt_end_open_dialogs(void)
{
    // Works on a copy, since a procedure that runs another dialog while handling the close event
    // changes `open_dialogs` under the loop.
    std::vector<DialogRef*> open = open_dialogs;
    for (DialogRef* ref : open) {
        if (!ref->ended)
            ref->proc(ref, DIALOG_EVENT_CLOSE, 0);
        // A procedure may decline the close event; its dialog is then ended anyway, with code 0.
        if (!ref->ended)
            qt_end_dialog(ref, 0);
    }
}
