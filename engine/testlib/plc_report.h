#pragma once
// The packet-loss test's "plc" report of one interval: header, the interval's figures, the
// run's aggregates, the jitter and loss details (one element per packet of the interval) and
// the audit log followed by the arrival times. Made once from the record (a snapshot), so both
// passes of the post send the same bytes. Pure functions.

#include <string>

#include "testlib/plc_test.h"
#include "testlib/report_stream.h"

namespace Trevanta {

ReportBody PlcReportBody(const PlcTestRecord& record, const std::string& sessionId);
std::string FormatPLCSummaryReport(const PlcTestRecord& record);
std::string FormatPLCAggregateReport(const PlcTestRecord& record);
std::string FormatPLCDownloadJitterReport(const PlcTestRecord& record);
std::string FormatPLCDownloadLossReport(const PlcTestRecord& record);
// The arrival times as audit text ("<index> <ms> <e or blank>", "<index> -  " when lost), encoded.
std::string FormatPLCLogDetail(const PlcTestRecord& record);

}  // namespace Trevanta
