#pragma once
// The authors whose markup is loaded: show or hide each one's marks at once, delete them at close.
#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class TRxRedline;

class TRedUser {
public:
    TRedUser(int AIndex, const QString& AName, const QString& AFileCreated, const QString& AFilename)
        : FIndex(AIndex), FName(AName), FFileCreated(AFileCreated), FFilename(AFilename)
    {
    }
    int _Index() const { return FIndex; }
    const QString& Name() const { return FName; }
    const QString& FileCreated() const { return FFileCreated; }
    const QString& Filename() const { return FFilename; }

private:
    int FIndex;
    QString FName;
    QString FFileCreated;
    QString FFilename;
};

class TFrmRedUserControl : public QDialog {
    Q_OBJECT
public:
    TFrmRedUserControl(QWidget* owner, TRxRedline* ARxRedline);
    // Every way of closing carries out the deletions marked so far.
    void done(int result) override;
    void btnDeleteClick();
    TRedUser* UserOf(int row) const;

    QListWidget* List;
    QPushButton* btnDelete;
    QLabel* lbLoadedFrom;
    QLabel* lbFileCreated;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectionChanged();
    TRxRedline* FRxRedline;
    std::vector<std::unique_ptr<TRedUser>> users_;
};
