/*
 * Shows the engine's questions: yes/no, yes-to-all with an optional parameters button, trusting a
 * server, and the login prompt. The constructor picks a template from the question kind, places
 * that template's buttons at a provisional row and connects only the buttons that exist.
 * OnInitDialog then measures the question, possibly widens the dialog for one long word, and moves
 * the button row below the text. paintEvent and Lines lay the text out again at the same
 * rectangle, so what is drawn and what is reported match. Each button ends the dialog through End,
 * and OnYes first stores the login password into the caller's KV_PassAsk.
 */
#include "dialogs/dlgask.h"

#include "core/strconv.h"
#include "dialogs/dlgtranspar.h"
#include "requests/kv_fileman.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "transfers/kv_filereqtranscp.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

QPushButton* AddButton(QWidget* dlg, int id, const QString& label, int x, int y, int w, int h)
{
    auto* b = new QPushButton(label, dlg);
    b->setObjectName(QString::number(id));
    b->setGeometry(x, y, w, h);
    return b;
}

// The question as laid out: line breaks of the engine's texts ("\r\n") are
// line separators, and a word wider than the rectangle (a key's
// fingerprint) breaks where it must rather than running past the edge.
void LayOut(QTextLayout& layout, const QString& text, const QFont& font, int width)
{
    QString shown = text;
    // CR LF is reduced first so the pair gives one break, not two. A lone CR then becomes LF, and
    // every LF becomes the separator at which QTextLayout breaks lines.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font);
    QTextOption option;
    // A word that fits on no line at all is split mid-word instead of overflowing, which the next
    // word-boundary break could not do.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// The widest word of `text` in `font`, in whole pixels (rounded up: the
// layout breaks a word that misses its line by a fraction of a pixel).
int WidestWord(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& word :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    // The extra pixel is added on top of the rounding up, so the text rectangle is at least as
    // wide as the widest word's rounded-up advance plus one pixel.
    return static_cast<int>(std::ceil(widest)) + 1;
}

// The buttons' row in the templates before the question is measured.
constexpr int kRowTop = 60;
constexpr int kButtonW = 80;
constexpr int kButtonH = 24;

} // namespace

int CDlgAsk::TemplateOf(KV_ASK kind)
{
    // Both trust kinds share one template; any kind not listed falls back to the plain yes/no
    // template.
    switch (kind) {
    case KV_ASK_YES_ALL:
        return IDD_ASK_YES_ALL;
    case KV_ASK_TRUST:
    case KV_ASK_TRUST2:
        return IDD_ASK_TRUST;
    case KV_ASK_YES_ALL2:
        return IDD_ASK_YES_ALL_PARAMS;
    case KV_ASK_LOGIN:
        return IDD_ASK_LOGIN;
    default:
        return IDD_ASK;
    }
}

