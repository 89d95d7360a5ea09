#include "browse/browsefrm.h"

#include "browse/browserbar.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/nodecolour.h"
#include "core/ntfbatch.h"
#include "core/strconv.h"
#include "datasources/kv_dstree.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "requests/kv_fileman.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"

#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QStyle>
#include <QTimer>

namespace {

template <class T> QWidget* Make()
{
    return new T;
}

// A theme icon, else the style's own picture.
// Icons by name, made once: a listing asks for one per entry, and making one
// reads and decodes its image files every time (a folder of 100,000 entries
// took seconds). The entries share the icon; the theme does not change
// while the program runs.
template <class Make> QIcon CachedIcon(const QString& key, Make make)
{
    static QHash<QString, QIcon> icons;
    const auto it = icons.constFind(key);
    if (it != icons.constEnd()) {
        return *it;
    }
    const QIcon icon = make();
    icons.insert(key, icon);
    return icon;
}

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    return CachedIcon(QString::fromLatin1(name), [&] {
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
    });
}

// Node flag of a top-level entry (a drive, or "/" on the local disk).
const uint8_t kNodeDrive = 0x40;

} // namespace

const CRuntimeClass CBrowseFrm::classCBrowseFrm("CBrowseFrm", &Make<CBrowseFrm>,
                                                &CInnerFrm::classCInnerFrm);
const CRuntimeClass CBrowseStd::classCBrowseStd("CBrowseStd", &Make<CBrowseStd>,
                                                &CBrowseFrm::classCBrowseFrm);
const CRuntimeClass CBrowseFtp::classCBrowseFtp("CBrowseFtp", &Make<CBrowseFtp>,
                                                &CBrowseFrm::classCBrowseFrm);
const CRuntimeClass CBrowseSftp::classCBrowseSftp("CBrowseSftp", &Make<CBrowseSftp>,
                                                  &CBrowseFrm::classCBrowseFrm);
const CRuntimeClass CBrowseHttp::classCBrowseHttp("CBrowseHttp", &Make<CBrowseHttp>,
                                                  &CBrowseFrm::classCBrowseFrm);

CBrowseFrm::CBrowseFrm(QWidget* parent)
    : CInnerFrm(0, 1, parent), handle(std::make_unique<CWndHandle>(this))
{
    GetSplitter()->AddPane(&classCFileDetailView, -140, 0);
    GetSplitter()->AddPane(&CFileTreeFrm::classCFileTreeFrm, 100, 0);
}

CBrowseFrm::~CBrowseFrm()
{
    closing = true;
    // Out of the registry first: a ring that comes now finds nothing.
    handle.reset();
    if (data != nullptr) {
        if (KV_Informer* informer = data->GetInformer()) {
            informer->inform();
        }
    }
    // The views leave the adapter's browse tree while it still exists.
    DeleteFileViews();
    data.reset();
}

CBrowseFrm* CBrowseFrm::FromChild(QWidget* wnd)
{
    for (QWidget* w = wnd; w != nullptr; w = w->parentWidget()) {
        if (auto* pane = qobject_cast<CBrowseFrm*>(w)) {
            return pane;
        }
    }
    return nullptr;
}

CBrowseSplt* CBrowseFrm::GetBrowseWnd() const
{
    CBrowseSplt* wnd = CBrowseSplt::FromChild(const_cast<CBrowseFrm*>(this));
    return wnd != nullptr ? wnd : browse.data();
}

bool CBrowseFrm::HasConnection() const
{
    return data != nullptr && data->HasConnection();
}

void CBrowseFrm::GetConnStatus(QString& text, KV_CONN_CLR& state) const
{
    if (!HasConnection()) {
        return;
    }
    KV_TavoInfoMan* table = data->GetTavoInfoMan();
    if (table == nullptr) {
        return;
    }
    KV_String status;
    table->status(status, state);
    text = ToQ(status);
}

bool CBrowseFrm::DropStatusBar()
{
    if (HasConnection()) {
        return true;
    }
    if (status_bar == nullptr) {
        return false;
    }
    delete status_bar.data();
    return true;
}

void CBrowseFrm::OnViewCreated(const CRuntimeClass* view)
{
    if (CBrowseSplt* wnd = GetBrowseWnd()) {
        wnd->OnViewShown(view, GetNumber());
    }
}

int CBrowseFrm::OnViewDestroyed(const CRuntimeClass* view)
{
    if (CBrowseSplt* wnd = GetBrowseWnd()) {
        wnd->OnViewHidden(view, GetNumber());
    }
    return 0;
}

