#ifndef KIVREL_PROPS_DSPROPFTP_H
#define KIVREL_PROPS_DSPROPFTP_H

// The pages of the FTP sheets: the identity and login of one FTP data
// source ("Main"), and its file-manager options ("Details", "FTP
// protocol"), which the FTP group sheet shows too. User-interface thread
// only.

#include "props/dsprop.h"

#include <QString>
#include <cstdint>

class KV_DsTreeNodeFtp;
class KV_FileManFtpOpts;
class KV_FtpManOpts;

class CDsPropFtpMain : public CDsPropRemoteMain
{
    Q_OBJECT
public:
    // `node` (a clone) is not owned. Without `editable` the fields that
    // identify the data source are disabled.
    CDsPropFtpMain(KV_DsTreeNodeFtp* node, bool editable);

    bool IsCtrlEnabled(int id) const override;

protected:
    void OnLoaded() override;
    // Unless anonymous.
    bool NeedsUser() const override;
    char DirSep() const override;

private:
    void OnAnonymous();

    KV_DsTreeNodeFtp* node;
};

class CDsPropFtpAdv : public CDsPropPage
{
    Q_OBJECT
public:
    // The own options and the parent group's (null: none); not owned.
    CDsPropFtpAdv(KV_FileManFtpOpts* own, KV_FileManFtpOpts* parent);

    // The base rule; the part size only while the target options use REST
    // for downloads.
    bool IsCtrlEnabled(int id) const override;
    void LoadData() override;
    bool SaveData() override;

    // The parent's options while inheriting, else the own.
    KV_FileManFtpOpts* Target() const;

protected:
    void OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

private:
    KV_FileManFtpOpts* own;
    KV_FileManFtpOpts* parent;
    int ka_cmd = -1;
};

class CDsPropFtpDet : public CDsPropPage
{
    Q_OBJECT
public:
    CDsPropFtpDet(KV_FtpManOpts* own, KV_FtpManOpts* parent);

    void LoadData() override;
    bool SaveData() override;
    KV_FtpManOpts* Target() const;

protected:
    void OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

private:
    void OnConnMode();
    void OnUnreliable();

    KV_FtpManOpts* own;
    KV_FtpManOpts* parent;
    int conn_mode = 0;
};

#endif
