/*
 * Builds the About dialog and fills in the version of the running program. The constructor lays
 * out the widgets first, then GetFileVerAndBuild splits the program version into a version text
 * and a build text, and ShowVersion puts them into the labels created before. The coloured title
 * texts are pairs of labels that must change together, which setShadowed takes care of. Clicks on
 * the contact links go through one callback to openAddress.
 */
#include "viewer/view/formaboutviewer.h"

#include "platform/ui/cursors.h"
#include "platform/ui/desktop.h"
#include "platform/win/sysinfo.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

const QString kWebAddress = QStringLiteral("https://www.kestrin.example");
const QString kSupportMail = QStringLiteral("mailto:support@kestrin.example");

// Our own pictures: a drawing sheet with a markup cloud, and a small compass.
QPixmap sheetPicture()
{
    QPixmap p(96, 128);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(40, 60, 120), 2));
    g.drawRect(6, 6, 84, 116);
    g.drawLine(6, 100, 90, 100);
    g.drawLine(20, 30, 76, 30);
    g.drawLine(20, 30, 20, 80);
    g.drawLine(20, 80, 60, 80);
    g.setPen(QPen(QColor(200, 30, 30), 2));
    // Five half circles, 12 pixels wide and 8 apart, overlap into a scalloped edge from x = 44 to
    // x = 88. QPainter counts angles in sixteenths of a degree, so 180 * 16 is half a turn.
    for (int i = 0; i < 5; ++i)
        g.drawArc(44 + i * 8, 44, 12, 12, 0, 180 * 16);
    return p;
}

QPixmap compassPicture()
{
    QPixmap p(32, 32);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::gray, 1));
    g.drawEllipse(2, 2, 28, 28);
    g.setBrush(QColor(128, 0, 0));
    g.drawPolygon(QPolygon({QPoint(16, 4), QPoint(20, 16), QPoint(12, 16)}));
    return p;
}

// A label with a grey shadow one pixel right of and below it.
QWidget* shadowed(QLabel*& label, const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* shadow = new QLabel(text, holder);
    shadow->setFont(font);
    shadow->setStyleSheet(QStringLiteral("color: grey"));
    shadow->move(1, 1);
    // Created after the shadow, so Qt stacks it on top; in the other order the grey text would
    // cover the coloured one.
    label = new QLabel(text, holder);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name()));
    label->move(0, 0);
    // The caller gets only the label, so this property is how setShadowed finds the shadow again.
    label->setProperty("shadow", QVariant::fromValue<QObject*>(shadow));
    label->adjustSize();
    shadow->adjustSize();
    // The two labels are placed by hand, without a layout, so the holder has to be told its size;
    // the extra pixels leave room for the shadow's offset.
    holder->setMinimumSize(label->width() + 2, label->height() + 2);
    return holder;
}

void setShadowed(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
    // A label without the property gives null here, and then only its own text changes.
    if (auto* shadow = qobject_cast<QLabel*>(label->property("shadow").value<QObject*>())) {
        shadow->setText(text);
        shadow->adjustSize();
        shadow->parentWidget()->setMinimumSize(label->width() + 2, label->height() + 2);
    }
}

// A label that looks like a link and passes its address to the given callback when any mouse
// button is pressed on it. How the address is opened is left to the callback.
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, const QString& address, std::function<void(const QString&)> open, QWidget* parent)
        : QLabel(text, parent), address_(address), open_(std::move(open))
    {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        setToolTip(address);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { open_(address_); }

private:
    QString address_;
    std::function<void(const QString&)> open_;
};

}  // namespace

// Each 32-bit field packs two 16-bit numbers. FileVersionMS 0x00070002 and FileVersionLS
// 0x00010123 give sVer "7.2.1" and, without flags, sBuild "291 " with a trailing space that
// ShowVersion trims.
void FormatFileVersion(const TFixedFileVersion& v, QString& sVer, QString& sBuild)
{
    sVer = QStringLiteral("%1.%2.%3").arg(v.FileVersionMS >> 16).arg(v.FileVersionMS & 0xFFFF).arg(v.FileVersionLS >> 16);
    // Bit i of FileFlags selects word i, so the order of the words matters: flags 5 (bits 0 and 2)
    // give "Debug Patched ".
    static const char* const words[] = {"Debug ", "Prerelase ", "Patched ", "PrivateBuild ", "InfoInferred ", "SpecialBuild "};
    QString flags;
    for (int i = 0; i < 6; ++i)
        if (v.FileFlags & (1u << i))
            flags += QString::fromUtf8(words[i]);
    sBuild = QStringLiteral("%1 %2").arg(v.FileVersionLS & 0xFFFF).arg(flags);
}

