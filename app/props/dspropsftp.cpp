#include "props/dspropsftp.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "props/propctrls.h"
#include "res/ids.h"

#include <QHBoxLayout>

using kvprop::Check;
using kvprop::Edit;
using kvprop::Static;

// ---------------------------------------------------------------------------
// CDsPropSftpMain

CDsPropSftpMain::CDsPropSftpMain(KV_DsTreeNodeSftp* node, bool editable)
    : CDsPropPage(IDD_SFTP_MAIN, QStringLiteral("Main"), false), node(node), editable(editable),
      name_rdonly(IsNodeRdonly(node))
{
    auto* form = new QFormLayout;
    PageLayout()->addLayout(form);
    form->addRow(QStringLiteral("Name:"), Edit(IDC_NAME));
    form->addRow(QStringLiteral("Server:"), Edit(IDC_SERVER));
    form->addRow(QString(), Static(QStringLiteral("( e.g. sftp.example.com:22 )")));
    QFormLayout* login = kvprop::FormGroup(PageLayout(), QStringLiteral("Authorization"));
    login->addRow(QStringLiteral("User:"), Edit(IDC_USER));
    login->addRow(QStringLiteral("Password:"), kvprop::PasswordEdit(IDC_PASS));
    auto* form2 = new QFormLayout;
    PageLayout()->addLayout(form2);
    form2->addRow(QStringLiteral("Default dir.:"), Edit(IDC_DEF_DIR));
    form2->addRow(QStringLiteral("Description:"), kvprop::MultiEdit(IDC_COMMENT));
}

bool CDsPropSftpMain::IsCtrlEnabled(int id) const
{
    switch (id) {
    case IDC_NAME:
        return editable && !name_rdonly;
    case IDC_SERVER:
    case IDC_USER:
        return editable;
    default:
        return true;
    }
}

void CDsPropSftpMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main_ds"));
    CDsPropPage::OnInitDialog();
    Item(IDC_SERVER)->setFocus(Qt::OtherFocusReason);
}

void CDsPropSftpMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Text(IDC_NAME, name);
    dx.Text(IDC_SERVER, server);
    dx.Text(IDC_USER, user);
    dx.Text(IDC_PASS, pass);
    dx.Text(IDC_DEF_DIR, def_path);
    dx.Text(IDC_COMMENT, comment);
}

void CDsPropSftpMain::LoadData()
{
    const KV_FileManParamsSftp& p = node->params_sftp();
    name = ToQ(node->name());
    server = ToQ(p.dst_addr());
    comment = ToQ(node->comment());
    user = ToQ(p.ldata().user());
    pass = ToQ(p.ldata().pass());
    def_path = ToQ(p.def_path());
    CDsPropPage::LoadData();
}

bool CDsPropSftpMain::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    KV_FileManParamsSftp& p = node->params_sftp();
    node->set_name(ToKv(name));
    node->set_comment(ToKv(comment));
    p.set_dst_addr(ToKv(server));
    p.ldata().set_user(ToKv(user));
    p.ldata().set_pass(ToKv(pass));
    p.set_def_path(ToKv(def_path), false);
    return true;
}

bool CDsPropSftpMain::OnApply()
{
    if (!UpdateData(true)) {
        return false;
    }
    if (server.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Invalid server address specified."), IDC_SERVER);
        return false;
    }
    if (user.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Missing login parameter(s)."), IDC_USER);
        return false;
    }
    const QString folder = def_path.trimmed();
    if (!kvprop::IsValidDefPath(folder, node->params_sftp().opts().man_path().dir_sep())) {
        ShowCtrlError(QStringLiteral("Invalid path (%1).").arg(folder), IDC_DEF_DIR);
        return false;
    }
    return CDsPropPage::OnApply();
}

// ---------------------------------------------------------------------------
// CDsPropSftpAdv

