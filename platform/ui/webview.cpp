/*
 * Shows local pages in a Qt WebEngine view, with an error label stacked in the same place. The
 * constructor first asks whether the engine can start; if not, the label stays up and no profile,
 * page or view is made, so the other methods test the view pointer. Otherwise it builds a
 * locked-down profile, then the page and the view on it, and forwards engine signals to the host's
 * callbacks. Start and renderer failures share one stored error text, which a later navigation
 * clears when there is an engine.
 */
#include "platform/ui/webview.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLabel>
#include <QStackedLayout>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdlib>
#include <unistd.h>

namespace ui {

namespace {

// Pages shown here are files of the user's; nothing they hold may fetch from the network.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Works as an allow list, so a scheme not named here is blocked. An image beside the page has
    // the scheme "file" and passes; a style sheet asked for over "https" does not.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != "file" && scheme != "data" && scheme != "about" && scheme != "blob")
            info.block(true);
    }
};

// The initial "ended" stays for a normal end and for a status the switch does not know, so the
// text is complete in each case.
QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status, int code)
{
    const char* why = "ended";
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus: why = "ended abnormally"; break;
    case QWebEnginePage::CrashedTerminationStatus: why = "crashed"; break;
    case QWebEnginePage::KilledTerminationStatus: why = "was killed"; break;
    case QWebEnginePage::NormalTerminationStatus: break;
    }
    return QStringLiteral("The web view cannot show the page: its renderer %1 (exit code %2).")
        .arg(QLatin1String(why))
        .arg(code);
}

// The variable counts as set with any non-empty value, even "0"; the flag is searched for as a
// plain substring of the flags.
bool chromiumSandboxOff()
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return !qgetenv("QTWEBENGINE_DISABLE_SANDBOX").isEmpty() || flags.contains("--no-sandbox");
}

}  // namespace

// Returns the first obstacle found, or an empty string when the engine may be started. The
// environment variable wins over Qt's own folder for helper programs, and the file must exist and
// be executable.
QString WebView::StartProblem()
{
    // Both would end the whole program inside the engine instead of failing the view.
    QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (helper.isEmpty())
        helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
    const QFileInfo program(helper);
    if (!program.isFile() || !program.isExecutable())
        return QStringLiteral("The web view cannot start: its helper program %1 is missing.").arg(helper);
    // Root is a problem only while the sandbox is on; switching it off through either variable
    // lets the start go ahead.
    if (geteuid() == 0 && !chromiumSandboxOff())
        return QStringLiteral("The web view cannot start for the administrator (root): the browser engine "
                              "refuses to run its sandbox as root.");
    return QString();
}

WebView::WebView(QWidget* parent) : QWidget(parent)
{
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName("webError");
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    // As the first widget in the stack the label is the current one, so the early return below
    // leaves it showing.
    stack_->addWidget(errorLabel_);
    // OnError cannot be called from here, since the host has had no chance to set it; the host
    // reads Error() or gets the callback on its first Navigate.
    error_ = StartProblem();
    if (!error_.isEmpty()) {
        errorLabel_->setText(error_);
        return;
    }

    // An off-the-record profile: the viewer leaves no cache or cookies behind.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The profile does not take ownership of the interceptor, so the interceptor is made its child
    // and goes with it.
    profile_->setUrlRequestInterceptor(new LocalOnly(profile_));
    QWebEngineSettings* s = profile_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // Images and style sheets beside the page are files too; with scripts off nothing else asks.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    view_ = new QWebEngineView(this);
    view_->setObjectName("webEngine");
    // The page is a child of the view, so deleting the view deletes the page too; the destructor
    // relies on this.
    auto* page = new QWebEnginePage(profile_, view_);
    view_->setPage(page);
    stack_->addWidget(view_);
    stack_->setCurrentWidget(view_);

    // The callbacks are tested when the signal arrives, not when it is connected, so the host may
    // set or change them at any time after construction.
    connect(view_, &QWebEngineView::loadProgress, this, [this](int p) {
        if (OnProgressChange)
            OnProgressChange(p);
    });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (OnLoadFinished)
            OnLoadFinished(ok);
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    fail(terminationText(status, code));
            });
}

// Left to QWidget, the children would go in the order they were made, the profile before the view.
// Deleting the view by hand reverses that; without an engine the pointer is null and the delete
// does nothing.
WebView::~WebView()
{
    // The page must go before its profile.
    delete view_;
}

// The host is told last, so that Error() and the label already hold the new text when its callback
// runs.
void WebView::fail(const QString& text)
{
    error_ = text;
    errorLabel_->setText(text);
    stack_->setCurrentWidget(errorLabel_);
    if (OnError)
        OnError(text);
}

// Without an engine this repeats the start error, callback included. With one, it drops the error
// of an earlier renderer failure and brings the view back in front of the label before loading. A
// relative path is made absolute, because a file URL needs a full path.
void WebView::Navigate(const QString& path)
{
    if (!view_) {
        fail(error_);
        return;
    }
    error_.clear();
    stack_->setCurrentWidget(view_);
    view_->setUrl(path.isEmpty() ? QUrl("about:blank") : QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void WebView::Clear()
{
    Navigate(QString());
}

QString WebView::Title() const
{
    return view_ ? view_->title() : QString();
}

}  // namespace ui
