/*
 * Turns a finished interval's record into the text sections of its report. The figures and
 * aggregates are printed as stored, so PlcInterval::Analyse must have run before; the detail lists
 * and the log are built from the arrival table in sequence order. PlcReportBody fixes the order of
 * the sections.
 */
#include "testlib/plc_report.h"

#include <algorithm>

#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

// A count per `per` in tenths of a percent ("12.5"); a zero divisor gives "0.0".
std::string PlcRateText(uint64_t count, uint64_t per) {
    // Rounds down: 1 of 3 gives 333, printed as "33.3".
    return PlcTenthsText(per == 0 ? 0 : static_cast<int64_t>(count * 1000 / per));
}

}  // namespace

std::string FormatPLCSummaryReport(const PlcTestRecord& record) {
    const PlcFigures& f = record.figures;
    // Loss, duplicates and order are rates of the interval's packets, but the worst window is a
    // rate of the window's size: 3 missing in a window of 10 print as "30.0".
    const uint64_t packets = record.settings.packetsPerInterval;
    return "&plc.jittermax=" + std::to_string(f.maxJitter) + "&plc.jitterav=" + PlcTenthsText(f.meanJitterX10) +
           "&plc.lostpackets=" + std::to_string(f.lost) + "&plc.loss=" + PlcRateText(f.lost, packets) +
           "&plc.echopackets=" + std::to_string(f.duplicates) +
           "&plc.packetecho=" + PlcRateText(f.duplicates, packets) +
           "&plc.contlostpackets=" + std::to_string(f.longestRun) +
           "&plc.distlostpackets=" + std::to_string(f.worstWindow) +
           "&plc.distloss=" + PlcRateText(f.worstWindow, record.settings.window) +
           "&plc.norderpackets=" + std::to_string(f.outOfOrder) +
           "&plc.norder=" + PlcRateText(f.outOfOrder, packets) + "&plc.cos=" + PlcTenthsText(f.cosX10);
}

std::string FormatPLCAggregateReport(const PlcTestRecord& record) {
    const PlcAggregates& a = record.aggregates;
    // The rates are of the whole run's planned packets, not of those sent so far: 50 lost in the
    // first 1000 of 10000 print as "0.5". A negative total becomes 0 here instead of a huge
    // unsigned number, and the rates then print "0.0".
    const uint64_t total = static_cast<uint64_t>(std::max(record.spec.totalPackets, 0));
    return "&plc.aggjittermax=" + std::to_string(a.maxJitter) + "&plc.agglostpackets=" + std::to_string(a.lost) +
           "&plc.aggloss=" + PlcRateText(a.lost, total) + "&plc.aggechopackets=" + std::to_string(a.duplicates) +
           "&plc.aggpacketecho=" + PlcRateText(a.duplicates, total) +
           "&plc.aggcontlostpackets=" + std::to_string(a.longestRun) +
           "&plc.aggdistlostpackets=" + std::to_string(a.worstWindow) +
           "&plc.aggdistloss=" + PlcRateText(a.worstWindow, record.settings.window) +
           "&plc.aggnorderpackets=" + std::to_string(a.outOfOrder) +
           "&plc.aggnorder=" + PlcRateText(a.outOfOrder, total) + "&plc.aggmaxcos=" + PlcTenthsText(a.highestCosX10) +
           "&plc.aggmincos=" + PlcTenthsText(a.lowestCosX10);
}

std::string FormatPLCDownloadJitterReport(const PlcTestRecord& record) {
    std::string out = "&detail.gap=" + std::to_string(record.settings.spacingMs) + "&detail.djtr=";
    bool havePrevious = false;
    int64_t previousMs = 0;
    for (const PlcArrival& a : record.interval.Arrivals()) {
        int64_t jitter = 0;
        if (a.received) {
            // Signed, unlike the figures: negative means closer together than the spacing. A lost
            // packet prints 0 and leaves the previous time in place, so at a spacing of 200 the
            // arrivals 0, 210, lost, 590 print "0,10,0,180,".
            if (havePrevious) jitter = static_cast<int64_t>(a.ms) - previousMs - record.settings.spacingMs;
            havePrevious = true;
            previousMs = a.ms;
        }
        out += std::to_string(jitter) + ",";
        // A duplicated packet gives two elements here and two in the loss list ("n,e,"), so both
        // lists keep the same length.
        if (a.duplicate) out += std::to_string(record.interval.LastDuplicateJitter()) + ",";
    }
    return out;
}

// Received, lost and duplicated packets in turn give "n,y,n,e,". The mark comes from a flag, so
// further copies of a packet add no more elements.
std::string FormatPLCDownloadLossReport(const PlcTestRecord& record) {
    std::string out = "&detail.dloss=";
    for (const PlcArrival& a : record.interval.Arrivals()) {
        if (!a.received) {
            out += "y,";
        } else {
            out += a.duplicate ? "n,e," : "n,";
        }
    }
    return out;
}

std::string FormatPLCLogDetail(const PlcTestRecord& record) {
    std::string text = "\nPLC received times\n";
    const std::vector<PlcArrival>& arrivals = record.interval.Arrivals();
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const PlcArrival& a = arrivals[i];
        if (a.received) {
            text += std::to_string(i) + " " + std::to_string(a.ms) + (a.duplicate ? " e\n" : "  \n");
        } else {
            text += std::to_string(i) + " -  \n";
        }
    }
    // Encoded once the text is whole, because its spaces and line breaks cannot stand raw among
    // the "&name=value" fields.
    return URLEncodeString(text.c_str());
}

// The header shares the first section with the summary. DoPLCTest latches the audit content just
// before this call; keep that order, as the last section puts the audit text ahead of the arrival
// times.
ReportBody PlcReportBody(const PlcTestRecord& record, const std::string& sessionId) {
    ReportBody body;
    std::string server = IpAddrToString(record.server);
    body.sections.push_back(
        FormatReportHeader("plc", server.c_str(), record.testSpecId, record.testId, sessionId.c_str()) +
        FormatPLCSummaryReport(record));
    body.sections.push_back(FormatPLCAggregateReport(record));
    body.sections.push_back(FormatPLCDownloadJitterReport(record));
    body.sections.push_back(FormatPLCDownloadLossReport(record));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + FormatPLCLogDetail(record));
    return body;
}

}  // namespace Trevanta
