// The main window over Qt: Qt events become MainWindowEvents for the logic,
// the paint plan is drawn into a 200 by 200 off-screen image copied in one
// piece, and the WindowOps entries are a few lines each.
#include "desktop/qt_window_ops.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstring>

#include "desktop/qt_dialog.h"
#include "desktop/qt_message_box.h"
#include "desktop/qt_x11.h"
#include "desktop/uri_list.h"
#include "job/shared_status.h"
#include "res/resources.h"
#include "ui/main_window.h"
#include "worker/worker.h"

namespace {

enum { CANVAS_SIZE = 200, PICTURE_SLOTS = 8, MENU_SLOTS = 16 };

class MainWidget;

struct QtDesktop {
    MainWidget* window;
    QMenu* menu;
    QAction* actions[MENU_SLOTS]; // by index into main_menu_items; null for separators
    int checked[MENU_SLOTS];      // the check marks the logic set: the source of truth
    QTimer* timer;
    QImage pictures[PICTURE_SLOTS];
    QFont small_font;
    int small_font_height;
    QFont text_font; // the default font, made smaller if the two texts would not fit
    int text_font_made;
    QImage canvas;
    PaintPlan drawn; // what the canvas holds
    int drawn_valid;
    int capture; // set_capture is on
    int loop_running;
    int ending; // Exit or close under way
    std::vector<std::string> pending_paths;
};

QtDesktop desk;

void send_event(int type, int x = 0, int y = 0, int command = 0)
{
    MainWindowEvent e{};
    e.type = type;
    e.x = x;
    e.y = y;
    e.command = command;
    main_window_event(&e);
}

void send_drop(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    std::vector<const char*> list;
    for (const std::string& p : paths)
        list.push_back(p.c_str());
    MainWindowEvent e{};
    e.type = MAIN_EVENT_DROP;
    e.paths = list.data();
    e.path_count = static_cast<int>(list.size());
    main_window_event(&e);
}

// Before the logic ends the program: the window goes at once, and the
// worker, which may be waiting for an error box, is let go so that it can
// close the file it writes within the logic's wait. The stop request comes
// first, or the worker, let go, would begin the next file of the queue.
void prepare_to_end(QWidget* window)
{
    desk.ending = 1;
    worker_stop();
    qt_message_boxes_release();
    if (window)
        window->hide();
    qt_x11_flush();
}

// Local paths of a drop, in order. The raw list keeps names that are not
// UTF-8; Qt's own reading is the fallback for other URL carriers.
std::vector<std::string> dropped_paths(const QMimeData* mime)
{
    std::vector<std::string> paths;
    if (!mime)
        return paths;
    if (mime->hasFormat(QStringLiteral("text/uri-list"))) {
        QByteArray raw = mime->data(QStringLiteral("text/uri-list"));
        QByteArray host = QSysInfo::machineHostName().toUtf8();
        uri_list_local_paths(raw.constData(), static_cast<size_t>(raw.size()), host.constData(), &paths);
    }
    if (paths.empty()) {
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

// A drop is taken as a copy (or a link) only: a source offering a move
// would delete its files once we said yes.
bool take_drop(QDropEvent* e)
{
    if (desk.ending || dropped_paths(e->mimeData()).empty())
        return false;
    if (e->possibleActions() & Qt::CopyAction)
        e->setDropAction(Qt::CopyAction);
    else if (e->possibleActions() & Qt::LinkAction)
        e->setDropAction(Qt::LinkAction);
    else
        return false;
    e->accept();
    return true;
}

class MainWidget : public QWidget {
public:
    MainWidget() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("brindlewok"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_QuitOnClose, false);
        // Without a window manager nobody else turns Alt+F4 into a close.
        auto* close_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
        connect(close_key, &QShortcut::activated, this, &QWidget::close);
    }

    QRect client_rect() const
    {
        return rect().adjusted(QT_FRAME_WIDTH, QT_FRAME_WIDTH, -QT_FRAME_WIDTH, -QT_FRAME_WIDTH);
    }

    // Client coordinates of a global point, so that client_to_screen gives
    // the cursor's own screen position back even while the window moves.
    QPoint client_point(const QPointF& global) const
    {
        return mapFromGlobal(global.toPoint()) - client_rect().topLeft();
    }

protected:
    void paintEvent(QPaintEvent*) override;

    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && client_rect().contains(e->position().toPoint())) {
            QPoint p = client_point(e->globalPosition());
            send_event(MAIN_EVENT_LBUTTON_DOWN, p.x(), p.y());
        }
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        QPoint p = client_point(e->globalPosition());
        if (desk.capture && !(e->buttons() & Qt::LeftButton)) {
            // The release went elsewhere: the capture is gone.
            send_event(MAIN_EVENT_CAPTURE_LOST);
            return;
        }
        send_event(MAIN_EVENT_MOUSE_MOVE, p.x(), p.y());
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QPoint p = client_point(e->globalPosition());
        if (e->button() == Qt::LeftButton)
            send_event(MAIN_EVENT_LBUTTON_UP, p.x(), p.y());
        else if (e->button() == Qt::RightButton && client_rect().contains(e->position().toPoint()))
            send_event(MAIN_EVENT_RBUTTON_UP, p.x(), p.y());
    }

    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::UngrabMouse && desk.capture)
            send_event(MAIN_EVENT_CAPTURE_LOST);
        return QWidget::event(e);
    }

    void closeEvent(QCloseEvent* e) override
    {
        e->accept();
        if (desk.ending)
            return;
        prepare_to_end(this);
        send_event(MAIN_EVENT_CLOSE);
    }

    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (!take_drop(e))
            e->ignore();
    }

    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (!take_drop(e))
            e->ignore();
    }

    void dropEvent(QDropEvent* e) override
    {
        if (!take_drop(e)) {
            e->ignore();
            return;
        }
        send_drop(dropped_paths(e->mimeData()));
    }
};

