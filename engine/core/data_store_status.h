#pragma once
// QV::DataStoreStatus: the directory store's update status, raised to its UpdateEvents sinks.

#include "foundation/qvresult.h"

namespace QV {

enum DataStoreStatus : QVRESULT {
    kDataStoreStatusNone = 0,
    kDataStoreStatusNotDue = 0x30000002,       // not forced and not yet due
    kDataStoreStatusDownloading = 0x30000003,  // progress scaled to 0-50 meanwhile
    kDataStoreStatusApplying = 0x30000004,
    kDataStoreStatusApplied = 0x30000005,      // progress 100 raised just before
    kDataStoreStatusCancelled = 0x30000006,
    kDataStoreStatusFailed = 0x30000008,
};

}  // namespace QV
