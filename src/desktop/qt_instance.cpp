// The hand-over socket. A message is "brindlewok-open 1\n", then each path
// followed by a NUL, then one more NUL; the running side answers "ok\n". It
// takes nothing but absolute paths, which become a drop and so pass the
// drop filter; nothing received is ever run.
#include "desktop/qt_instance.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

static const char MAGIC[] = "brindlewok-open 1\n";
enum {
    MESSAGE_LIMIT = 1 << 20, // bytes one start may send
    CONNECT_TIMEOUT_MS = 500,
    REPLY_TIMEOUT_MS = 3000,
    SENDER_TIMEOUT_MS = 5000, // a sender that says nothing more is dropped
};

static QLocalServer* server;
static void (*paths_handler)(const std::vector<std::string>&);

// A folder only this user can use: the runtime folder, or one of our own
// under the temporary folder, refused when someone else could reach it.
static bool private_folder(const std::string& folder)
{
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

static std::string socket_folder(void)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && private_folder(runtime))
        return runtime;
    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/brindlewok-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return private_folder(folder) ? folder : std::string();
}

// One socket per display, so windows on two displays (or two test
// displays) never meet.
static std::string socket_path(void)
{
    std::string folder = socket_folder();
    if (folder.empty())
        return folder;
    std::string display = QGuiApplication::platformName().toStdString();
    const char* name = getenv(display == "wayland" ? "WAYLAND_DISPLAY" : "DISPLAY");
    display += "-";
    display += name ? name : "";
    for (char& ch : display)
        if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-'))
            ch = '_';
    return folder + "/brindlewok-" + display + ".socket";
}

static QByteArray encode(const std::vector<std::string>& paths)
{
    QByteArray message(MAGIC);
    for (const std::string& p : paths) {
        message.append(p.data(), static_cast<qsizetype>(p.size()));
        message.append('\0');
    }
    message.append('\0');
    return message;
}

// Parses a whole message; -1 while it is incomplete, -2 when it is not one.
static int decode(const QByteArray& message, std::vector<std::string>* paths)
{
    qsizetype magic = static_cast<qsizetype>(strlen(MAGIC));
    if (message.size() < magic)
        return QByteArray(MAGIC).startsWith(message) ? -1 : -2;
    if (!message.startsWith(MAGIC))
        return -2;
    paths->clear();
    qsizetype i = magic;
    while (i < message.size()) {
        qsizetype end = message.indexOf('\0', i);
        if (end < 0)
            return -1;
        if (end == i)
            return end + 1 == message.size() ? 0 : -2;
        if (message[i] != '/')
            return -2;
        paths->emplace_back(message.constData() + i, static_cast<size_t>(end - i));
        i = end + 1;
    }
    return -1;
}

static int hand_over(const std::string& path, const std::vector<std::string>& paths)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS))
        return 0;
    socket.write(encode(paths));
    socket.flush();
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(REPLY_TIMEOUT_MS))
        reply += socket.readAll();
    return reply.startsWith("ok\n") ? 1 : 0;
}

static void serve(QLocalSocket* socket)
{
    auto* buffer = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    QTimer::singleShot(SENDER_TIMEOUT_MS, socket, [socket] { socket->abort(); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
        *buffer += socket->read(MESSAGE_LIMIT + 1 - buffer->size());
        std::vector<std::string> paths;
        int r = buffer->size() > MESSAGE_LIMIT ? -2 : decode(*buffer, &paths);
        if (r == -1)
            return;
        if (r == 0) {
            socket->write("ok\n");
            socket->flush();
            if (paths_handler)
                paths_handler(paths);
        }
        socket->disconnectFromServer();
    });
}

int qt_instance_start(const std::vector<std::string>& paths,
                      void (*on_paths)(const std::vector<std::string>& paths))
{
    std::string path = socket_path();
    if (path.empty())
        return 0;
    if (hand_over(path, paths))
        return 1;
    paths_handler = on_paths;
    server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QString name = QString::fromStdString(path);
    if (!server->listen(name)) {
        // Two first starts at once: the other one may have won.
        if (hand_over(path, paths)) {
            delete server;
            server = nullptr;
            return 1;
        }
        // Left behind by a program that did not end cleanly.
        QLocalServer::removeServer(name);
        if (!server->listen(name)) {
            delete server;
            server = nullptr;
            return 0;
        }
    }
    QObject::connect(server, &QLocalServer::newConnection, [] {
        while (QLocalSocket* s = server->nextPendingConnection())
            serve(s);
    });
    return 0;
}

void qt_instance_stop(void)
{
    if (!server)
        return;
    server->close();
    delete server;
    server = nullptr;
}
