#pragma once
// The layers of the current document, shown or hidden with check boxes; applied when it closes.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class IRxDoc;
class QPushButton;
class QTreeWidget;

class TRxLayer {
public:
    TRxLayer(int ANo, const QString& AName, std::int32_t AColor, int AState)
        : FName(AName), FNo(ANo), FState(AState), FColor(AColor)
    {
    }
    int No() const { return FNo; }
    void SetNo(int v) { FNo = v; }
    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    std::int32_t Color() const { return FColor; }
    void SetColor(std::int32_t v) { FColor = v; }
    int State() const { return FState; }
    void SetState(int v) { FState = v; }

private:
    QString FName;
    int FNo;
    int FState;
    std::int32_t FColor;
};

class TFrmLayerControl : public QDialog {
    Q_OBJECT
public:
    TFrmLayerControl(QWidget* owner, IRxDoc* ARxDoc);
    // Every way of closing applies the check boxes when one was changed.
    void done(int result) override;
    void btnRestoreClick();
    void CheckAll(bool checked);
    bool HasChanged() const { return FHasChanged; }
    TRxLayer* LayerOf(int row) const;

    QTreeWidget* List;
    QPushButton* btnRestore;
    QPushButton* btnCheckAll;
    QPushButton* btnUncheckAll;

private:
    void fill();
    IRxDoc* FRxDoc;
    bool FHasChanged = false;
    std::vector<std::unique_ptr<TRxLayer>> layers_;
};
