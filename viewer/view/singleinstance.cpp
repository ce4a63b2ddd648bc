#include "viewer/view/singleinstance.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace singleinstance {

namespace {

QByteArray header()
{
    return QByteArray(kMessageName) + '\n';
}

// Only processes of our own user may hand over files.
bool peerIsSameUser(QLocalSocket* socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

bool readExactly(QLocalSocket& s, char* out, qint64 n, int timeoutMs)
{
    qint64 got = 0;
    while (got < n) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(timeoutMs))
            return false;
        qint64 r = s.read(out + got, n - got);
        if (r < 0)
            return false;
        got += r;
    }
    return true;
}

}  // namespace

Endpoint::Endpoint(const QString& runtimeFolder, Handler handler, QObject* parent)
    : QObject(parent)
    , path_(QDir(runtimeFolder).filePath(kEndpointName))
    , handler_(std::move(handler))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &Endpoint::onConnection);
}

Endpoint::~Endpoint()
{
    close();
}

bool Endpoint::listen()
{
    if (server_.isListening())
        return true;
    if (server_.listen(path_))
        return true;
    // A socket file left by an instance that died: nobody answers on it, so it can go.
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (!probe.waitForConnected(500)) {
            QLocalServer::removeServer(path_);
            return server_.listen(path_);
        }
    }
    return false;
}

void Endpoint::close()
{
    server_.close();
}

void Endpoint::onConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        // The sender writes its whole request at once; read it without returning to the loop,
        // so requests are handled strictly one after the other.
        const QByteArray expected = header();
        QByteArray head(expected.size(), '\0');
        char lenBytes[4];
        if (!readExactly(*socket, head.data(), head.size(), 5000) || head != expected
            || !readExactly(*socket, lenBytes, 4, 5000)) {
            socket->abort();
            continue;
        }
        quint32 len = quint32(quint8(lenBytes[0])) | quint32(quint8(lenBytes[1])) << 8
            | quint32(quint8(lenBytes[2])) << 16 | quint32(quint8(lenBytes[3])) << 24;
        if (len > quint32(kMaxPathBytes)) {
            socket->abort();
            continue;
        }
        QByteArray path(static_cast<int>(len), '\0');
        if (len > 0 && !readExactly(*socket, path.data(), len, 5000)) {
            socket->abort();
            continue;
        }
        if (handler_)
            handler_(QString::fromUtf8(path));
        socket->write("A", 1);
        socket->flush();
        socket->waitForBytesWritten(5000);
        socket->disconnectFromServer();
    }
}

bool sendToRunningInstance(const QString& runtimeFolder, const QString& path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(QDir(runtimeFolder).filePath(kEndpointName));
    if (!socket.waitForConnected(timeoutMs < 0 ? 5000 : timeoutMs))
        return false;
    QByteArray data = path.isEmpty() ? QByteArray() : QFileInfo(path).absoluteFilePath().toUtf8();
    if (data.size() > kMaxPathBytes)
        data.clear();  // too long to be a path: the running window only comes to the front
    QByteArray request = header();
    const quint32 len = static_cast<quint32>(data.size());
    for (int i = 0; i < 4; ++i)
        request += static_cast<char>((len >> (8 * i)) & 0xFF);
    request += data;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer comes once the first instance has opened the file.
    char ack = 0;
    if (!readExactly(socket, &ack, 1, timeoutMs))
        return false;
    return ack == 'A';
}

}  // namespace singleinstance
