/*
 * Two QComboBox subclasses. CCheckComboBox keeps check states in the CheckStateRole of a
 * QStandardItemModel it owns. Event filters on the popup view and its viewport turn clicks and
 * Space into toggles, and keep the list open. paintEvent draws the closed face from the checked
 * texts instead of the current item and keeps the tooltip equal to the full text. CComboDs stores
 * each data-source node pointer as a quintptr in its item's user data and reads it back from
 * there.
 */
#include "dialogs/checkcombo.h"

#include "shell/kivrelapp.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>

CCheckComboBox::CCheckComboBox(QWidget* parent) : QComboBox(parent)
{
    setModel(new QStandardItemModel(this));
    // The viewport gets mouse presses and releases, and the view itself gets key presses;
    // eventFilter tells the two apart by `watched`.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    // Rows added by addItem get a check box, unchecked.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                auto* m = static_cast<QStandardItemModel*>(model());
                for (int i = first; i <= last; ++i) {
                    if (QStandardItem* item = m->item(i)) {
                        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                        item->setData(Qt::Unchecked, Qt::CheckStateRole);
                    }
                }
            });
}

bool CCheckComboBox::SetCheck(int index, bool check)
{
    if (index < 0 || index >= count()) {
        return false;
    }
    setItemData(index, check ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    update();
    return true;
}

bool CCheckComboBox::GetCheck(int index) const
{
    // Out-of-range indexes give an invalid QVariant, whose toInt is 0, so GetCheck reports false
    // rather than failing.
    return itemData(index, Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CCheckComboBox::SetCheckAll(bool check)
{
    for (int i = 0; i < count(); ++i) {
        SetCheck(i, check);
    }
}

int CCheckComboBox::GetCheckedCount() const
{
    int n = 0;
    for (int i = 0; i < count(); ++i) {
        n += GetCheck(i) ? 1 : 0;
    }
    return n;
}

QString CCheckComboBox::GetText() const
{
    QStringList checked;
    for (int i = 0; i < count(); ++i) {
        if (GetCheck(i)) {
            checked << itemText(i);
        }
    }
    return checked.join("; ");
}

QString CCheckComboBox::FaceText() const
{
    // Every checked item joined rarely fits the face (all eleven ciphers
    // take about 1,100 pixels): the face ends the list with an ellipsis
    // where it is cut, and the tooltip holds it whole.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect room =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // For example, with checked texts "A; B; C" and a field narrower than their width, this
    // returns the start of the text followed by an ellipsis.
    return fontMetrics().elidedText(GetText(), Qt::ElideRight, room.width());
}

void CCheckComboBox::Toggle(int index)
{
    if (index < 0 || index >= count()) {
        return;
    }
    SetCheck(index, !GetCheck(index));
    // The current index itself does not change. The signal is re-emitted so listeners that react
    // to selection changes also see toggles.
    emit currentIndexChanged(currentIndex());
}

void CCheckComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = FaceText();
    // The icon of the current item is cleared because the face now stands for the checked set, not
    // for one item.
    option.currentIcon = QIcon();
    const QString text = GetText();
    // The tooltip is compared first so that a repaint sets it only when the checked set has
    // changed.
    if (toolTip() != text) {
        setToolTip(text);
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool CCheckComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A click below the last item finds no index and changes nothing.
            const QModelIndex index =
                view()->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (index.isValid()) {
                Toggle(index.row());
            }
            // The press is consumed even when it misses every item, so QComboBox never treats it
            // as a selection.
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            // Swallowing the release stops QComboBox from closing the popup after each click, so
            // several items can be toggled in one opening.
            return true; // the list stays open
        }
    } else if (watched == view() && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // An invalid current index gives row -1, which Toggle rejects.
        Toggle(view()->currentIndex().row());
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

CComboDs::CComboDs(QWidget* parent) : QComboBox(parent) {}

bool CComboDs::AddItem(const QString& text, KV_DsTreeNode* node)
{
    // The pointer travels as an integer in the item's data; the combo never owns or dereferences
    // the node.
    const QVariant data = QVariant::fromValue(reinterpret_cast<quintptr>(node));
    if (node == nullptr) {
        // Inserting at row 0 keeps the node-less item (such as "none") first, however many node
        // items were added before it.
        insertItem(0, text, data);
        return true;
    }
    int image = 0;
    int selected = 0;
    CKivrelApp* app = CKivrelApp::Instance();
    if (app != nullptr && app->GetNodeImages(node, image, selected, true)) {
        addItem(app->GetDsImageList().Icon(image), text, data);
    } else {
        addItem(text, data);
    }
    return true;
}

KV_DsTreeNode* CComboDs::GetItemNode(int index) const
{
    // An invalid index or an item without data yields 0, that is, a null node.
    return reinterpret_cast<KV_DsTreeNode*>(itemData(index).value<quintptr>());
}

KV_DsTreeNode* CComboDs::GetSelNode() const
{
    return currentIndex() < 0 ? nullptr : GetItemNode(currentIndex());
}