CDlgAsk::CDlgAsk(const KV_String& msg, KV_ANS def_ans, KV_ASK kind, void* params, QWidget* parent)
    : CKVDialog(TemplateOf(kind), parent), kind(kind), text(ToQ(msg)), def_ans(def_ans),
      params(params)
{
    setWindowTitle(QStringLiteral("Kivrel"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setGeometry(15, 15, 32, 32);

    // This is the width of the plain yes/no template; each other case sets its own.
    int width = 340;
    switch (GetTemplateId()) {
    case IDD_ASK:
        AddButton(this, IDC_YES, QStringLiteral("&Yes"), 90, kRowTop, kButtonW, kButtonH);
        AddButton(this, IDC_NO, QStringLiteral("&No"), 180, kRowTop, kButtonW, kButtonH);
        break;
    case IDD_ASK_YES_ALL:
    case IDD_ASK_YES_ALL_PARAMS:
        AddButton(this, IDC_YES, QStringLiteral("&Yes"), 60, kRowTop, kButtonW, kButtonH);
        AddButton(this, IDC_YES_ALL, QStringLiteral("Y&es to all"), 150, kRowTop, kButtonW,
                  kButtonH);
        AddButton(this, IDC_NO, QStringLiteral("&No"), 240, kRowTop, kButtonW, kButtonH);
        AddButton(this, IDC_NO_ALL, QStringLiteral("N&o to all"), 330, kRowTop, kButtonW, kButtonH);
        width = 430;
        if (GetTemplateId() == IDD_ASK_YES_ALL_PARAMS) {
            // The small help button sits 4 pixels lower than the row; OnInitDialog keeps that
            // offset when it moves the row.
            AddButton(this, IDC_PARAMS, QStringLiteral("?"), 418, kRowTop + 4, 16, 15);
            width = 445;
        }
        break;
    case IDD_ASK_TRUST:
        AddButton(this, IDC_YES, QStringLiteral("&Yes"), 65, kRowTop, kButtonW, kButtonH);
        AddButton(this, IDC_NO, QStringLiteral("&No"), 155, kRowTop, kButtonW, kButtonH);
        AddButton(this, IDC_YES_ALL, QStringLiteral("&Always trust this server"), 245, kRowTop, 170,
                  kButtonH);
        width = 440;
        break;
    case IDD_ASK_LOGIN: {
        width = 320;
        auto* user_label = new QLabel(QStringLiteral("User:"), this);
        user_label->setGeometry(65, 20, 70, 22);
        auto* user = new QLineEdit(this);
        user->setObjectName(QString::number(IDC_USER));
        user->setReadOnly(true);
        user->setGeometry(135, 20, 170, 22);
        auto* pass_label = new QLabel(QStringLiteral("Password:"), this);
        pass_label->setGeometry(65, 52, 70, 22);
        auto* pass = new QLineEdit(this);
        pass->setObjectName(QString::number(IDC_PASS));
        pass->setEchoMode(QLineEdit::Password);
        pass->setGeometry(135, 52, 170, 22);
        auto* remember = new QCheckBox(QStringLiteral("Remember the password"), this);
        remember->setObjectName(QString::number(IDC_REMEMBER));
        remember->setGeometry(135, 84, 170, 22);
        AddButton(this, IDC_YES, QStringLiteral("OK"), 120, 125, kButtonW, kButtonH);
        setFixedSize(width, 165);
        break;
    }
    default:
        break;
    }
    // The login template fixed its own size above; every other template gets the provisional
    // height, which OnInitDialog replaces once the text is measured.
    if (GetTemplateId() != IDD_ASK_LOGIN) {
        setFixedSize(width, kRowTop + 70);
    }

    const std::pair<int, void (CDlgAsk::*)()> handlers[] = {
        {IDC_YES, &CDlgAsk::OnYes},       {IDC_YES_ALL, &CDlgAsk::OnYesAll},
        {IDC_NO, &CDlgAsk::OnNo},         {IDC_NO_ALL, &CDlgAsk::OnNoAll},
        {IDC_PARAMS, &CDlgAsk::OnParams},
    };
    for (const auto& [id, handler] : handlers) {
        // Templates lack some of these buttons, so only the ones Item finds are connected.
        if (auto* b = Item<QPushButton>(id)) {
            connect(b, &QPushButton::clicked, this, handler);
        }
    }
}

void CDlgAsk::OnInitDialog()
{
    CKVDialog::OnInitDialog();
    if (kind == KV_ASK_LOGIN) {
        auto* user = Item<QLineEdit>(IDC_USER);
        // params is read as a KV_PassAsk only for a login question; a missing params or field
        // leaves the user box empty.
        if (params && user) {
            const KV_String& name = static_cast<const KV_PassAsk*>(params)->user;
            user->setText(ToQ(name));
        }
        if (auto* pass = Item<QLineEdit>(IDC_PASS)) {
            pass->setFocus();
        }
        return;
    }
    if (auto* b = Item<QPushButton>(IDC_PARAMS)) {
        b->setText(QString());
        b->setIcon(style()->standardIcon(QStyle::SP_TitleBarContextHelpButton));
        b->setIconSize(QSize(12, 12));
    }
    auto* yes = Item<QPushButton>(IDC_YES);
    auto* yes_all = Item<QPushButton>(IDC_YES_ALL);
    auto* no = Item<QPushButton>(IDC_NO);
    auto* no_all = Item<QPushButton>(IDC_NO_ALL);

    // The question decides the height; the width stays the template's,
    // unless a single word of it is wider than the text: a fingerprint is
    // only of use when it can be read whole on one line, so the dialog
    // grows for it as far as the screen allows, and wraps it beyond that.
    text_rect.setTop(30);
    // The yes-to-all templates span the text from Yes to "No to all". The trust template has no
    // "No to all" button, so it uses the fixed margins below.
    if (yes && yes_all && no_all) {
        text_rect.setLeft(yes->geometry().left());
        text_rect.setRight(no_all->geometry().right());
    } else {
        text_rect.setLeft(65);
        // For a 340-pixel dialog: left 65, right 314, so the text is 250 pixels wide.
        text_rect.setRight(width() - 1 - 25);
    }
    int dlg_width = width();
    const int widest = WidestWord(text, font());
    if (widest > text_rect.width()) {
        const QScreen* screen = this->screen();
        // The room is the screen's available width minus the frame's extra width. Without a
        // screen, room equals the dialog's width, so the dialog does not grow.
        const int room = screen != nullptr ? screen->availableGeometry().width() -
                                                 (frameGeometry().width() - width())
                                           : dlg_width;
        // For example, a 250-pixel rectangle and a 400-pixel word ask for 150 more pixels. The
        // dialog grows by that much when the screen has room, and otherwise by what is left (never
        // less than 0), in which case the word wraps.
        const int grow = std::min(widest - text_rect.width(), std::max(0, room - dlg_width));
        dlg_width += grow;
        text_rect.setRight(text_rect.right() + grow);
    }
    QTextLayout layout;
    LayOut(layout, text, font(), text_rect.width());
    const int height = static_cast<int>(std::ceil(layout.boundingRect().height()));
    // The top is 30 and the height is rounded up, so a 47.2-pixel text gives bottom 30 + 48 - 1 =
    // 77.
    text_rect.setBottom(text_rect.top() + height - 1);
    // The buttons start 20 pixels below the text, and the dialog is 70 pixels taller than that
    // row, as in the templates. With bottom 77, the row is at 98 and the height is 168.
    const int row = text_rect.bottom() + 1 + 20;
    setFixedSize(dlg_width, row + 70);
    for (QPushButton* b : {yes, yes_all, no, no_all, Item<QPushButton>(IDC_PARAMS)}) {
        if (b) {
            // Only the vertical position changes; each button keeps the x its template gave it.
            b->move(b->x(), b == Item<QPushButton>(IDC_PARAMS) ? row + 4 : row);
        }
    }

    QPushButton* focus = nullptr;
    switch (def_ans) {
    case KV_ANS_YES:
        focus = yes;
        break;
    case KV_ANS_YES_ALL:
        focus = yes_all;
        break;
    case KV_ANS_NO:
        focus = no;
        break;
    case KV_ANS_NO_ALL:
        focus = no_all;
        break;
    default:
        break;
    }
    // An answer whose button the template lacks, or any other answer, leaves no default button.
    if (focus) {
        focus->setDefault(true);
        focus->setFocus();
    }
}

void CDlgAsk::paintEvent(QPaintEvent* event)
{
    CKVDialog::paintEvent(event);
    if (kind == KV_ASK_LOGIN) {
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout;
    LayOut(layout, text, font(), text_rect.width());
    layout.draw(&p, text_rect.topLeft());
}

QStringList CDlgAsk::Lines() const
{
    QStringList lines;
    // The list stays empty for the login form and before OnInitDialog has set the rectangle,
    // because a default QRect is empty.
    if (kind == KV_ASK_LOGIN || text_rect.isEmpty()) {
        return lines;
    }
    QTextLayout layout;
    LayOut(layout, text, font(), text_rect.width());
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << layout.text().mid(line.textStart(), line.textLength());
    }
    return lines;
}

void CDlgAsk::End(KV_ANS ans)
{
    result = ans;
    accept();
}

void CDlgAsk::OnYes()
{
    auto* pass = Item<QLineEdit>(IDC_PASS);
    auto* remember = Item<QCheckBox>(IDC_REMEMBER);
    // Only the login template has these two controls, so for other kinds params (possibly a
    // transfer request) is never read as a KV_PassAsk.
    if (params && pass && remember) {
        auto* ask = static_cast<KV_PassAsk*>(params);
        ask->pass = ToKv(pass->text());
        CKivrelApp* app = CKivrelApp::Instance();
        // The password reaches the caller's KV_PassAsk in every case, but it is stored in the
        // pool's tree only when the box is checked.
        if (remember->isChecked() && app && app->GetPool()) {
            app->GetPool()->tree().set_pass(ask->id, ask->pass);
        }
    }
    End(KV_ANS_YES);
}

void CDlgAsk::OnYesAll()
{
    End(KV_ANS_YES_ALL);
}

void CDlgAsk::OnNo()
{
    End(KV_ANS_NO);
}

void CDlgAsk::OnNoAll()
{
    End(KV_ANS_NO_ALL);
}

void CDlgAsk::OnParams()
{
    // params is a KV_FileReqTransCp only for this kind; every other question ignores the button.
    if (kind != KV_ASK_YES_ALL2 || !params) {
        return;
    }
    auto* req = static_cast<KV_FileReqTransCp*>(params);
    KV_FileReqTransParams* copy = req->log().clone_params();
    if (!copy) {
        return;
    }
    // A clone of any other type is not shown but is still released below.
    if (copy->type() == KV_REQ_TYPE_TRANS_CP) {
        const KV_FileMan* src = req->man_src();
        const KV_FileMan* dst = req->man_dst();
        CDlgTransParCp dlg(src ? src->id().type() : 0, dst ? dst->id().type() : 0,
                           static_cast<const KV_FileReqTransParamsCp&>(*copy), req->status(), this);
        if (dlg.exec() == QDialog::Accepted) {
            // The edited copy is written back only on OK; Cancel discards it.
            req->log().set_trans_params(*dlg.GetParams());
        }
    }
    // The clone is released on every path that reaches here, whether or not it was shown or
    // accepted.
    KV_FileReqTransParams::destr_clone(copy);
}
