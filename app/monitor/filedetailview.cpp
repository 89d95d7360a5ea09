/*
 * Makes the details pane view, binds it to the browse pane that holds it and fills its tab pages
 * from that pane's data. The view binds once: at construction, or when a later parent change first
 * puts it inside a browse pane. It then tells the pane that it exists. Its destructor tells the
 * pane that it is gone only while the pane's data is still among the application's live data.
 */
#include "monitor/filedetailview.h"

#include "browse/browsefrm.h"
#include "browse/filemandata.h"
#include "monitor/filereqview.h"
#include "monitor/filetavo.h"
#include "shell/kivrelapp.h"
#include "shell/paneclass.h"

#include <QEvent>
#include <QTreeWidget>
#include <algorithm>

QWidget* MakeFileDetailView()
{
    return new CFileDetailView;
}

// Declared with the pane that shows it (browse/browsefrm.h), made here: the
// pane's folder ranks below this one.
const CRuntimeClass classCFileDetailView("CFileDetailView", &MakeFileDetailView, &classCView);

CFileDetailView::CFileDetailView(QWidget* parent) : CTabView(parent)
{
    CKivrelApp::SetHelpTopic(this, "html\\browsewnd.htm#details");
    Bind();
}

CFileDetailView::~CFileDetailView()
{
    // A pane that is going drops its adapter before its views: then there is
    // no browse window left to tell.
    const auto& live = CKivrelApp::Instance()->GetFileManData();
    if (pane != nullptr && data != nullptr &&
        std::find(live.begin(), live.end(), data) != live.end()) {
        pane->OnViewDestroyed(&classCFileDetailView);
    }
}

bool CFileDetailView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        Bind();
    }
    return CTabView::event(event);
}

void CFileDetailView::Bind()
{
    // Binding happens once; later parent changes do nothing.
    if (IsCreated()) {
        return;
    }
    // Without a browse pane above it the view stays unbound, and a later ParentChange tries again.
    pane = CBrowseFrm::FromChild(parentWidget());
    if (pane == nullptr) {
        return;
    }
    data = pane->GetData();
    Create();
    pane->OnViewCreated(&classCFileDetailView);
}

const QFont* CFileDetailView::GetTabFont() const
{
    return &CKivrelApp::Instance()->GetFont(0);
}

void CFileDetailView::InitPages()
{
    const CPaneLink link = CPaneLink::Of(pane);
    // Data of the CFileManDataStd kind gets only the requests page; any other data also gets the
    // overview and protocol pages.
    if (dynamic_cast<CFileManDataStd*>(data) == nullptr) {
        overview = new CFileTavoMain(link);
        AddPage(overview);
        protocol = new CFileTavoLog(link);
        AddPage(protocol);
    }
    requests = new CFileReqView(link);
    AddPage(requests);
    CTabView::InitPages();
}

unsigned int CFileDetailView::GetSelectedTavoId() const
{
    QWidget* page = CurrentPage();
    // The requests page, or no page at all, gives 0.
    if (page != nullptr && (page == overview || page == protocol)) {
        return static_cast<CFileTavoPage*>(page)->SelectedId();
    }
    return 0;
}
