#pragma once
// The User-Agent text of every engine HTTP request:
//   Tamsel Client/<short version> (<processor> <os name> <os numbers>; <build version>; <third>; <first>)
// for example "Tamsel Client/5.6 (x86_64 Linux debian 12 06.01.0000; 5.6.409; SCC1; 42)".
//
// The kept text is guarded by its own lock: any thread may build it or take a copy.

#include "foundation/qv_string.h"

namespace QV {

class UasUtil {
public:
    // Builds and keeps the text from the OS description and the engine version. The engine
    // core passes its directory configuration version as `first` and its SCC code as `third`;
    // `second` (the language) does not appear in the text. Control characters in the
    // arguments are left out, so no server-provided value can end the header line.
    static void BuildUAS(const QvString& first, const QvString& second, const QvString& third);
    // A copy of the kept text; empty before the first BuildUAS.
    static QvString GetUAS();
    static void GetUAS(QvString& out);

    // The text for the given parts (pure): `osInfo` in the OSInfo::GetOSInfo format,
    // `fullVersion` cut before its second "." for the product version.
    static QvString FormatUAS(const QvString& osInfo, const QvString& fullVersion, const QvString& buildVersion,
                              const QvString& first, const QvString& third);
};

}  // namespace QV
