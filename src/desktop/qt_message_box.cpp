// Message boxes over Qt: a queued call into the GUI thread, and a wait on
// the calling thread that the box's OK (or the program's end) finishes.
#include "desktop/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/qt_dialog.h"
#include "desktop/qt_window_ops.h"
#include "platform/message_box.h"

namespace {

struct BoxRequest {
    QString caption;
    QString text;
    int icon;
    int done; // guarded by box_lock
};

std::mutex box_lock;
std::condition_variable box_done;
std::atomic<int> released{0};
std::vector<QPointer<QMessageBox>> open_boxes; // GUI thread only

void finish(const std::shared_ptr<BoxRequest>& request)
{
    std::lock_guard<std::mutex> hold(box_lock);
    request->done = 1;
    box_done.notify_all();
}

QMessageBox* make_box(const BoxRequest& r)
{
    // Owned by the main window, as the dialogs are, so that a window manager
    // keeps it with the window and above it.
    auto* box = new QMessageBox(r.icon == MESSAGE_BOX_WARNING ? QMessageBox::Warning : QMessageBox::NoIcon,
                                r.caption, r.text, QMessageBox::Ok, qt_main_window(), qt_dialog_flags());
    qt_dialog_stay_shown(box);
    // A file name is text, never markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("brindlewok-message-box"));
    // Just the word, as on every other button of the program.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setIcon(QIcon());
    // Wide enough for the caption on the title bar beside its buttons; a
    // short text would make the window manager cut "Error Message . . .".
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        QFont title = box->font();
        title.setBold(true);
        int width = QFontMetrics(title).horizontalAdvance(r.caption) + 120;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
    return box;
}

// GUI thread.
void show_box(const std::shared_ptr<BoxRequest>& request)
{
    if (released.load()) {
        finish(request);
        return;
    }
    QMessageBox* box = make_box(*request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QDialog::finished, [request] { finish(request); });
    QObject::connect(box, &QObject::destroyed, [request] { finish(request); });
    open_boxes.erase(std::remove(open_boxes.begin(), open_boxes.end(), nullptr), open_boxes.end());
    open_boxes.push_back(box);
    box->show();
    box->raise();
}

} // namespace

int qt_message_box(const char* caption, const char* text, int icon)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (released.load() || !app)
        return stderr_message_box(caption, text, icon);
    auto request = std::make_shared<BoxRequest>();
    request->caption = QString::fromUtf8(caption);
    request->text = QString::fromUtf8(text);
    // The composed messages end in a newline; the box needs no empty last line.
    if (request->text.endsWith(QLatin1Char('\n')))
        request->text.chop(1);
    request->icon = icon;
    request->done = 0;

    if (QThread::currentThread() == app->thread()) {
        std::unique_ptr<QMessageBox> box(make_box(*request));
        box->exec();
        return MESSAGE_BOX_OK;
    }
    QMetaObject::invokeMethod(
        app, [request] { show_box(request); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(box_lock);
    box_done.wait(hold, [&] { return request->done || released.load(); });
    return MESSAGE_BOX_OK;
}

void qt_message_boxes_release(void)
{
    {
        std::lock_guard<std::mutex> hold(box_lock);
        released.store(1);
        box_done.notify_all();
    }
    for (const QPointer<QMessageBox>& box : open_boxes)
        if (box)
            box->close();
    open_boxes.clear();
}
