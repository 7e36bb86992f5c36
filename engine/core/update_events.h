#pragma once
// QV::UpdateEvents: the directory store's event sink (the engine object implements it).
// Called on the thread that runs the update, apply or restore.

#include "core/data_store_status.h"

namespace QV {

class UpdateEvents {
public:
    virtual void OnStatus(DataStoreStatus status) = 0;
    virtual void OnProgressPercent(int percent) = 0;
    virtual ~UpdateEvents() = default;
};

}  // namespace QV
