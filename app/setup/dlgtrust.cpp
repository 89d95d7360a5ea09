/*
 * Shows the entries of a KV_CKMan store, either trusted keys or trusted certificates, in a
 * read-only table with one row per entry. The columns are the server name, an optional kind column
 * and the entry's descriptions, and every cell carries the entry's id. Remove and Remove all only
 * delete rows and collect ids in removed. The store changes only in OnOK through del_ids, so
 * Cancel leaves it as it was. After filling, FitColumns widens the dialog so all text shows. When
 * the screen is too narrow, it narrows the widest columns and lets text wrap anywhere, and
 * CWrapAnywhereDelegate draws the text exactly as WrappedHeight measured it.
 */
#include "setup/dlgtrust.h"

#include "core/strconv.h"
#include "foundation/kvtl.h"
#include "net/kv_ckman.h"
#include "res/ids.h"
#include "shell/kivrelapp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Lays `layout` out in lines of `width` pixels as the list draws a cell
// that wraps: at word boundaries, or anywhere within a word (a fingerprint)
// wider than the cell; the height of its lines.
qreal WrapAnywhere(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // Each line gets the full width and sits below the previous one. Callers subtract margins and
    // may pass zero or less, so the width is held at 1 at least.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// The height of `text` wrapped into `width` pixels of `font` (WrapAnywhere).
int WrappedHeight(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    // Rounded up, so a fractional last line is not clipped.
    return static_cast<int>(std::ceil(WrapAnywhere(layout, width)));
}

// Draws a cell's text as WrappedHeight measures it: the list's own drawing
// wraps only at word boundaries, and a fingerprint has none.
class CWrapAnywhereDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        // This is the same margin FitColumns subtracts, so the drawn width matches the measured
        // one.
        const int margin = CDlgTrust::CellTextMargin(widget);
        // The cells hold text alone, no picture or check box beside it.
        const QRect room = opt.rect.adjusted(margin, 0, -margin, 0);
        const QString text = opt.text;
        // Without its text, the style draws only the background, selection and focus, and the text
        // layout is drawn over them.
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        QTextLayout layout(text, opt.font);
        const qreal height = WrapAnywhere(layout, room.width());
        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) != 0
                                                     ? QPalette::HighlightedText
                                                     : QPalette::Text));
        // The text is centred in the cell: with a room 40 pixels high and text 30 high, it starts
        // 5 pixels below the top.
        layout.draw(painter, QPointF(room.left(), room.top() + (room.height() - height) / 2));
        painter->restore();
    }
};

} // namespace

CDlgTrust::CDlgTrust(int template_id, KV_CKMan& store, const QString& col2, const QString& col3,
                     QWidget* parent)
    : CKVDialog(template_id, parent), store(store)
{
    // IDD_KEYS gives the key title. Any other template id gives the certificate title.
    setWindowTitle(template_id == IDD_KEYS ? QStringLiteral("Trusted public keys")
                                           : QStringLiteral("Trusted certificates"));
    // col3 adds a third column only when it is non-empty. With an empty col3 the table has two
    // columns.
    QStringList titles{QStringLiteral("Server"), col2};
    if (!col3.isEmpty()) {
        titles << col3;
    }
    auto* list = new QTableWidget(0, static_cast<int>(titles.size()), this);
    list->setObjectName(QString::number(IDC_LIST));
    list->setHorizontalHeaderLabels(titles);
    list->verticalHeader()->hide();
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->horizontalHeader()->setStretchLastSection(false);

    auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
    remove->setObjectName(QString::number(IDC_REMOVE));
    auto* remove_all = new QPushButton(QStringLiteral("Remove &all"), this);
    remove_all->setObjectName(QString::number(IDC_REMOVE_ALL));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);

    auto* row = new QHBoxLayout;
    row->addWidget(remove);
    row->addWidget(remove_all);
    row->addStretch(1);
    row->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(row);
    resize(560, 320);

    connect(remove, &QPushButton::clicked, this, &CDlgTrust::OnRemove);
    connect(remove_all, &QPushButton::clicked, this, &CDlgTrust::OnRemoveAll);
    connect(list, &QTableWidget::itemSelectionChanged, this, &CDlgTrust::UpdateButtons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CDlgTrust::SetKindColumn(const QString& title, std::function<QString(uint32_t id)> kind)
{
    auto* list = Item<QTableWidget>(IDC_LIST);
    // The kind column goes in at index 1 and shifts col2 and col3 right. OnInitDialog inserts the
    // kind text at the same place. Rows exist only from OnInitDialog on, so this belongs before
    // it.
    list->insertColumn(1);
    list->setHorizontalHeaderItem(1, new QTableWidgetItem(title));
    kind_of = std::move(kind);
}

void CDlgTrust::OnInitDialog()
{
    CKVDialog::OnInitDialog();
    auto* list = Item<QTableWidget>(IDC_LIST);
    // A copy: the store's lock is held only while get() copies.
    KVTL::KV_ListVal<KV_CKEntry> entries;
    store.get(entries);
    // The row count is set up front so each row can be filled by index.
    list->setRowCount(static_cast<int>(entries.size()));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const KV_CKEntry& e = entries.at(i);
        // What a certificate or a key says of itself is its maker's.
        QStringList texts{ToShownQ(e.name()), ToShownQ(e.descr1()), ToShownQ(e.descr2())};
        if (kind_of) {
            texts.insert(1, kind_of(e.id()));
        }
        // Texts beyond the column count are dropped. With two columns and no kind, only the name
        // and descr1 show.
        for (int col = 0; col < list->columnCount(); ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            // Every cell carries the id, and the remove handlers read it from column 0.
            item->setData(Qt::UserRole, e.id());
            list->setItem(static_cast<int>(i), col, item);
        }
    }
    // This runs after filling, because FitColumns measures the contents.
    FitColumns();
    UpdateButtons();
}