bool CBrowseFrm::GetNodeIcons(const KV_FileTreeNode* node, QIcon& icon, QIcon& open_icon,
                              bool root) const
{
    icon = QIcon();
    open_icon = QIcon();
    if (data == nullptr || data->GetFileMan() == nullptr) {
        return false;
    }
    const bool local = data->GetFileMan()->type() == KV_FILE_MAN_TYPE_STD;
    if (root) {
        icon = local ? ThemeIcon("computer", QStyle::SP_ComputerIcon)
                     : ThemeIcon("network-workgroup", QStyle::SP_DriveNetIcon);
        open_icon = icon;
    } else if (node == nullptr) {
        return false;
    } else if ((node->node_flags() & kNodeDrive) != 0) {
        icon = local ? ThemeIcon("drive-harddisk", QStyle::SP_DriveHDIcon)
                     : ThemeIcon("folder-remote", QStyle::SP_DirIcon);
        open_icon = icon;
    } else if (node->is_dir()) {
        icon = ThemeIcon("folder", QStyle::SP_DirClosedIcon);
        open_icon = ThemeIcon("folder-open", QStyle::SP_DirOpenIcon);
    } else {
        // By the name alone: entries are never looked up on disk, remote ones
        // could not be.
        static const QMimeDatabase mimes;
        const QMimeType type =
            mimes.mimeTypeForFile(ToQ(node->name()), QMimeDatabase::MatchExtension);
        icon = CachedIcon(QStringLiteral("mime:") + type.name(), [&] {
            QIcon found = QIcon::fromTheme(type.iconName());
            if (found.isNull()) {
                found = QIcon::fromTheme(type.genericIconName());
            }
            return found.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon)
                                  : found;
        });
        open_icon = icon;
    }
    return !icon.isNull() && !open_icon.isNull();
}

void CBrowseFrm::GetNodeColour(uint32_t* colour, const KV_FileTreeNode* node, bool keep,
                               int variant) const
{
    if (colour == nullptr || node == nullptr) {
        return;
    }
    *colour = NodeColour(*colour, static_cast<int>(node->status()), node->fdc().valid_file(), keep,
                         variant);
}

bool CBrowseFrm::GetNodeInfo(const KV_FileTreeNode* node, bool in_folder, QString& info) const
{
    if (node == nullptr || data == nullptr || data->GetFileMan() == nullptr) {
        return false;
    }
    info =
        ToQ(node->info(data->GetFileMan()->man_path(), in_folder ? data->GetPath() : KV_PathDef()));
    return true;
}

uint32_t CBrowseFrm::Lighten(uint32_t colour, int percent)
{
    return LightenColour(colour, percent);
}

CFileManData* CBrowseFrm::CreateData()
{
    return nullptr;
}

const char* CBrowseFrm::GetConnPopupName() const
{
    return nullptr;
}

const char* CBrowseFrm::GetProtoPopupName() const
{
    return nullptr;
}

// ---------------------------------------------------------------------------
// binding and the informer

bool CBrowseFrm::OnCreateClient()
{
    // The splitter makes the pane before giving it a parent: the browse
    // window being made names itself.
    CBrowseSplt* wnd = CBrowseSplt::FromChild(this);
    if (wnd == nullptr) {
        wnd = BrowseWndInCreation();
    }
    if (wnd == nullptr) {
        return false;
    }
    const KV_FileManId* side = wnd->GetSideId(GetNumber());
    if (side == nullptr) {
        return false;
    }
    const KV_FileManId id = *side;
    browse = wnd;
    data.reset(CreateData());
    if (data == nullptr) {
        return false;
    }
    data->Attach(this, wnd->GetTreeNtf(), id);
    data->SetListHidden(wnd->HasNoListPane(GetNumber()), nullptr);
    // A caption bar for a data source with workers to show, and for each
    // side of a two-pane window (it tells the sides apart).
    if (data->HasConnection() || wnd->IsTwoPane()) {
        auto* bar = new CBrowserBar(this, this);
        setMenuWidget(bar);
        status_bar = bar;
    }
    if (!CInnerFrm::OnCreateClient()) {
        return false;
    }
    // A file view that found no pane or adapter is not made, and neither is
    // a pane without its first view.
    if (FirstViewLacksData()) {
        return false;
    }
    if (KV_Informer* informer = data->GetInformer()) {
        informer->inform();
    }
    return true;
}

bool CBrowseFrm::event(QEvent* event)
{
    if (event->type() == CPostedMsgEvent::EventType()) {
        const auto* posted = static_cast<const CPostedMsgEvent*>(event);
        if (posted->msg == KV_Informer::ntf_msg()) {
            OnInformerNtf();
            return true;
        }
    }
    return CInnerFrm::event(event);
}

