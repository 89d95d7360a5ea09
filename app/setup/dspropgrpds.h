#ifndef KIVREL_SETUP_DSPROPGRPDS_H
#define KIVREL_SETUP_DSPROPGRPDS_H

// The pages of the root group: the program's switches ("Main"), the
// transfer manager's limits and the program's folders ("Details"), and the
// TLS files and trust switches ("Security (SSL/SSH)"). They read their
// values once, when made, and write on OK: the transfer options into the
// root clone the sheet edits, the rest straight into the user's settings
// ("UI" and "Init"). A refused path is reported through the engine root's
// informer and the sheet still closes; the other values are saved.
// User-interface thread only.

// Qt's headers first (see props/dsprop.h).
#include "props/dsprop.h"
#include "res/ids.h"

#include <QString>
#include <cstdint>

class KV_FileTransManOpts;

class CDsPropGrpDsMain : public CDsPropPage
{
    Q_OBJECT
public:
    enum : int { IDD = IDD_GRP_DS_MAIN };
    // `opts` (the root clone's, not owned) must outlive the page.
    explicit CDsPropGrpDsMain(KV_FileTransManOpts* opts);

    bool OnOK() override;

protected:
    void OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

private:
    KV_FileTransManOpts* const opts;
    // Completed, erroneous, cancelled: 0, 1 at once, 2 at the next start.
    int rm[3] = {};
    // In the order of kSwitches.
    int checks[9] = {};
};

class CDsPropGrpDsAdv : public CDsPropPage
{
    Q_OBJECT
public:
    enum : int { IDD = IDD_GRP_DS_DETAILS };
    explicit CDsPropGrpDsAdv(KV_FileTransManOpts* opts);

    bool OnOK() override;

protected:
    void OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    // The restart note; tests replace the box.
    virtual void ShowNote(const QString& text);

private:
    void OnBrowseTemp();
    void OnBrowseEditor();

    KV_FileTransManOpts* const opts;
    uint32_t ntavos = 0;
    uint32_t nretries = 0;
    uint32_t nfretries = 0;
    uint32_t ntmpfiles = 0;
    double down = 0;
    double up = 0;
    QString temp;
    QString editor;
};

class CDsPropGrpDsSecurity : public CDsPropPage
{
    Q_OBJECT
public:
    enum : int { IDD = IDD_GRP_DS_SECURITY };
    explicit CDsPropGrpDsSecurity(KV_FileTransManOpts* opts);

    bool OnOK() override;

protected:
    void OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    virtual void ShowNote(const QString& text);
    // The trust store dialogs (CDlgTrust) over the page.
    virtual void RunTrustDialog(bool certs);

private:
    void OnBrowse(int id);

    KV_FileTransManOpts* const opts;
    QString ciphers;
    // Plain text only while the page lives.
    QString key_pass;
    QString cas;
    QString key;
    int trexpl_ftps = 0;
    int trexpl_https = 0;
};

#endif
