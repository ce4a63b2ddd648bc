#pragma once
// The language selector's one window.
#include <QCoreApplication>
#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

class TFormMain : public QDialog {
    Q_OBJECT
public:
    // programFolder: the folder whose "VelmorDesktop.exe" the choice is for (the program's own).
    explicit TFormMain(QString programFolder = QCoreApplication::applicationDirPath(), QWidget* parent = nullptr);

    const QString& velmorJrName() const { return sVelmorJrName; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormActivate();
    void btnOKClick();
    void btnCancelClick();

    QLabel* Label1;
    QComboBox* cbLang;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    QString programFolder_;
    QString sVelmorJrName;
};
