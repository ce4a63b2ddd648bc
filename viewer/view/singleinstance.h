#pragma once
// The hand-over between two starts of the viewer. The first start listens on a local socket in
// the user's private runtime folder; a second start sends it one request with its file path and
// waits until the first has handled it, as a synchronous window message would.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace singleinstance {

inline constexpr const char* kMutexName = "VelmorViewerApplication20030422";
inline constexpr const char* kEndpointName = "VelmorViewerApplicationForm20030422";
inline constexpr const char* kMessageName = "VelmorViewerNewParamStr";
// A path longer than this is not a path anybody can open; the request is refused unread.
inline constexpr int kMaxPathBytes = 64 * 1024;

// The first instance's side. Requests are handled one at a time on the UI thread; the reply is
// sent after the handler returns.
class Endpoint : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& path)>;  // empty path: no file

    Endpoint(const QString& runtimeFolder, Handler handler, QObject* parent = nullptr);
    ~Endpoint() override;

    // Publishes the endpoint; false when it cannot listen.
    bool listen();
    void close();
    bool isListening() const { return server_.isListening(); }

private:
    void onConnection();

    QString path_;
    Handler handler_;
    QLocalServer server_;
};

// The second instance's side: hands the path over (made absolute) and waits for the answer.
// False when no instance listens or the exchange failed.
bool sendToRunningInstance(const QString& runtimeFolder, const QString& path, int timeoutMs = -1);

}  // namespace singleinstance