// Only the running program's version is known, so another existing file gives false and empty
// texts. A file that does not exist gives false and leaves both texts as they were.
bool TFrmAboutViewer::GetFileVerAndBuild(const QString& sFile, QString& sVer, QString& sBuild)
{
    const QFileInfo file(sFile);
    if (!file.exists())
        return false;
    const QStringList parts = QString::fromStdString(win::ProgramFileVersion()).split('.');
    // Canonical paths resolve symbolic links and relative parts, so the program is recognised by
    // whichever path it is named.
    if (file.canonicalFilePath() != QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath() ||
        parts.size() != 4) {
        sVer.clear();
        sBuild.clear();
        return false;
    }
    TFixedFileVersion v;
    // Packs the four parts the way FormatFileVersion unpacks them, so each has to fit in 16 bits.
    // A part that is not a number becomes 0.
    v.FileVersionMS = (parts[0].toUInt() << 16) | parts[1].toUInt();
    v.FileVersionLS = (parts[2].toUInt() << 16) | parts[3].toUInt();
#ifndef NDEBUG
    v.FileFlags = 1;   // a build with assertions is a debug build
#endif
    FormatFileVersion(v, sVer, sBuild);
    return true;
}

TFrmAboutViewer::TFrmAboutViewer(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("About Velmor desktop Viewer"));
    // This replaces the whole set of window flags, so the window asks for just the parts listed
    // here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* panel = new QWidget(this);
    // Without this the panel would not paint its own background, and the white set in its palette
    // would not show.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);

    auto* grid = new QGridLayout(panel);
    auto* picture = new QLabel(panel);
    picture->setPixmap(sheetPicture());
    // The picture spans rows 0 to 3 beside the title, description, version and contact lines; the
    // bottom row takes row 4 across both columns.
    grid->addWidget(picture, 0, 0, 4, 1, Qt::AlignTop);

    QFont big = font();
    big.setPointSize(16);
    big.setBold(true);
    QLabel* name = nullptr;
    QLabel* v = nullptr;
    auto* title = new QHBoxLayout;
    title->addWidget(shadowed(name, QStringLiteral("Velmor desktop Viewer"), big, Qt::black, panel));
    title->addWidget(shadowed(v, QStringLiteral("v"), big, Qt::black, panel));
    // Starts empty; ShowVersion sets the text later and enlarges the holder to fit.
    title->addWidget(shadowed(lbRelease, QString(), big, QColor(128, 0, 0), panel));
    title->addStretch();
    grid->addLayout(title, 0, 1);

    auto* description = new QLabel(QStringLiteral("Viewer for documents and drawings"), panel);
    QFont bold = font();
    bold.setBold(true);
    description->setFont(bold);
    grid->addWidget(description, 1, 1);

    auto* version = new QHBoxLayout;
    version->addWidget(new QLabel(QStringLiteral("Version: "), panel));
    lbVersion = new QLabel(panel);
    version->addWidget(lbVersion);
    version->addStretch();
    grid->addLayout(version, 2, 1);

    auto* contact = new QVBoxLayout;
    contact->addWidget(new QLabel(QStringLiteral("Contact:"), panel));
    // The callback captures this, which is sound because the link labels are descendants of the
    // dialog and go with it.
    auto open = [this](const QString& a) { openAddress(a); };
    lbCompany = new LinkLabel(QStringLiteral("Kestrin Software"), kWebAddress, open, panel);
    contact->addWidget(lbCompany);
    contact->addWidget(new QLabel(QStringLiteral("Phone: +46 8 555 010 00"), panel));
    contact->addWidget(new QLabel(QStringLiteral("Fax: +46 8 555 010 01"), panel));
    lbEmail = new LinkLabel(QStringLiteral("support@kestrin.example"), kSupportMail, open, panel);
    contact->addWidget(lbEmail);
    grid->addLayout(contact, 3, 1);

    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), panel);
    close->setFlat(true);
    bottom->addStretch();
    bottom->addWidget(close);
    auto* compass = new QLabel(panel);
    compass->setPixmap(compassPicture());
    bottom->addWidget(compass);
    grid->addLayout(bottom, 4, 0, 1, 2);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    QString sVer, sBuild;
    // The result can be ignored: on failure sVer stays empty and ShowVersion then changes nothing.
    // Both calls come last because ShowVersion needs lbRelease and lbVersion to exist.
    GetFileVerAndBuild(QCoreApplication::applicationFilePath(), sVer, sBuild);
    ShowVersion(sVer, sBuild);
}

void TFrmAboutViewer::ShowVersion(const QString& sVer, const QString& sBuild)
{
    if (sVer.isEmpty())
        return;
    const int first = sVer.indexOf('.');
    const int second = first < 0 ? -1 : sVer.indexOf('.', first + 1);
    // Keeps the first two numbers: for "7.2.1" the dots are at 1 and 3, so left(2) gives "7." and
    // mid(2, 1) gives "2", together "7.2". Without a second dot the length is -1, which takes the
    // rest; without any dot the whole text is used.
    const QString release =
        first < 0 ? sVer : sVer.left(first + 1) + sVer.mid(first + 1, second < 0 ? -1 : second - first - 1);
    setShadowed(lbRelease, release);
    // Trimming removes the space FormatFileVersion leaves after the build number, so "291 " is
    // shown as "7.2.1 (Build 291)".
    lbVersion->setText(sVer.trimmed() + QStringLiteral(" (Build ") + sBuild.trimmed() + QStringLiteral(")"));
}

void TFrmAboutViewer::openAddress(const QString& address)
{
    // The named object lives until the function returns and so spans the OpenUrl call; an unnamed
    // temporary would be destroyed before it.
    const ui::WaitCursor hourglass;
    ui::OpenUrl(QUrl(address));
}
