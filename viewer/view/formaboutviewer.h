#pragma once
// The viewer's About box: name, description, release and version with build number, contact.
#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;

// The fixed part of a program file's version information.
struct TFixedFileVersion {
    std::uint32_t FileVersionMS = 0;
    std::uint32_t FileVersionLS = 0;
    std::uint32_t FileFlags = 0;
};

// "major.minor.release" and "build flag words" of a fixed version.
void FormatFileVersion(const TFixedFileVersion& version, QString& sVer, QString& sBuild);

class TFrmAboutViewer : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAboutViewer(QWidget* owner);

    // The version of a program file. Only the viewer's own file carries version information
    // here (the version it was built with); for any other file the texts are emptied and the
    // result is false.
    static bool GetFileVerAndBuild(const QString& sFile, QString& sVer, QString& sBuild);
    // Fills the release and version labels from a version and build text.
    void ShowVersion(const QString& sVer, const QString& sBuild);

    QLabel* lbRelease;
    QLabel* lbVersion;
    QLabel* lbCompany;
    QLabel* lbEmail;

private:
    void openAddress(const QString& address);
};
