#ifndef KIVREL_SETUP_DLGTRUST_H
#define KIVREL_SETUP_DLGTRUST_H

// The entries of one of the engine's trust stores (the trusted server
// certificates, or the known SSH host keys), from which the user removes
// entries. The removals reach the store only with OK; Cancel keeps every
// entry. User-interface thread only.

// Qt's headers first (see dialogs/dlgtranspar.h).
#include "shell/kvdialog.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class KV_CKMan;
class QWidget;

class CDlgTrust : public CKVDialog
{
    Q_OBJECT
public:
    // `template_id` IDD_CERTS or IDD_KEYS picks the title; `store` is not
    // owned and must outlive the dialog. An empty `col3` means two columns.
    CDlgTrust(int template_id, KV_CKMan& store, const QString& col2, const QString& col3,
              QWidget* parent);

    // A column after "Server" titled `title` with kind(id) for each entry
    // (the known host keys' kind, "ED25519", as OpenSSH names it). Before
    // the dialog is shown.
    void SetKindColumn(const QString& title, std::function<QString(uint32_t id)> kind);

    // What a cell of `list` keeps free on each side of its text.
    static int CellTextMargin(const QWidget* list);

    // The ids removed from the list so far.
    const QList<uint32_t>& RemovedIds() const { return removed; }

protected:
    void OnInitDialog() override;
    // Deletes the removed ids from the store (which saves its file).
    void OnOK() override;
    // The question before every row goes; true for Yes.
    virtual bool AskRemoveAll();

private:
    void OnRemove();
    void OnRemoveAll();
    void UpdateButtons();
    // Every column as wide as its widest text, the dialog grown for them
    // within the screen; on a screen too narrow the widest columns share
    // what there is and their texts wrap.
    void FitColumns();

    KV_CKMan& store;
    std::function<QString(uint32_t id)> kind_of;
    QList<uint32_t> removed;
};

#endif
