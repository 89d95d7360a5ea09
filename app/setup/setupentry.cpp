/*
 * Runs the setup dialogs and turns their results into actions: the quick connect dialog and the
 * connection wizard fill a CServerOpen and hand it to an opener, OpenServerUri opens one in the
 * application, and the network wizard applies its setup to the engine's pool. Each entry returns
 * early when the user cancels.
 */
#include "setup/setupentry.h"

#include "core/netsetup.h"
#include "setup/dlgquickconn.h"
#include "setup/wizconn.h"
#include "setup/wiznet.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"

bool OpenServerUri(const CServerOpen& what)
{
    // Without an application instance nothing opens and false is returned.
    CKivrelApp* app = CKivrelApp::Instance();
    if (app == nullptr) {
        return false;
    }
    // A temporary data source is the lookup's "extra" kind.
    app->OpenUriBrowseWnd(what.name, what.comment, what.uri, what.user, what.pass, what.anonymous,
                          what.temporary);
    return true;
}

void QuickConnect(QWidget* parent, const CServerOpener& open)
{
    CDlgQuickConn dlg(parent);
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    CServerOpen what;
    what.uri = dlg.GetUrl();
    what.user = dlg.GetUser();
    what.pass = dlg.GetPass();
    what.anonymous = dlg.IsAnonymous();
    what.temporary = dlg.IsTemporary();
    // An empty opener leaves the accepted dialog with no effect.
    if (open) {
        open(what);
    }
}

bool RunConnWizard(QWidget* parent, const CServerOpener& open)
{
    CWizConn wiz(parent);
    if (wiz.exec() != QDialog::Accepted) {
        return false;
    }
    CServerOpen what;
    what.name = wiz.GetName();
    what.comment = wiz.GetComment();
    what.uri = wiz.GetUri();
    what.user = wiz.GetUser();
    what.pass = wiz.GetPass();
    what.anonymous = wiz.IsAnonymous();
    // Servers from the wizard are always kept as permanent data sources.
    what.temporary = false;
    if (open) {
        open(what);
    }
    return true;
}

bool RunNetWizard(QWidget* parent, bool next_follows)
{
    // The system proxy prefills the proxy pages.
    CWizNet wiz(next_follows, ReadSysProxy(), parent);
    if (wiz.exec() != QDialog::Accepted) {
        return false;
    }
    CKivrelApp* app = CKivrelApp::Instance();
    if (app != nullptr && app->GetPool() != nullptr) {
        // The engine's refusals reach the user through its informer.
        ApplyNetSetup(*app->GetPool(), wiz.GetSetup());
    }
    // True once accepted, even when no pool was there to take the setup.
    return true;
}

// The control window's quick connect; here because shell/ ranks below
// setup/.
void CMainFrm::OnQuickConnect()
{
    QuickConnect(this);
}