QRect to_qrect(const PaintRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void draw_text(QPainter& p, const PaintText& t)
{
    p.setFont(t.font == PAINT_FONT_SMALL ? desk.small_font : desk.text_font);
    QRect rect = to_qrect(t.rect);
    QString text = QString::fromUtf8(t.text);
    int flags = Qt::AlignTop | Qt::TextSingleLine | (t.centered ? Qt::AlignHCenter : Qt::AlignLeft);
    p.save();
    p.setClipRect(rect);
    if (t.opaque) {
        QRect extent = p.fontMetrics().boundingRect(rect, flags, text);
        p.fillRect(extent.intersected(rect), Qt::white);
    }
    p.setPen(Qt::black);
    p.drawText(rect, flags, text);
    p.restore();
}

// The default font, unless a large desktop font would make "Drop Files
// Here" run into "For Decoding" below it or past the window's sides.
void fit_text_font(const PaintPlan& plan)
{
    if (desk.text_font_made)
        return;
    desk.text_font_made = 1;
    QFont font = QApplication::font();
    int line = plan.texts[1].rect.top - plan.texts[0].rect.top;
    auto fits = [&](const QFont& f) {
        QFontMetrics fm(f);
        if (fm.height() > line)
            return false;
        for (const PaintText& t : plan.texts)
            if (fm.horizontalAdvance(QString::fromUtf8(t.text)) > t.rect.right - t.rect.left)
                return false;
        return true;
    };
    for (int px = QFontInfo(font).pixelSize(); px > 6 && !fits(font); px--)
        font.setPixelSize(px - 1);
    desk.text_font = font;
}

void draw_plan(QImage* canvas, const PaintPlan& plan)
{
    fit_text_font(plan);
    QPainter p(canvas);
    p.fillRect(to_qrect(plan.client), Qt::white);
    for (const PaintText& t : plan.texts)
        draw_text(p, t);
    if (plan.picture >= 0 && plan.picture < PICTURE_SLOTS && !desk.pictures[plan.picture].isNull())
        p.drawImage(QPoint(plan.picture_x, plan.picture_y), desk.pictures[plan.picture]);
    p.fillRect(to_qrect(plan.file_bar), QColor(192, 192, 192));
    p.fillRect(to_qrect(plan.queue_bar), QColor(64, 64, 64));
    if (plan.has_label)
        draw_text(p, plan.label);
}

// One ring of the frame, lit from the top left.
void draw_ring(QPainter& p, const QRect& r, const QColor& top_left, const QColor& bottom_right)
{
    p.setPen(top_left);
    p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
    p.setPen(bottom_right);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// The dialog frame: a raised two-pixel edge, then one pixel of face.
void draw_dialog_frame(QPainter& p, const QRect& outer, const QPalette& pal)
{
    QColor face = pal.color(QPalette::Button);
    draw_ring(p, outer, pal.color(QPalette::Midlight), pal.color(QPalette::Shadow));
    draw_ring(p, outer.adjusted(1, 1, -1, -1), pal.color(QPalette::Light), pal.color(QPalette::Dark));
    draw_ring(p, outer.adjusted(2, 2, -2, -2), face, face);
}

void MainWidget::paintEvent(QPaintEvent*)
{
    QRect client = client_rect();
    PaintInput in{};
    in.client_width = client.width();
    in.client_height = client.height();
    in.frame = main_window_frame();
    in.pictures_loaded = main_window_pictures_loaded();
    read_shared_status(&in.status);
    in.small_font_height = desk.small_font_height;
    PaintPlan plan;
    memset(&plan, 0, sizeof plan);
    main_window_paint_plan(&in, &plan);

    // In device pixels, so that a scaled desktop gets sharp text.
    qreal dpr = devicePixelRatioF();
    if (desk.canvas.isNull() || desk.canvas.devicePixelRatio() != dpr) {
        desk.canvas = QImage(QSize(CANVAS_SIZE, CANVAS_SIZE) * dpr, QImage::Format_RGB32);
        desk.canvas.setDevicePixelRatio(dpr);
        desk.drawn_valid = 0;
    }
    // At rest every tick asks for the same picture: the canvas has it already.
    if (!desk.drawn_valid || memcmp(&desk.drawn, &plan, sizeof plan) != 0) {
        draw_plan(&desk.canvas, plan);
        desk.drawn = plan;
        desk.drawn_valid = 1;
    }

    QPainter p(this);
    draw_dialog_frame(p, rect(), palette());
    // Only the client area is copied; a bar reaching past it is cut there.
    p.drawImage(QPointF(client.topLeft()), desk.canvas, QRectF(QPointF(0, 0), QSizeF(client.size()) * dpr));
}

int menu_index(int command)
{
    for (int i = 0; i < main_menu_item_count && i < MENU_SLOTS; i++)
        if (main_menu_items[i].command == command && command != 0)
            return i;
    return -1;
}

// The WindowOps entries.

int op_screen_size(int* width, int* height)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return WINDOW_FAILED;
    *width = screen->geometry().width();
    *height = screen->geometry().height();
    return WINDOW_OK;
}

int op_create_window(int x, int y, int width, int height, const char* title)
{
    if (desk.window)
        return WINDOW_FAILED;
    desk.window = new MainWidget;
    desk.window->setWindowTitle(QString::fromUtf8(title));
    desk.window->setWindowIcon(QApplication::windowIcon());
    desk.window->setFixedSize(width, height);
    desk.window->move(x, y);
    return WINDOW_OK;
}

int op_load_menu(void)
{
    if (!desk.window || desk.menu)
        return WINDOW_FAILED;
    desk.menu = new QMenu(QString::fromUtf8(MAIN_MENU_TITLE), desk.window);
    desk.menu->setObjectName(QStringLiteral("brindlewok-menu"));
    for (int i = 0; i < main_menu_item_count && i < MENU_SLOTS; i++) {
        const MenuItem& item = main_menu_items[i];
        if (item.command == 0) {
            desk.menu->addSeparator();
            continue;
        }
        // QMenu shows "&" as the mnemonic and the text after "\t" at the right.
        QAction* a = desk.menu->addAction(QString::fromUtf8(item.text));
        a->setData(item.command);
        a->setCheckable(item.command == CMD_ERRORS_TO_LOG || item.command == CMD_ALWAYS_ON_TOP);
        desk.actions[i] = a;
    }
    return WINDOW_OK;
}

int op_accept_drops(int on)
{
    if (!desk.window)
        return WINDOW_FAILED;
    desk.window->setAcceptDrops(on != 0);
    return WINDOW_OK;
}

int op_show_window(void)
{
    if (!desk.window)
        return WINDOW_FAILED;
    desk.window->show();
    desk.window->repaint();
    return WINDOW_OK;
}

int op_create_small_font(void)
{
    // A 10-pixel cell, as the label's bar is 10 rows high: the largest
    // sans-serif size whose line height stays within it.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    int size = 10;
    font.setPixelSize(size);
    while (size > 6 && QFontMetrics(font).height() > 10)
        font.setPixelSize(--size);
    desk.small_font = font;
    desk.small_font_height = QFontMetrics(font).height();
    desk.drawn_valid = 0;
    return WINDOW_OK;
}

int op_start_timer(int milliseconds)
{
    if (!desk.window)
        return WINDOW_FAILED;
    if (!desk.timer) {
        desk.timer = new QTimer(desk.window);
        QObject::connect(desk.timer, &QTimer::timeout, [] { send_event(MAIN_EVENT_TIMER); });
    }
    desk.timer->start(milliseconds);
    return WINDOW_OK;
}

int op_load_picture(int slot, int resource_id)
{
    if (slot < 0 || slot >= PICTURE_SLOTS)
        return WINDOW_FAILED;
    QImage image(QStringLiteral(":/res/bitmap%1.bmp").arg(resource_id));
    if (image.isNull())
        return WINDOW_FAILED;
    desk.pictures[slot] = image.convertToFormat(QImage::Format_RGB32);
    desk.drawn_valid = 0;
    return WINDOW_OK;
}

void op_release_picture(int slot)
{
    if (slot >= 0 && slot < PICTURE_SLOTS)
        desk.pictures[slot] = QImage();
    desk.drawn_valid = 0;
}

int op_run_message_loop(void)
{
    desk.loop_running = 1;
    if (!desk.pending_paths.empty())
        QTimer::singleShot(0, desk.window, [] {
            std::vector<std::string> paths;
            paths.swap(desk.pending_paths);
            send_drop(paths);
        });
    int code = QApplication::exec();
    desk.loop_running = 0;
    return code;
}

void op_quit(int code)
{
    // Exit comes through here as well as close.
    if (!desk.ending)
        prepare_to_end(desk.window);
    QCoreApplication::exit(code);
}

int op_window_origin(int* x, int* y)
{
    if (!desk.window)
        return WINDOW_FAILED;
    QPoint p = desk.window->frameGeometry().topLeft();
    *x = p.x();
    *y = p.y();
    return WINDOW_OK;
}

int op_client_to_screen(int* x, int* y)
{
    if (!desk.window)
        return WINDOW_FAILED;
    QPoint p = desk.window->mapToGlobal(QPoint(*x, *y) + desk.window->client_rect().topLeft());
    *x = p.x();
    *y = p.y();
    return WINDOW_OK;
}

int op_move_window(int x, int y)
{
    if (!desk.window)
        return WINDOW_FAILED;
    desk.window->move(x, y);
    return WINDOW_OK;
}

int op_set_topmost(int on)
{
    if (!desk.window)
        return WINDOW_FAILED;
    return qt_x11_set_topmost(desk.window, on) == 0 ? WINDOW_OK : WINDOW_FAILED;
}

int op_set_capture(int on)
{
    if (!desk.window)
        return WINDOW_FAILED;
    desk.capture = on != 0;
    if (on)
        desk.window->grabMouse();
    else
        desk.window->releaseMouse();
    return WINDOW_OK;
}

int op_invalidate(void)
{
    if (!desk.window)
        return WINDOW_FAILED;
    desk.window->update();
    return WINDOW_OK;
}

int op_check_menu_item(int command, int checked)
{
    int i = menu_index(command);
    if (i < 0 || !desk.actions[i])
        return WINDOW_FAILED;
    desk.checked[i] = checked != 0;
    if (checked && !desk.actions[i]->isCheckable())
        desk.actions[i]->setCheckable(true);
    desk.actions[i]->setChecked(checked != 0);
    return WINDOW_OK;
}

int op_menu_item_state(int command)
{
    int i = menu_index(command);
    if (i < 0 || !desk.actions[i])
        return WINDOW_FAILED;
    return desk.checked[i] ? MENU_CHECKED : MENU_UNCHECKED;
}

int op_track_popup_menu(int x, int y)
{
    if (!desk.menu)
        return WINDOW_FAILED;
    QAction* chosen = desk.menu->exec(QPoint(x, y));
    // Qt flips a checkable item when it is chosen; the logic decides instead.
    for (int i = 0; i < MENU_SLOTS; i++)
        if (desk.actions[i])
            desk.actions[i]->setChecked(desk.checked[i] != 0);
    if (chosen && !desk.ending) {
        int command = chosen->data().toInt();
        // Handled after this call returns, as a posted command would be.
        QTimer::singleShot(0, desk.window, [command] {
            if (desk.ending)
                return;
            if (command == CMD_EXIT)
                prepare_to_end(desk.window);
            send_event(MAIN_EVENT_COMMAND, 0, 0, command);
        });
    }
    return WINDOW_OK;
}

int op_run_dialog(int template_id, DialogProc proc) { return qt_run_dialog(desk.window, template_id, proc); }

const WindowOps qt_ops = {
    op_screen_size,
    op_create_window,
    op_load_menu,
    op_accept_drops,
    op_show_window,
    op_create_small_font,
    op_start_timer,
    op_load_picture,
    op_release_picture,
    op_run_message_loop,
    op_quit,
    op_window_origin,
    op_client_to_screen,
    op_move_window,
    op_set_topmost,
    op_set_capture,
    op_invalidate,
    op_check_menu_item,
    op_menu_item_state,
    op_track_popup_menu,
    op_run_dialog,
    qt_end_dialog,
    qt_check_dialog_button,
    qt_is_dialog_button_checked,
    qt_enable_dialog_item,
};

} // namespace

const WindowOps* qt_window_ops(void) { return &qt_ops; }

QWidget* qt_main_window(void) { return desk.window; }

void qt_queue_paths(const std::vector<std::string>& paths)
{
    if (paths.empty() || desk.ending)
        return;
    if (!desk.loop_running) {
        desk.pending_paths.insert(desk.pending_paths.end(), paths.begin(), paths.end());
        return;
    }
    send_drop(paths);
}

void qt_raise_main_window(void)
{
    if (!desk.window || desk.ending)
        return;
    // A minimised window comes back first; raising an iconic one would not show it.
    if (desk.window->windowState() & Qt::WindowMinimized)
        desk.window->setWindowState(desk.window->windowState() & ~Qt::WindowMinimized);
    desk.window->show();
    desk.window->raise();
    desk.window->activateWindow();
}

void qt_close_main_window(void)
{
    if (!desk.window || desk.ending)
        return;
    qt_end_open_dialogs();
    if (desk.menu && desk.menu->isVisible())
        desk.menu->close();
    // From the main loop, once the nested loops above have unwound.
    QTimer::singleShot(0, desk.window, [] {
        if (desk.window)
            desk.window->close();
    });
}
