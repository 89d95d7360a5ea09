/*
 * Builds the SFTP pages of a data-source property sheet. Main edits the node's SFTP parameters,
 * and Details edits file-manager options, the node's own or its group's, as Target chooses. Both
 * pages move values through a field table bound at construction. The Details page also loads and
 * saves its cipher box by hand around the base calls, and refuses to apply when no cipher is
 * checked.
 */
#include "props/dspropsftp.h"

#include "core/propvalues.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "props/propfields.h"
#include "res/ids.h"

#include <QHBoxLayout>

namespace {

// The node's parameters, const or not.
constexpr auto Params = [](auto& node) -> auto&
{
    return node.params_sftp();
};

// The options of the protocol, const or not.
constexpr auto Proto = [](auto& opts) -> auto&
{
    return opts.sftp();
};

} // namespace

// ---------------------------------------------------------------------------
// CDsPropSftpMain

CDsPropSftpMain::CDsPropSftpMain(KV_DsTreeNodeSftp* node, bool editable)
    : CDsPropRemoteMain(IDD_SFTP_MAIN, node, editable), node(node)
{
    using N = KV_DsTreeNodeSftp;
    SetFields(MakePropFields<N>([this] { return this->node; },
                                {kvprop::NameField<N>(), kvprop::ServerField<N>(Params),
                                 kvprop::UserField<N>(Params), kvprop::PassField<N>(Params),
                                 kvprop::DefDirField<N>(Params), kvprop::CommentField<N>()}));
    // Adds only the identity rows, since SFTP has no security row to join them.
    IdentityRows(QStringLiteral("( e.g. sftp.example.com:22 )"));
    QFormLayout* login = kvprop::FormGroup(PageLayout(), QStringLiteral("Authorization"));
    Fields().AddRows(login, {IDC_USER, IDC_PASS});
    Fields().AddRows(kvprop::Form(PageLayout()), {IDC_DEF_DIR, IDC_COMMENT});
}

bool CDsPropSftpMain::IsCtrlEnabled(int id) const
{
    // User follows the sheet's editable flag alone, since a user is always needed; every other id
    // goes to the base rules.
    return id == IDC_USER ? editable : CDsPropRemoteMain::IsCtrlEnabled(id);
}

bool CDsPropSftpMain::NeedsUser() const
{
    return true;
}

char CDsPropSftpMain::DirSep() const
{
    return Params(*node).opts().man_path().dir_sep();
}

// ---------------------------------------------------------------------------
// CDsPropSftpAdv

CDsPropSftpAdv::CDsPropSftpAdv(KV_FileManSftpOpts* own, KV_FileManSftpOpts* parent)
    : CDsPropPage(IDD_SFTP_DETAILS, QStringLiteral("Details"), true), own(own), parent(parent)
{
    using T = KV_FileManSftpOpts;
    // Same shape as the HTTP Details table, with the message-response timeout (1 to 3600) and the
    // compression and aggressive read and write flags in place of the HTTP ones. The cipher box is
    // outside it.
    SetFields(MakePropFields<T>(
        [this] { return Target(); },
        {kvprop::WorkerCountField<T>(), kvprop::ScanCacheField<T>(), kvprop::MinPartField<T>(),
         kvprop::ResumeGetField<T>(Proto), kvprop::ResumePutField<T>(Proto),
         kvprop::NumberField<T>(
             IDC_TM_MESSAGE, "Message resp.:", 1, 3600,
             [](const T& t) { return kvprop::MsToSeconds(Proto(t).tmout_msg_resp()); },
             [](T& t, uint32_t s) { Proto(t).set_tmout_msg_resp(s); }),
         kvprop::BufSendField<T>(Proto), kvprop::BufRecvField<T>(Proto),
         kvprop::PartFlag<T>(IDC_COMPRESS, "Compress ( zlib )", Proto, &KV_SftpManOpts::compress,
                             &KV_SftpManOpts::set_compress),
         kvprop::PartFlag<T>(IDC_AGGR_READ, "read", Proto, &KV_SftpManOpts::aggressive_read,
                             &KV_SftpManOpts::set_aggressive_read),
         kvprop::PartFlag<T>(IDC_AGGR_WRITE, "write", Proto, &KV_SftpManOpts::aggressive_write,
                             &KV_SftpManOpts::set_aggressive_write)}));
    QVBoxLayout* col2 = kvprop::TransferRows(Fields(), PageLayout(), IDC_TM_MESSAGE);
    QFormLayout* ciph = kvprop::FormGroup(col2, QStringLiteral("Ciphers / Compression"));
    ciph->addRow(Named(new CCheckComboBox, IDC_CIPHERS));
    Fields().AddRows(ciph, {IDC_COMPRESS});
    Fields().AddRows(kvprop::FormGroup(col2, QStringLiteral("Aggressive transfer")),
                     {IDC_AGGR_READ, IDC_AGGR_WRITE});
}

KV_FileManSftpOpts* CDsPropSftpAdv::Target() const
{
    // Group options while inheriting from an existing group, otherwise the node's own.
    return IsInherited() && parent != nullptr ? parent : own;
}

void CDsPropSftpAdv::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#details"));
    CDsPropPage::OnInitDialog();
}

void CDsPropSftpAdv::LoadData()
{
    auto* box = Item<CCheckComboBox>(IDC_CIPHERS);
    {
        // The rows are rebuilt on each load in the order CipherChecks gives, each checked as
        // allowed, with count()-1 being the row just added. Signals stay blocked meanwhile.
        const QSignalBlocker quiet(box);
        box->clear();
        for (const kvprop::CipherCheck& c : kvprop::CipherChecks(Proto(*Target()).ciphers())) {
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
    const auto* box = Item<CCheckComboBox>(IDC_CIPHERS);
    std::vector<kvprop::CipherCheck> checks;
    for (int i = 0; i < box->count(); ++i) {
        // Each row's name and check are read back in row order and handed to DisabledCiphers,
        // whose result is stored.
        checks.push_back({box->itemText(i), box->GetCheck(i)});
    }
    Proto(*Target()).set_ciphers(kvprop::DisabledCiphers(checks));
    return true;
}

bool CDsPropSftpAdv::OnApply()
{
    // Pulls the controls in first; a failed exchange stops the apply.
    if (!UpdateData(true)) {
        return false;
    }
    // Checked before the base apply runs, so an empty cipher set is reported at the box and
    // nothing further happens.
    if (Item<CCheckComboBox>(IDC_CIPHERS)->GetCheckedCount() == 0) {
        ShowCtrlError(QStringLiteral("No ciphers selected."), IDC_CIPHERS);
        return false;
    }
    return CDsPropPage::OnApply();
}
