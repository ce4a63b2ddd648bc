/*
 * Lists the users who have redlines in a markup so that they can be hidden, shown or deleted. Each
 * row carries a pointer to its TRedUser record, and the record's index tells the markup which user
 * a change is for. Ticks take effect at once; deletion only marks a user, and DeleteUsers is
 * called when the dialog closes, by OK or Cancel alike.
 */
#include "viewer/view/formredusercontrol.h"

#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/dialogbuttons.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kUserRole = Qt::UserRole + 1;
}

TFrmRedUserControl::TFrmRedUserControl(QWidget* owner, TRxRedline* ARxRedline) : QDialog(owner), FRxRedline(ARxRedline)
{
    setWindowTitle(QStringLiteral("User control"));
    setMinimumSize(286, 188);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Uncheck to hide / check to show user's redlines"), this));
    auto* row = new QHBoxLayout;
    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setToolTip(QStringLiteral("Uncheck to hide the user's redlines"));
    row->addWidget(List);
    btnDelete = new QPushButton(QStringLiteral("Delete"), this);
    btnDelete->setToolTip(QStringLiteral("Delete users redlines"));
    btnDelete->setEnabled(false);
    row->addWidget(btnDelete, 0, Qt::AlignTop);
    layout->addLayout(row);
    auto* info = new QGridLayout;
    info->addWidget(new QLabel(QStringLiteral("Loaded from file:"), this), 0, 0);
    lbLoadedFrom = new QLabel(this);
    info->addWidget(lbLoadedFrom, 0, 1);
    info->addWidget(new QLabel(QStringLiteral("File created:"), this), 1, 0);
    lbFileCreated = new QLabel(this);
    info->addWidget(lbFileCreated, 1, 1);
    info->setColumnStretch(1, 1);
    layout->addLayout(info);
    AddDialogButtons(this, layout, QStringLiteral("&Help"), [this] { accept(); },
                     [] { ShowHelp(helpctx::kMarkupUsers); });

    if (FRxRedline) {
        for (int i = 0; i < FRxRedline->Users(); ++i) {
            QString name, created, file;
            FRxRedline->GetUserInfo(i, name, created, file);
            // users_ owns the records through unique_ptr, so the raw pointers stored in the rows
            // stay valid while the vector grows.
            users_.push_back(std::make_unique<TRedUser>(i, name, created, file));
            auto* item = new QListWidgetItem(name, List);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setData(kUserRole, QVariant::fromValue<void*>(users_.back().get()));
            item->setCheckState(FRxRedline->GetUserEnabled(i) ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Connected after the rows are filled; earlier, the setup of each row would be written
    // straight back to the markup.
    connect(List, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (auto* user = static_cast<TRedUser*>(item->data(kUserRole).value<void*>()); user && FRxRedline)
            FRxRedline->SetUserEnabled(user->_Index(), item->checkState() == Qt::Checked ? 1 : 0);
    });
    connect(List, &QListWidget::itemSelectionChanged, this, &TFrmRedUserControl::selectionChanged);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmRedUserControl::btnDeleteClick);
}

TRedUser* TFrmRedUserControl::UserOf(int row) const
{
    QListWidgetItem* item = List->item(row);
    return item ? static_cast<TRedUser*>(item->data(kUserRole).value<void*>()) : nullptr;
}

void TFrmRedUserControl::selectionChanged()
{
    const QList<QListWidgetItem*> selected = List->selectedItems();
    // Details are shown for one user at a time: the current row if it is selected, otherwise the
    // first selected one. With extended selection the current row can be deselected, by Ctrl+click
    // for example.
    QListWidgetItem* shown = List->currentItem() && List->currentItem()->isSelected()
                                 ? List->currentItem()
                                 : (selected.isEmpty() ? nullptr : selected.front());
    TRedUser* user = shown ? static_cast<TRedUser*>(shown->data(kUserRole).value<void*>()) : nullptr;
    if (user) {
        // The space from the label's left edge to 15 pixels short of the dialog's width: 400 wide
        // with the label at 100 leaves 285. The name comes from the record, not from the label, so
        // the full text returns when there is room.
        const int width = this->width() - lbLoadedFrom->x() - 15;
        lbLoadedFrom->setText(lbLoadedFrom->fontMetrics().elidedText(user->Filename(), Qt::ElideMiddle, width));
        lbFileCreated->setText(user->FileCreated());
    } else {
        lbLoadedFrom->clear();
        lbFileCreated->clear();
    }
    btnDelete->setEnabled(!selected.isEmpty());
}

void TFrmRedUserControl::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    selectionChanged();
}

void TFrmRedUserControl::btnDeleteClick()
{
    if (!FRxRedline)
        return;
    const QList<QListWidgetItem*> selected = List->selectedItems();
    if (selected.isEmpty())
        return;
    const QString question =
        selected.size() == 1
            ? QStringLiteral("Are you sure you want to delete '%1´s' redlines?").arg(selected.front()->text())
            : QStringLiteral("Are you sure you want to delete %1 user´s redlines?").arg(selected.size());
    if (ui::MessageDlg(question, ui::mtConfirmation, {ui::mbYes, ui::mbNo}) != ui::mrYes)
        return;
    // takeItem moves the following rows up, so row advances only past a row that is kept. With
    // rows 1 and 2 of four selected, row 1 is removed, the old row 2 is then at 1 and goes too,
    // and the old row 3 stays. takeItem hands over ownership, hence the delete.
    for (int row = 0; row < List->count();) {
        QListWidgetItem* item = List->item(row);
        if (!item->isSelected()) {
            ++row;
            continue;
        }
        if (auto* user = static_cast<TRedUser*>(item->data(kUserRole).value<void*>()))
            FRxRedline->SetUserDeleted(user->_Index(), 1);
        delete List->takeItem(row);
    }
}

void TFrmRedUserControl::done(int result)
{
    // The records hold indexes taken when the dialog opened, which a removal could shift, so
    // DeleteUsers waits until no more rows can be changed.
    if (FRxRedline)
        FRxRedline->DeleteUsers();
    QDialog::done(result);
}