CDsPropSftpAdv::CDsPropSftpAdv(KV_FileManSftpOpts* own, KV_FileManSftpOpts* parent)
    : CDsPropPage(IDD_SFTP_DETAILS, QStringLiteral("Details"), true), own(own), parent(parent)
{
    auto* form = new QFormLayout;
    PageLayout()->addLayout(form);
    form->addRow(QStringLiteral("Number of connections:"), Edit(IDC_WORKER_COUNT));
    form->addRow(QStringLiteral("Number of cached scan requests (0 = unlimited):"),
                 Edit(IDC_SCAN_CACHE));
    form->addRow(QStringLiteral("Minimum part size (Kb, 0 = disabled):"), Edit(IDC_MIN_PART));
    auto* row = new QHBoxLayout;
    auto* col = new QVBoxLayout;
    row->addLayout(col);
    QFormLayout* broken = kvprop::FormGroup(col, QStringLiteral("Broken transfers"));
    broken->addRow(Check(IDC_RESUME_GET, QStringLiteral("Resume downloads")));
    broken->addRow(Check(IDC_RESUME_PUT, QStringLiteral("Resume uploads")));
    QFormLayout* tm = kvprop::FormGroup(col, QStringLiteral("Timeout settings (secs.)"));
    tm->addRow(QStringLiteral("Message resp.:"), Edit(IDC_TM_MESSAGE));
    QFormLayout* buf = kvprop::FormGroup(col, QStringLiteral("Buffer sizes (bytes)"));
    buf->addRow(QStringLiteral("SEND buffer:"), Edit(IDC_BUF_SEND));
    buf->addRow(QStringLiteral("RECV buffer:"), Edit(IDC_BUF_RECV));
    auto* col2 = new QVBoxLayout;
    row->addLayout(col2);
    QFormLayout* ciph = kvprop::FormGroup(col2, QStringLiteral("Ciphers / Compression"));
    ciph->addRow(Named(new CCheckComboBox, IDC_CIPHERS));
    ciph->addRow(Check(IDC_COMPRESS, QStringLiteral("Compress ( zlib )")));
    QFormLayout* aggr = kvprop::FormGroup(col2, QStringLiteral("Aggressive transfer"));
    aggr->addRow(Check(IDC_AGGR_READ, QStringLiteral("read")));
    aggr->addRow(Check(IDC_AGGR_WRITE, QStringLiteral("write")));
    PageLayout()->addLayout(row);
}

KV_FileManSftpOpts* CDsPropSftpAdv::Target() const
{
    return IsInherited() && parent != nullptr ? parent : own;
}

void CDsPropSftpAdv::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#details"));
    CDsPropPage::OnInitDialog();
}

void CDsPropSftpAdv::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.UInt(IDC_WORKER_COUNT, ntavos, 1, 20);
    dx.UInt(IDC_SCAN_CACHE, scan_cache, 0, 9999);
    dx.UInt(IDC_MIN_PART, min_frag, 0, 999999);
    dx.Check(IDC_RESUME_GET, resume_get);
    dx.Check(IDC_RESUME_PUT, resume_put);
    dx.UInt(IDC_TM_MESSAGE, tm_msg, 1, 3600);
    dx.UInt(IDC_BUF_SEND, buff_send, 256, 65536);
    dx.UInt(IDC_BUF_RECV, buff_recv, 256, 65536);
    dx.Check(IDC_COMPRESS, compress);
    dx.Check(IDC_AGGR_READ, aggr_read);
    dx.Check(IDC_AGGR_WRITE, aggr_write);
}

void CDsPropSftpAdv::LoadData()
{
    const KV_FileManSftpOpts* t = Target();
    const KV_SftpManOpts& s = t->sftp();
    min_frag = kvprop::BytesToKb(t->min_frag_size());
    ntavos = t->ntavos();
    scan_cache = t->scan_cache();
    tm_msg = kvprop::MsToSeconds(s.tmout_msg_resp());
    buff_send = s.buff_send();
    buff_recv = s.buff_recv();
    resume_get = s.can_resume_get() ? 1 : 0;
    resume_put = s.can_resume_put() ? 1 : 0;
    compress = s.compress() ? 1 : 0;
    aggr_read = s.aggressive_read() ? 1 : 0;
    aggr_write = s.aggressive_write() ? 1 : 0;
    auto* box = Item<CCheckComboBox>(IDC_CIPHERS);
    {
        const QSignalBlocker quiet(box);
        box->clear();
        for (const kvprop::CipherCheck& c : kvprop::CipherChecks(s.ciphers())) {
            box->addItem(c.name);
            box->SetCheck(box->count() - 1, c.allowed);
        }
    }
    CDsPropPage::LoadData();
}

bool CDsPropSftpAdv::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    KV_FileManSftpOpts* t = Target();
    KV_SftpManOpts& s = t->sftp();
    t->set_ntavos(ntavos);
    t->set_scan_cache(scan_cache);
    t->set_min_frag_size(min_frag);
    s.set_tmout_msg_resp(tm_msg);
    s.set_buff_send(buff_send);
    s.set_buff_recv(buff_recv);
    s.set_can_resume_get(resume_get != 0);
    s.set_can_resume_put(resume_put != 0);
    s.set_compress(compress != 0);
    s.set_aggressive_read(aggr_read != 0);
    s.set_aggressive_write(aggr_write != 0);
    const auto* box = Item<CCheckComboBox>(IDC_CIPHERS);
    std::vector<kvprop::CipherCheck> checks;
    for (int i = 0; i < box->count(); ++i) {
        checks.push_back({box->itemText(i), box->GetCheck(i)});
    }
    s.set_ciphers(kvprop::DisabledCiphers(checks));
    return true;
}

bool CDsPropSftpAdv::OnApply()
{
    if (!UpdateData(true)) {
        return false;
    }
    if (Item<CCheckComboBox>(IDC_CIPHERS)->GetCheckedCount() == 0) {
        ShowCtrlError(QStringLiteral("No ciphers selected."), IDC_CIPHERS);
        return false;
    }
    return CDsPropPage::OnApply();
}
