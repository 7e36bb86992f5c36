#pragma once
// The operator-message steps' host over a running connection manager: switches from its
// settings, the DNS wait of its connect pipeline, its cancel flag, the usage records of the
// pipeline's host, its callbacks and the installation's identity from the engine core.
//
// Threads: engine thread only. Every reference must outlive the object.

#include "applayer/operator_message_host.h"

namespace TamselAppLayer {

class ConnectPipeline;
class ConnectPipelineHost;
class TalEngine;

class TalOperatorMessageHost final : public OperatorMessageHost {
public:
    TalOperatorMessageHost(TalEngine& engine, ConnectPipeline& pipeline, ConnectPipelineHost& records)
        : engine_(engine), pipeline_(pipeline), records_(records) {}

    bool IsBmsEnabled() override;
    int InflightPreBmsTimeout() override;
    TalErrors WaitForDNS(int seconds) override;
    bool TakeCancelRequest() override;
    bool CancelRequested() override;
    void QueuePerformanceRecord(QV::QvString const& user, char const* kind, int durationMs,
                                char const* result) override;
    TalBmsCallback MessageCallback() override;
    void* CallbackContext() override;
    void FirePostAuth(BmsClient::BmsPostAuthResponse const& reply) override;
    void FirePostAuthUrl() override;
    QV::QvString ReplyMessage() override;
    void FillIdentity(BmsClient::BmsRequest& request) override;

private:
    TalEngine& engine_;
    ConnectPipeline& pipeline_;
    ConnectPipelineHost& records_;
};

}  // namespace TamselAppLayer
