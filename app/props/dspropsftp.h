#ifndef KIVREL_PROPS_DSPROPSFTP_H
#define KIVREL_PROPS_DSPROPSFTP_H

// The pages of the SFTP sheets: the identity and login of one SFTP data
// source ("Main") and its file-manager options with the SSH ciphers it may
// use ("Details"), which the SFTP group sheet shows too. User-interface
// thread only.

#include "props/dsprop.h"

class KV_DsTreeNodeSftp;
class KV_FileManSftpOpts;

class CDsPropSftpMain : public CDsPropRemoteMain
{
    Q_OBJECT
public:
    CDsPropSftpMain(KV_DsTreeNodeSftp* node, bool editable);

    bool IsCtrlEnabled(int id) const override;

protected:
    // Always: SFTP has no anonymous login.
    bool NeedsUser() const override;
    char DirSep() const override;

private:
    KV_DsTreeNodeSftp* node;
};

class CDsPropSftpAdv : public CDsPropPage
{
    Q_OBJECT
public:
    CDsPropSftpAdv(KV_FileManSftpOpts* own, KV_FileManSftpOpts* parent);

    void LoadData() override;
    bool SaveData() override;
    // At least one cipher must stay allowed.
    bool OnApply() override;
    KV_FileManSftpOpts* Target() const;

protected:
    void OnInitDialog() override;

private:
    KV_FileManSftpOpts* own;
    KV_FileManSftpOpts* parent;
};

#endif
