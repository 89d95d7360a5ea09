/*
 * Shows start-up tips one HTML page at a time in a window that deletes itself when closed. Create
 * builds the toolbar commands, the browser and the "don't show" box, then resumes after the tip
 * number stored under "UI"/"StartTips". LoadTip moves to the next page that exists, and ShowPage
 * loads it. The destructor stores the tip number, negated when the box is checked; start-up shows
 * tips only when the stored value is above zero.
 */
#include "startup/starttips.h"

#include "core/settings.h"
#include "core/startrules.h"
#include "core/strconv.h"
#include "foundation/kv_file.h"
#include "menus/commands.h"
#include "menus/kvtoolbar.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/kivrelapp.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QUrl>
#include <cstdlib>

CStartTipsFrm::CStartTipsFrm(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kivrel: Startup tips"));
    setWindowIcon(kvres::LoadIcon(IDR_MAIN));
    resize(650, 480);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres the window on the primary screen with the same 650×480 size passed to resize.
        // For example, a 1920×1080 screen at the origin gives the position 635,300.
        move(area.x() + (area.width() - 650) / 2, area.y() + (area.height() - 480) / 2);
    }
}

CStartTipsFrm::~CStartTipsFrm()
{
    // The setting is written only when a tip was loaded, so a window whose Create failed leaves
    // the stored value as it was.
    if (!page.isEmpty()) {
        // For example, tip 3 with the box checked stores -3.
        WriteProfileInt(QStringLiteral("UI"), QStringLiteral("StartTips"),
                        dont_show != nullptr && dont_show->isChecked() ? -tip : tip);
    }
}

QString CStartTipsFrm::PagePath(int n)
{
    const KV_String dir = KV_File::path(KV_PATH_PROGRAM, true);
    // For example, n=4 gives the program folder followed by help/html/tip4.htm.
    return ToQ(dir) + QStringLiteral("help/html/tip%1.htm").arg(n);
}

bool CStartTipsFrm::Create()
{
    auto* bar = new CKVToolBar(this);
    bar->setObjectName(QStringLiteral("toolbar114"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setMovable(false);
    if (!bar->LoadToolBar(IDR_TIPS)) {
        return false;
    }
    bar->SetBitmaps(IDR_TIPS, IDR_TIPS);
    addToolBar(Qt::TopToolBarArea, bar);
    CCommandLayer* cmds = CCommandLayer::Of(this);
    cmds->Action(ID_TIP_CLOSE)->setText(QStringLiteral("Close"));
    cmds->Action(ID_TIP_BACK)->setText(QStringLiteral("Back"));
    cmds->Action(ID_TIP_NEXT)->setText(QStringLiteral("Next tip"));
    CCommandLayer::On(this, ID_TIP_CLOSE, [this](uint32_t) { close(); });
    // The keys that close the help window close the tips too: without a
    // window manager there is no title bar to close them by.
    auto* close_keys = new QAction(this);
    close_keys->setObjectName(QStringLiteral("tips_close_keys"));
    close_keys->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close_keys->setShortcutContext(Qt::WindowShortcut);
    addAction(close_keys);
    connect(close_keys, &QAction::triggered, this, &QWidget::close);
    // Back is enabled from can_go_back, which the browser's backwardAvailable signal keeps
    // current.
    CCommandLayer::On(
        this, ID_TIP_BACK, [this](uint32_t) { view->backward(); },
        [this](CCmdUI& ui) { ui.Enable(can_go_back); });
    // When no further page exists, the current page stays shown.
    CCommandLayer::On(this, ID_TIP_NEXT, [this](uint32_t) {
        if (LoadTip()) {
            ShowPage();
        }
    });

    view = new QTextBrowser;
    view->setOpenExternalLinks(true);
    connect(view, &QTextBrowser::backwardAvailable, this, [this](bool on) {
        can_go_back = on;
        CCommandLayer::Of(this)->RequestUpdate();
    });
    setCentralWidget(view);
    dont_show = new QCheckBox(QStringLiteral("Don't show tips at startup."));
    dont_show->setObjectName(QString::number(IDC_DONT_SHOW));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(dont_show);

    // The absolute value lets a stored -3 resume after tip 3. With no setting stored, the search
    // starts from 0.
    tip = std::abs(GetProfileInt(QStringLiteral("UI"), QStringLiteral("StartTips"), 0));
    if (!LoadTip()) {
        return false;
    }
    ShowPage();
    return true;
}

bool CStartTipsFrm::LoadTip()
{
    // NextTip is given a check that the page file exists. A result of 0 or less means no page was
    // found, and the page path is cleared.
    tip = NextTip(tip, [](int n) { return QFileInfo(PagePath(n)).isFile(); });
    page = tip > 0 ? PagePath(tip) : QString();
    return tip > 0;
}

void CStartTipsFrm::ShowPage()
{
    if (view != nullptr && !page.isEmpty()) {
        view->setSource(QUrl::fromLocalFile(page));
    }
}
