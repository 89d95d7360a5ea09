// The closed face of the check-box combo box and its clicks.
#include "dialogs/checkcombo.h"

#include <QAbstractItemView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The face joins the checked items with "; " in list order, not in the order they were checked:
// checking 3, 0 and then 2 gives "aes128-ctr; 3des-cbc; blowfish-cbc". Index 4 lies past the four
// items, so SetCheck returns false.
TEST(CCheckComboBox, TheFaceShowsTheCheckedItemsInListOrder)
{
    CCheckComboBox combo;
    combo.addItems({"aes128-ctr", "aes256-ctr", "3des-cbc", "blowfish-cbc"});
    EXPECT_EQ(combo.GetText(), "");
    EXPECT_EQ(combo.GetCheckedCount(), 0);
    EXPECT_TRUE(combo.SetCheck(3, true));
    EXPECT_TRUE(combo.SetCheck(0, true));
    EXPECT_TRUE(combo.SetCheck(2, true));
    EXPECT_FALSE(combo.SetCheck(4, true));
    EXPECT_EQ(combo.GetText(), "aes128-ctr; 3des-cbc; blowfish-cbc");
    EXPECT_EQ(combo.GetCheckedCount(), 3);
    // Unchecking every item empties the face.
    combo.SetCheckAll(false);
    EXPECT_EQ(combo.GetText(), "");
}

// All checked ciphers joined are far wider than any face: the face shows
// the start with an ellipsis, never a list cut mid-word, and the tooltip
// shows every one.
TEST(CCheckComboBox, ANarrowFaceEndsTheListWithAnEllipsisAndTheTooltipHoldsIt)
{
    CCheckComboBox combo;
    combo.addItems({"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com",
                    "aes256-gcm@openssh.com", "aes128-ctr", "aes256-ctr"});
    combo.SetCheckAll(true);
    struct Case
    {
        int width;
        bool whole;
    } const cases[] = {{200, false}, {2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Only the width changes; the height comes from sizeHint.
        combo.resize(c.width, combo.sizeHint().height());
        combo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
        // The face is read after the combo has been exposed and repainted at the new width.
        combo.repaint();
        const QString face = combo.FaceText();
        if (c.whole) {
            EXPECT_EQ(face, combo.GetText());
        } else {
            EXPECT_TRUE(face.endsWith(QChar(0x2026))) << face.toStdString();
            // With the ellipsis removed, what is left must be the start of the full text.
            EXPECT_TRUE(combo.GetText().startsWith(face.chopped(1))) << face.toStdString();
        }
        EXPECT_EQ(combo.toolTip(), combo.GetText());
    }
}

TEST(CCheckComboBox, ClicksToggleItemsAndKeepTheListOpen)
{
    CCheckComboBox combo;
    combo.addItems({"one", "two"});
    combo.show();
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // The middle of the second item's rectangle, in viewport coordinates, where the click lands.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(combo.GetCheck(1));
    EXPECT_FALSE(combo.GetCheck(0));
    // After a click the list is still open, so several items can be toggled one after another.
    EXPECT_TRUE(list->isVisible());
    // Below the last item nothing changes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(second.center().x(), second.bottom() + 5));
    // A click 5 pixels below the last item's rectangle leaves the checks as they were.
    EXPECT_EQ(combo.GetText(), "two");
    combo.hidePopup();
}

} // namespace
