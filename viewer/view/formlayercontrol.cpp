/*
 * Lists the document's layers with a check box and colour swatch each, and writes the visibility
 * back when the dialog closes. fill reads the layers into layers_ and puts a pointer to each on
 * its row, where the swatch delegate and LayerOf find it. User edits only set FHasChanged; done,
 * which runs for OK and Cancel alike, then sends the states to the document. Restore goes to the
 * document at once and refills the list.
 */
#include "viewer/view/formlayercontrol.h"

#include "engine/rxdoc_interface.h"
#include "platform/ui/colorref.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/dialogbuttons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Data role for the row's TRxLayer pointer, stored as void* on column 0 only. Readers must cast it
// back to the same type.
constexpr int kLayerRole = Qt::UserRole + 1;
constexpr int kColorColumn = 2;

// The colour cell: a swatch inset by 2 pixels left and right and 1 top and bottom, framed; the
// number under it is not shown.
class ColorSwatchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painted cell is in the colour column, so the pointer is fetched from column 0 of the
        // same row.
        auto* layer = static_cast<TRxLayer*>(index.siblingAtColumn(0).data(kLayerRole).value<void*>());
        // A row without a layer gets the standard cell drawing.
        if (!layer) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->fillRect(option.rect, option.palette.base());
        const QRect swatch = option.rect.adjusted(2, 1, -2, -1);
        painter->fillRect(swatch, ui::ColorRefToQColor(static_cast<ui::COLORREF>(layer->Color())));
        painter->setPen(option.palette.color(QPalette::WindowText));
        // With a one pixel pen drawRect reaches one pixel past the rectangle on the right and
        // bottom, so it is shrunk by 1 to keep the frame on the swatch's own edge.
        painter->drawRect(swatch.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

// A null document is accepted and gives an empty list. The document is not owned and must outlive
// the dialog, since done still writes to it.
TFrmLayerControl::TFrmLayerControl(QWidget* owner, IRxDoc* ARxDoc) : QDialog(owner), FRxDoc(ARxDoc)
{
    setWindowTitle(QStringLiteral("Layer control"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Uncheck to hide / check to show layer"), this));
    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setRootIsDecorated(false);
    List->setHeaderLabels({QStringLiteral("Number"), QStringLiteral("Name"), QStringLiteral("Color")});
    List->setColumnWidth(0, 60);
    List->setColumnWidth(1, 180);
    List->setColumnWidth(2, 60);
    List->setItemDelegateForColumn(kColorColumn, new ColorSwatchDelegate(List));
    layout->addWidget(List);
    auto* row = new QHBoxLayout;
    btnRestore = new QPushButton(QStringLiteral("Restore"), this);
    btnRestore->setToolTip(QStringLiteral("Restore layer state"));
    btnCheckAll = new QPushButton(QStringLiteral("Check all"), this);
    btnUncheckAll = new QPushButton(QStringLiteral("Uncheck all"), this);
    row->addWidget(btnRestore);
    row->addWidget(btnCheckAll);
    row->addWidget(btnUncheckAll);
    row->addStretch();
    layout->addLayout(row);
    AddDialogButtons(this, layout, QStringLiteral("&Help"), [this] { accept(); },
                     [] { ShowHelp(helpctx::kDocumentLayers); });
    connect(btnRestore, &QPushButton::clicked, this, &TFrmLayerControl::btnRestoreClick);
    connect(btnCheckAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(btnUncheckAll, &QPushButton::clicked, this, [this] { CheckAll(false); });
    // itemChanged reports changes in each column, so only column 0, which holds the check box,
    // counts as an edit.
    connect(List, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0 && FRxDoc && item->data(0, kLayerRole).value<void*>())
            FHasChanged = true;
    });
    resize(360, 320);
    fill();
}

void TFrmLayerControl::fill()
{
    // Setting up the rows would otherwise fire itemChanged and pass for user edits.
    const QSignalBlocker block(List);
    // The rows go before layers_, so that no row is left pointing to a deleted layer.
    List->clear();
    layers_.clear();
    const int n = FRxDoc ? FRxDoc->NumLayers() : 0;
    for (int i = 0; i < n; ++i) {
        QString name;
        std::int32_t color = 0;
        int state = 0;
        FRxDoc->GetLayerInfo(i, name, color, state);
        // The separately queried state replaces the one from GetLayerInfo and decides the check
        // box.
        state = FRxDoc->GetLayerState(i);
        layers_.push_back(std::make_unique<TRxLayer>(i, name, color, state));
        auto* item = new QTreeWidgetItem(List, {QString::number(i), name, QString::number(color)});
        // The layers are held by unique_ptr, so these addresses stay valid while the vector grows.
        item->setData(0, kLayerRole, QVariant::fromValue<void*>(layers_.back().get()));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, state != 0 ? Qt::Checked : Qt::Unchecked);
    }
    FHasChanged = false;
}

// Null for a row outside the list. The layer belongs to layers_ and is valid until the next fill.
TRxLayer* TFrmLayerControl::LayerOf(int row) const
{
    QTreeWidgetItem* item = List->topLevelItem(row);
    return item ? static_cast<TRxLayer*>(item->data(0, kLayerRole).value<void*>()) : nullptr;
}

// The refill shows the restored states and clears FHasChanged, so closing right afterwards writes
// nothing.
void TFrmLayerControl::btnRestoreClick()
{
    if (FRxDoc)
        FRxDoc->RestoreLayerState();
    fill();
}

// Marks a change even if each box already had the wanted state; closing then writes every row.
void TFrmLayerControl::CheckAll(bool checked)
{
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        List->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    FHasChanged = true;
}

void TFrmLayerControl::done(int result)
{
    // Cancel applies changed boxes too: the boxes are the layer control.
    if (FHasChanged && FRxDoc) {
        // Once anything changed, each listed layer is written, not just the edited ones. The
        // layer's own number is used, not the row.
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            if (TRxLayer* layer = LayerOf(i))
                FRxDoc->SetLayerState(layer->No(), List->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0);
    }
    QDialog::done(result);
}
