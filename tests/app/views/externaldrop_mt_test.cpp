// Files dropped from a desktop file manager (a plain list of file URIs): the
// cursor shows what the drop will do, and the drop copies.
#include "kv_viewfixture.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

namespace {

class ExternalDrop_MT : public kvtest::ViewFixture
{
};

TEST_F(ExternalDrop_MT, AFileManagersFilesAreShownAsCopiedAndCopied)
{
    const std::string outside = tmp / "outside";
    ASSERT_TRUE(KV_File::mkdir(outside.c_str()));
    ASSERT_TRUE(kvtest::write_file(outside + "/dropped.txt", "from a file manager"));
    Open(CBrowseSplt::kTree | CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    QAbstractItemView* items = list->GetItemView();
    // Halfway across and 5 pixels above the viewport's bottom edge; for a 400 x 300 viewport that
    // is (200, 295).
    const QPoint empty(items->viewport()->width() / 2, items->viewport()->height() - 5);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(outside + "/dropped.txt"))});
    // Both copy and move are offered, so the checks below show that copy is the one chosen, not
    // just the only one allowed.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    // Enter, move and drop are sent in the order a real drag delivers them, and each is checked
    // for the action the cursor would show.
    QDragEnterEvent enter(empty, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(items->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(empty, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(items->viewport(), &move);
    ASSERT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    // The drop carries no button, as after the mouse is released.
    QDropEvent drop(empty, actions, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(items->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

    // The file may arrive only after the drop returns, so its arrival is polled for.
    EXPECT_TRUE(Until([&] { return std::filesystem::exists(work + "/dropped.txt"); }));
    // A move would have taken the source away; its presence tells a copy from a move.
    EXPECT_TRUE(std::filesystem::exists(outside + "/dropped.txt")) << "the source stays";
}

} // namespace