void CBrowseFrm::OnInformerNtf()
{
    KV_Informer* informer = data != nullptr ? data->GetInformer() : nullptr;
    if (informer == nullptr) {
        return;
    }
    // The pane may be destroyed by a handler (an error box runs the event
    // loop); the informer belongs to the manager, which outlives the pane's
    // lock only as long as the pane does.
    QPointer<CBrowseFrm> self(this);
    CInformerBatch::Drain(this, *informer, [&](KV_Msg* msg) {
        HandleMsg(msg, GetBrowseWnd());
        return self != nullptr;
    });
}

void CBrowseFrm::HandleMsg(KV_Msg* msg, CBrowseSplt* wnd)
{
    switch (msg->type()) {
    case KV_MSG_ERR: {
        const auto* err = static_cast<const KV_MsgErrNtf*>(msg);
        if (wnd != nullptr && err->prio < 2) {
            // While a worker's login stands refused, the error is the
            // login's; a listing's is known once its end comes with the
            // same text.
            if (login_refused) {
                wnd->ShowPaneError(GetNumber(), ToQ(err->text), CBrowseSplt::ErrKind::Login);
            } else if (HasConnection() && !AnyWorkerIn()) {
                // No worker of the pane is in: the error is one of getting
                // in, which the next login or listing that succeeds answers.
                // The workers' state is read after every notice sent before
                // this one: an error sent once a worker is in is no longer
                // one of getting in.
                wnd->ShowPaneError(GetNumber(), ToQ(err->text), CBrowseSplt::ErrKind::Connection);
            } else {
                wnd->ShowPaneError(GetNumber(), ToQ(err->text), CBrowseSplt::ErrKind::Request);
            }
        } else {
            ShowErrorBox(ToQ(err->text), this);
        }
        return;
    }
    case KV_MSG_SESS:
    case KV_MSG_LOGIN_STAT:
        if (msg->type() == KV_MSG_LOGIN_STAT) {
            const auto status = static_cast<const KV_MsgLoginStatNtf*>(msg)->status;
            if (status == KV_LOGIN_STATUS_REFUSED) {
                login_refused = true;
            } else if (status == KV_LOGIN_STATUS_LOGGED_IN) {
                login_refused = false;
                if (wnd != nullptr) {
                    wnd->OnPaneSucceeded(GetNumber(), CBrowseSplt::ErrKind::Login);
                }
            }
        }
        if (data->GetTavoInfoMan() != nullptr) {
            data->ProcessNtf(msg);
            // Only the bar shows the workers' state: the views keep their
            // selection, scrolling and any name being typed.
            if (auto* bar = qobject_cast<CBrowserBar*>(status_bar.data())) {
                bar->UpdateStatus();
            }
            // Asked once the drain is over: the question's event loop must
            // not run inside it.
            if (msg->type() == KV_MSG_LOGIN_STAT &&
                static_cast<const KV_MsgLoginStatNtf*>(msg)->status == KV_LOGIN_STATUS_REFUSED &&
                !login_offer) {
                login_offer = true;
                login_tavo = static_cast<const KV_MsgLoginStatNtf*>(msg)->tavo_id;
                QTimer::singleShot(0, this, &CBrowseFrm::OfferLoginFix);
            }
        }
        return;
    case KV_MSG_MAN: {
        const auto* man = static_cast<const KV_MsgManNtf*>(msg);
        if (man->ntf != KV_MAN_NTF_DS_CHANGED) {
            return;
        }
        const QString text = ToQ(man->text) + QLatin1Char(' ') + ToQ(KV_String(man->man_id));
        if (text == title) {
            return;
        }
        title = text;
        if (status_bar != nullptr) {
            status_bar->repaint();
        }
        if (wnd != nullptr) {
            wnd->UpdateTitle();
        }
        return;
    }
    default:
        if (msg->type() == KV_MSG_TREE_NTF && wnd != nullptr) {
            const auto* tree = static_cast<const KV_MsgTreeNtf*>(msg);
            // A listing the user asked for that succeeded; one kept up to
            // date behind the user's back (after a request) is not the
            // user's answer.
            if (tree->ntf == KV_TREE_NTF_RECV_ONLY) {
                wnd->OnPaneSucceeded(GetNumber(), CBrowseSplt::ErrKind::Listing);
            } else if (tree->ntf == KV_TREE_NTF_SCAN_END && tree->flag) {
                wnd->OnPaneListed(GetNumber(), tree->path);
            } else if (tree->ntf == KV_TREE_NTF_SCAN_END) {
                wnd->OnPaneListingFailed(GetNumber(), ToQ(tree->text), tree->path);
            }
        }
        data->ProcessNtf(msg);
        // The folder shown, or what it holds, may have changed.
        if (wnd != nullptr) {
            wnd->RequestCounts();
        }
        return;
    }
}

