#pragma once
// The viewer's web view: a browser engine that shows local pages as a browser does, with scripts,
// plugins and every request that would leave the machine switched off. A view whose engine cannot
// start shows why in its own place, and tells its host.
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace ui {

class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    // Why no engine could start here ("" when it can): its helper program is missing, or it
    // would have to run as root with its sandbox on (the engine ends the process then).
    static QString StartProblem();

    // Shows a local file; an empty path shows an empty page. A view without engine reports its
    // error again.
    void Navigate(const QString& path);
    void Clear();

    QString Title() const;
    // The engine's view; null when it could not be made.
    QWebEngineView* Engine() const { return view_; }
    // Why the view shows no page ("" while it works).
    const QString& Error() const { return error_; }

    // Load progress 0 to 100, and the end of each load.
    std::function<void(int)> OnProgressChange;
    std::function<void(bool ok)> OnLoadFinished;
    // The engine failed (it cannot start, or its renderer ended); the text is also in the view.
    std::function<void(const QString&)> OnError;

private:
    void fail(const QString& text);

    QStackedLayout* stack_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QString error_;
};

}  // namespace ui
