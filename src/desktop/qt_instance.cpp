// The hand-over socket. The running side greets each connection with
// "brindlewok 1\n"; only then does a start send its message,
// "brindlewok-open 1\n", then each path followed by a NUL, then one more
// NUL, which the running side answers with "ok\n". A window that does not
// greet (stopped, say) is never sent anything, so it cannot take the files
// later behind the back of a start that said it did not. A long list goes as
// several messages, one connection each, in order. It
// takes nothing but absolute paths, which become a drop and so pass the
// drop filter; nothing received is ever run. A socket that accepts a
// connection belongs to a live window and is never removed, even when that
// window does not answer (stopped, or busy).
#include "desktop/qt_instance.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static const char GREETING[] = "brindlewok 1\n";
static const char MAGIC[] = "brindlewok-open 1\n";
enum {
    MESSAGE_LIMIT = 1 << 20, // bytes one start may send
    CONNECT_TIMEOUT_MS = 500,
    REPLY_TIMEOUT_MS = 3000,
    SENDER_TIMEOUT_MS = 5000, // a sender that says nothing more is dropped
};

static QLocalServer* server;
static void (*paths_handler)(const std::vector<std::string>&);

// Why this start cannot meet another, on stderr: a user who sees two
// windows then knows what to mend.
static void say_no_socket(const std::string& why)
{
    fprintf(stderr,
            "brindlewok: %s; this window takes no files from later starts, and each start opens a window "
            "of its own\n",
            why.c_str());
}

// A folder only this user can use: the runtime folder, or one of our own
// under the temporary folder, refused when someone else could reach it.
// Empty when it is one; else why not.
static std::string why_not_private(const std::string& folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return folder + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (st.st_uid != getuid())
        return folder + " belongs to another user";
    if ((st.st_mode & 077) != 0)
        return folder + " can be reached by other users";
    return std::string();
}

static std::string socket_folder(void)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string runtime_problem = "XDG_RUNTIME_DIR is not set";
    if (runtime && runtime[0] == '/') {
        runtime_problem = why_not_private(runtime);
        if (runtime_problem.empty())
            return runtime;
    }
    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/brindlewok-" + std::to_string(getuid());
    std::string problem;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        problem = folder + ": " + strerror(errno);
    else
        problem = why_not_private(folder);
    if (problem.empty())
        return folder;
    say_no_socket(runtime_problem + ", and " + problem);
    return std::string();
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
    std::string path = folder + "/brindlewok-" + display + ".socket";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        say_no_socket("the hand-over socket's path " + path + " is too long for the system");
        return std::string();
    }
    return path;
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

enum {
    HANDED_OVER = 1,
    NO_WINDOW = 0,    // nothing listens: this start is the first
    NO_ANSWER = -1,   // a window listens but does not greet: nothing was sent
    UNCONFIRMED = -2, // the message went, its "ok" did not come back
};

// Reads until a line has come, or REPLY_TIMEOUT_MS without a byte.
static QByteArray read_line(QLocalSocket* socket)
{
    QByteArray line;
    while (!line.contains('\n') &&
           (socket->bytesAvailable() > 0 || socket->waitForReadyRead(REPLY_TIMEOUT_MS)))
        line += socket->read(64 - line.size());
    return line;
}

// One message, on a connection of its own.
static int send_message(const std::string& path, const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS))
        return NO_WINDOW;
    if (read_line(&socket) != GREETING)
        return NO_ANSWER;
    socket.write(message);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(REPLY_TIMEOUT_MS)) { }
    return read_line(&socket) == "ok\n" ? HANDED_OVER : UNCONFIRMED;
}

// The list in messages that each fit the receiver's limit (an empty list
// is one message: "raise the window").
static int hand_over(const std::string& path, const std::vector<std::string>& paths)
{
    size_t next = 0;
    do {
        std::vector<std::string> piece;
        qsizetype bytes = static_cast<qsizetype>(strlen(MAGIC)) + 1;
        while (next < paths.size() &&
               (piece.empty() || bytes + static_cast<qsizetype>(paths[next].size()) + 1 <= MESSAGE_LIMIT)) {
            bytes += static_cast<qsizetype>(paths[next].size()) + 1;
            piece.push_back(paths[next++]);
        }
        int sent = send_message(path, encode(piece));
        if (sent != HANDED_OVER)
            return sent == NO_WINDOW && next > piece.size() ? UNCONFIRMED : sent; // it took the first pieces
    } while (next < paths.size());
    return HANDED_OVER;
}

// Whether something accepts connections at `path` (a live window, answering
// or not).
static bool accepts_connections(const std::string& path)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    return socket.waitForConnected(CONNECT_TIMEOUT_MS);
}

static void serve(QLocalSocket* socket)
{
    socket->write(GREETING);
    socket->flush();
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

static int no_answer(int how)
{
    if (how == UNCONFIRMED)
        fprintf(stderr, "brindlewok: the window already running on this display did not confirm that it took "
                        "the files; it may take them once it answers\n");
    else
        fprintf(stderr, "brindlewok: the window already running on this display does not answer (it may be "
                        "stopped or busy); the files were not handed over, try again once it answers\n");
    return QT_INSTANCE_NO_ANSWER;
}

int qt_instance_start(const std::vector<std::string>& paths,
                      void (*on_paths)(const std::vector<std::string>& paths))
{
    std::string path = socket_path();
    if (path.empty())
        return QT_INSTANCE_FIRST;
    int handed = hand_over(path, paths);
    if (handed == HANDED_OVER)
        return QT_INSTANCE_HANDED_OVER;
    if (handed == NO_ANSWER || handed == UNCONFIRMED)
        return no_answer(handed);
    paths_handler = on_paths;
    server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QString name = QString::fromStdString(path);
    if (!server->listen(name)) {
        delete server;
        server = nullptr;
        // Two first starts at once: the other one may have won.
        handed = hand_over(path, paths);
        if (handed == HANDED_OVER)
            return QT_INSTANCE_HANDED_OVER;
        if (handed == NO_ANSWER || handed == UNCONFIRMED)
            return no_answer(handed);
        if (accepts_connections(path))
            return no_answer(NO_ANSWER);
        // Left behind by a program that did not end cleanly: nothing
        // accepts connections there.
        QLocalServer::removeServer(name);
        server = new QLocalServer;
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(name)) {
            say_no_socket("the hand-over socket " + path +
                          " cannot be made: " + server->errorString().toStdString());
            delete server;
            server = nullptr;
            return QT_INSTANCE_FIRST;
        }
    }
    QObject::connect(server, &QLocalServer::newConnection, [] {
        while (QLocalSocket* s = server->nextPendingConnection())
            serve(s);
    });
    return QT_INSTANCE_FIRST;
}

void qt_instance_stop(void)
{
    if (!server)
        return;
    server->close();
    delete server;
    server = nullptr;
}