bool CBrowseFrm::AnyWorkerIn() const
{
    KV_TavoInfoMan* table = HasConnection() ? data->GetTavoInfoMan() : nullptr;
    if (table == nullptr) {
        return false;
    }
    // HTTP has no login step: a worker with a session is in.
    const KV_FileMan* man = data->GetFileMan();
    const bool no_login = man != nullptr && man->type() == KV_FILE_MAN_TYPE_HTTP;
    KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(table->map_info());
    for (it.first(); !it.end(); it.next()) {
        const int conn = it.value()->conn;
        if (conn == KV_TAVO_CONN_LOGGED_IN || (no_login && conn == KV_TAVO_CONN_CONNECTED)) {
            return true;
        }
    }
    return false;
}

void CBrowseFrm::OfferLoginFix()
{
    KV_TavoInfoMan* table = data != nullptr ? data->GetTavoInfoMan() : nullptr;
    KV_FileManPool* pool = CKivrelApp::Instance()->GetPool();
    KV_DsTreeNode* node = pool != nullptr && data != nullptr
                              ? pool->tree().find(KV_FileManId(data->GetManId(), 0))
                              : nullptr;
    bool logged_in = false;
    if (table != nullptr) {
        KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(table->map_info());
        for (it.first(); !logged_in && !it.end(); it.next()) {
            logged_in = it.value()->conn == KV_TAVO_CONN_LOGGED_IN;
        }
    }
    if (closing || node == nullptr || logged_in) {
        login_offer = false;
        return;
    }
    // The server's words came with the refusal (the worker's own error
    // notice may not have arrived yet): the status line says them too, as it
    // says a request's error.
    const KV_TavoInfo* refused = table != nullptr ? table->at(login_tavo) : nullptr;
    const QString reason = refused == nullptr          ? QString()
                           : !refused->refusal.empty() ? ToQ(refused->refusal)
                                                       : ToQ(refused->detail_text);
    if (CBrowseSplt* wnd = GetBrowseWnd(); wnd != nullptr && !reason.isEmpty()) {
        wnd->ShowPaneError(GetNumber(), reason, CBrowseSplt::ErrKind::Login);
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kivrel"),
                    QStringLiteral("The server refused the login to \"%1\".\n%2\n\nDo you want "
                                   "to correct the password in the data source's properties?")
                        .arg(ToQ(node->name()), reason),
                    QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("LoginRefused"));
    box.setDefaultButton(QMessageBox::Yes);
    // The name is the user's, but may have come from a server's listing.
    box.setTextFormat(Qt::PlainText);
    SetOwner(&box, this);
    QPointer<CBrowseFrm> self(this);
    const bool fix = box.exec() == QMessageBox::Yes;
    if (self == nullptr) {
        return;
    }
    // The sheet's event loop may take the node away; it is found again.
    node = fix && pool == CKivrelApp::Instance()->GetPool() && data != nullptr
               ? pool->tree().find(KV_FileManId(data->GetManId(), 0))
               : nullptr;
    const bool changed = node != nullptr && CKivrelApp::Instance()->EditProperties(
                                                node, nullptr, GetBrowseWnd(), IDC_PASS);
    if (self == nullptr) {
        return;
    }
    login_offer = false;
    if (changed && data != nullptr) {
        // The manager has the new login data; the pane's folder query runs
        // again with them, so nothing more is needed to get back in.
        data->Refresh();
    }
}

// ---------------------------------------------------------------------------
// the protocol kinds

CFileManData* CBrowseStd::CreateData()
{
    return new (std::nothrow) CFileManDataStd;
}

const char* CBrowseStd::GetProtoPopupName() const
{
    return "STD";
}

CFileManData* CBrowseFtp::CreateData()
{
    return new (std::nothrow) CFileManDataFtp;
}

const char* CBrowseFtp::GetConnPopupName() const
{
    return "FTP Connection";
}

const char* CBrowseFtp::GetProtoPopupName() const
{
    return "FTP";
}

CFileManData* CBrowseSftp::CreateData()
{
    return new (std::nothrow) CFileManDataSftp;
}

const char* CBrowseSftp::GetConnPopupName() const
{
    return "SFTP Connection";
}

const char* CBrowseSftp::GetProtoPopupName() const
{
    return "SFTP";
}

CFileManData* CBrowseHttp::CreateData()
{
    return new (std::nothrow) CFileManDataHttp;
}

const char* CBrowseHttp::GetConnPopupName() const
{
    return "HTTP Connection";
}

const char* CBrowseHttp::GetProtoPopupName() const
{
    return "HTTP";
}