int CDlgTrust::CellTextMargin(const QWidget* list)
{
    // What the list's items keep free on each side of their text.
    return list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
}

void CDlgTrust::FitColumns()
{
    auto* list = Item<QTableWidget>(IDC_LIST);
    // The contents' widths are the widths each column wants.
    list->resizeColumnsToContents();
    const int columns = list->columnCount();
    std::vector<int> widths(static_cast<size_t>(columns));
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        widths[static_cast<size_t>(c)] = list->columnWidth(c);
        total += list->columnWidth(c);
    }
    // A fingerprint is there to be compared: every text shows whole. The
    // dialog grows to its columns within the screen (a vertical scroll bar
    // may come with more rows).
    const QMargins margins = layout() != nullptr ? layout()->contentsMargins() : QMargins();
    // chrome is the width outside the columns: the frame on both sides, room for a vertical scroll
    // bar and the layout's side margins.
    const int chrome = 2 * list->frameWidth() +
                       list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) +
                       margins.left() + margins.right();
    // The dialog only grows. For example, columns totalling 700 with 40 of chrome ask for 740.
    int width = std::max(this->width(), total + chrome);
    if (const QScreen* screen = this->screen()) {
        // The width is capped at the screen's available width less the window frame.
        width = std::min(width, screen->availableGeometry().width() -
                                    (frameGeometry().width() - this->width()));
    }
    if (width != this->width()) {
        resize(width, height());
    }
    const int room = width - chrome;
    // When everything fits, or there are no columns, the table keeps its default drawing and row
    // heights.
    if (total <= room || columns == 0) {
        return;
    }
    // Too narrow a screen: the widest columns give up width alike, none
    // below its title, and their texts wrap within their rows.
    std::vector<int> floors(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        // A column never goes below its title's hint, or below its contents if they are narrower
        // than the title.
        floors[static_cast<size_t>(c)] =
            std::min(widths[static_cast<size_t>(c)], list->horizontalHeader()->sectionSizeHint(c));
    }
    const auto fitted = [&](int cap) {
        int sum = 0;
        for (int c = 0; c < columns; ++c) {
            const auto i = static_cast<size_t>(c);
            // Each column is held to cap, but never below its floor.
            sum += std::max(floors[i], std::min(widths[i], cap));
        }
        return sum;
    };
    int cap = *std::max_element(widths.begin(), widths.end());
    // For example, widths 400, 100 and 300 with floors of 60 and a room of 600 stop at cap 250,
    // since 250 + 100 + 250 = 600. If the floors alone exceed the room, cap runs down to 1 and the
    // columns sit at their floors.
    while (cap > 1 && fitted(cap) > room) {
        --cap;
    }
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    // The wrapping delegate is set only on this narrow path.
    list->setItemDelegate(new CWrapAnywhereDelegate(list));
    for (int c = 0; c < columns; ++c) {
        const auto i = static_cast<size_t>(c);
        list->setColumnWidth(c, std::max(floors[i], std::min(widths[i], cap)));
    }
    const int margin = CellTextMargin(list);
    for (int row = 0; row < list->rowCount(); ++row) {
        int height = list->rowHeight(row);
        for (int c = 0; c < columns; ++c) {
            const QTableWidgetItem* item = list->item(row, c);
            if (item != nullptr) {
                // The width measured is the column less a margin on each side, the same room the
                // delegate draws in. The margins are then added back above and below.
                height = std::max(height, WrappedHeight(item->text(), list->font(),
                                                        list->columnWidth(c) - 2 * margin) +
                                              2 * margin);
            }
        }
        list->setRowHeight(row, height);
    }
}

void CDlgTrust::UpdateButtons()
{
    auto* list = Item<QTableWidget>(IDC_LIST);
    // Remove needs a selected row, and Remove all needs at least one row.
    Item(IDC_REMOVE)->setEnabled(!list->selectionModel()->selectedRows().isEmpty());
    Item(IDC_REMOVE_ALL)->setEnabled(list->rowCount() > 0);
}

void CDlgTrust::OnRemove()
{
    auto* list = Item<QTableWidget>(IDC_LIST);
    QList<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    // From the bottom up, so that the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        // The id is read before its row is removed.
        removed << list->item(row, 0)->data(Qt::UserRole).toUInt();
        list->removeRow(row);
    }
    UpdateButtons();
}

bool CDlgTrust::AskRemoveAll()
{
    // No is the default button, so a bare Enter does not remove everything.
    return QMessageBox::question(
               this, QStringLiteral("Question"),
               QStringLiteral("Are you sure you want to remove all items from the list?"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CDlgTrust::OnRemoveAll()
{
    if (!AskRemoveAll()) {
        return;
    }
    auto* list = Item<QTableWidget>(IDC_LIST);
    for (int row = 0; row < list->rowCount(); ++row) {
        // All ids are collected before the rows go.
        removed << list->item(row, 0)->data(Qt::UserRole).toUInt();
    }
    list->setRowCount(0);
    UpdateButtons();
}

void CDlgTrust::OnOK()
{
    if (!removed.isEmpty()) {
        // All removed ids reach the store in one del_ids call, and only if there are any.
        KVTL::KV_ListVal<uint32_t> ids;
        for (uint32_t id : removed) {
            ids.add(id);
        }
        store.del_ids(ids);
    }
    CKVDialog::OnOK();
}
