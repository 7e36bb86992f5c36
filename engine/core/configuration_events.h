#pragma once
// Tamsel::ConfigurationEvents: the engine configuration's sink (the engine object
// implements it). Called on the thread that called the configuration, never under the
// configuration's own lock.

#include "foundation/qv_string.h"

namespace Tamsel {

class ConfigurationEvents {
public:
    virtual void OnTracingEnabledChanged(bool enabled) = 0;
    // Fills `value` with the hotspot directory's server setting `key` (a path key such as
    // "/client/phone-home-reg/url/"); empty when there is none.
    virtual void OnGetServerSetting(QV::QvString const& key, QV::QvString& value) = 0;

protected:
    ~ConfigurationEvents() = default;
};

}  // namespace Tamsel
