// What the fuzz targets over the SSH transport share: a manager that opens
// no channels and waits for nothing, and a session whose input and idle
// steps the target drives itself.
#pragma once

#include <cstdint>
#include <memory>

#include "datasources/kv_manopts.h"
#include "ssh/kv_sshchanif.h"
#include "ssh/kv_sshman.h"
#include "ssh/kv_sshsess.h"

class FuzzMan : public KV_SshMan
{
public:
    std::unique_ptr<KV_SshChanMapIf> init_channels() override { return nullptr; }
    KV_SSH_MAN_TYPE type_ssh() const override { return KV_SSH_MAN_SFTP; }
    const KV_SshManOpts& opts() const override { return opts_; }
    uint32_t tmout_open() const override { return 0; }
    KV_SshManOpts opts_;
};

class FuzzSess : public KV_SshSess
{
public:
    using KV_SshSess::KV_SshSess;
    using KV_SshSess::process_idle;
    using KV_SshSess::process_in;
};
